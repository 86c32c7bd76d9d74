# A digest is taken once: afterwards update and digest both refuse; the
# constructor takes at most one positional argument and no keywords.
import hashlib

for name in ("sha256", "sha1", "md5"):
    h = getattr(hashlib, name)(b"abc")
    print(name, h.digest().hex())
    for call in (lambda: h.update(b"x"), h.digest):
        try:
            call()
        except ValueError as e:
            print("ValueError", e)
for call in (lambda: hashlib.sha256(b"a", b"b"), lambda: hashlib.sha1(data=b"a"),
             lambda: hashlib.md5(5)):
    try:
        call()
    except TypeError:
        print("TypeError")
