# bytes methods of the member table
b = b"hello world, hello"
print(b.find(b"hello", 1), b.rfind(b"hello"), b.index(b"world"), b.rindex(b"l"), b.count(b"l"), b.find(b"zz"))
print(b.replace(b"hello", b"bye"), b.split(), b.split(b","), b.rsplit(b"l", 1), b"-".join([b"a", b"b"]))
print(b.startswith(b"he"), b.endswith(b"lo"), b"  x ".strip(), b"xxhixx".strip(b"x"), b" x".lstrip(), b"x ".rstrip())
print(b.partition(b" "), b.rpartition(b" "), b"ab".center(6), b"AbC".lower(), b"AbC".upper())
print(b" ".isspace(), b"ab".isalpha(), b"12".isdigit(), b"AB".isupper(), b"ab".islower())
print(b"h\xc3\xa9".decode(), b"\x01\xab\x02".hex(":"), b"\x01".hex("-"), b"abc".decode("utf-8"), b"\x00\xffab".hex(), b"".hex(), bytes.fromhex("00ff41"), bytes.fromhex(""))
print(bytes(), bytes(3), bytes([1, 2, 255]), bytes("é", "utf-8"), b"ab" + b"cd", b"ab" * 2, b"b" in b"abc", 98 in b"abc")
try:
    bytes([256])
except ValueError:
    print("ValueError")
try:
    b"a" + "b"
except TypeError:
    print("TypeError")
print(repr(b"\x00\n\t\\'\x7f\x80"), repr(b'"'), b"a\xffb"[1])
