# mixing str and bytes: concatenation and ordering are type errors, a str
# is found in bytes by its UTF-8 text, bytes and bytearray mix freely
for f in (lambda: b"a" + "b", lambda: "a" + b"b", lambda: b"a" < "b", lambda: "a" >= b"b", lambda: b"a" * "b"):
    try:
        print(f())
    except TypeError:
        print("TypeError")
print("b" in b"abc", "é" in "aé".encode(), "z" in b"abc", b"ab" + bytearray(b"c"), b"ab" < bytearray(b"b"))
print(bytearray(b"a\nb\r\n").splitlines(), bytearray(b" x ").strip(), bytearray(b"a,b").split(b","))
