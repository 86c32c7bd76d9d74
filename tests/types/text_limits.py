# the text types' deliberate limits: ASCII-only case mapping and character
# classes, escaped non-ASCII in repr, no start for endswith, no tuple of
# prefixes, no spaces in fromhex, decoding checks UTF-8
for f in (lambda: "abc".endswith("c", 1), lambda: "abc".startswith(("a",)), lambda: bytes.fromhex("0a 0b"),
          lambda: bytes.fromhex("zz"), lambda: b"\xff".decode(), lambda: bytes(-1), lambda: bytes("abc"),
          lambda: bytes([300]), lambda: "a".split(""), lambda: b"a".rsplit(b"")):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)
print(repr("é"), repr("日"), repr("\U0001f600"), "é".upper(), "É".lower(), "é".isalpha())
print("éa".encode().count(b""), "éa".count(""), "é日".replace("", "|"), "日本".encode().replace(b"", b"|")[:4])
