# Host files in every mode on a scratch file: write, read back, seek/tell,
# lines, appending, read-write modes, binary mode and with-blocks.
P = "/tmp/kelbo_io_files.tmp"

f = open(P, "w")
print(f.write("alpha\nbeta\n"), f.write("gamma"))
print(f.tell())
f.close()

f = open(P)
print(repr(f.read()))
print(f.seek(0), repr(f.readline()), repr(f.readline(2)), repr(f.readline()))
print(repr(f.readline()), repr(f.readline()))
f.seek(6)
print(f.tell(), repr(f.read(3)))
f.close()

with open(P) as f:
    print(f.readlines())
with open(P, "rt") as f:
    print([line for line in f])

# Appending keeps what is there.
with open(P, "a") as f:
    f.write("\ndelta\n")
with open(P) as f:
    print(repr(f.read()))

# Binary mode gives bytes; seek from the end.
with open(P, "rb") as f:
    print(f.read(5), f.read(1))
    print(f.seek(-6, 2), f.read())
    print(f.seek(0), f.readline())
    print(f.tell())

with open(P, "wb") as f:
    print(f.write(b"\x00\x01\xffxyz"))
with open(P, "rb") as f:
    data = f.read()
    print(data, len(data), type(data) is bytes)

# Read-write: r+ overwrites in place, w+ truncates, a+ appends.
with open(P, "w") as f:
    f.write("0123456789")
with open(P, "r+") as f:
    f.seek(3)
    f.write("abc")
    f.seek(0)
    print(f.read())
with open(P, "w+") as f:
    f.write("new")
    f.seek(0)
    print(repr(f.read()))
with open(P, "a+") as f:
    f.write("+more")
    f.seek(0)
    print(repr(f.read()))
with open(P, "rb+") as f:
    f.seek(1)
    f.write(b"E")
with open(P, "br") as f:
    print(f.read())

# UTF-8 text: read(n) counts characters.
with open(P, "w") as f:
    f.write("h\u00e9llo w\u00f6rld \u20ac!")
with open(P) as f:
    print(f.read(2), f.read(6), f.read(1), f.read())

# readinto fills a bytearray.
with open(P, "wb") as f:
    f.write(b"abcdefgh")
with open(P, "rb") as f:
    buf = bytearray(5)
    print(f.readinto(buf), buf)
    print(f.readinto(buf), buf)
    print(f.readinto(buf))

# Lines without a final newline; empty file.
with open(P, "w") as f:
    f.write("one\ntwo")
with open(P) as f:
    print(list(f))
with open(P, "w") as f:
    pass
with open(P) as f:
    print(repr(f.read()), repr(f.readline()), f.readlines(), list(f))

# Exclusive creation.
X = "/tmp/kelbo_io_files_x.tmp"
with open(X, "w") as f:
    pass
try:
    open(X, "x")
except OSError as e:
    print("exists", e.errno)

# flush is harmless; print can write to a file.
with open(P, "w") as f:
    f.flush()
    print("printed", 42, file=f)
    print("second", end="!", file=f)
with open(P) as f:
    print(repr(f.read()))

# Keyword arguments; buffering and encoding are accepted.
with open(P, "w", encoding="utf-8") as f:
    f.write("kw")
with open(file=P, mode="rb", buffering=-1) as f:
    print(f.read())
try:
    open()
except TypeError:
    print("TypeError")
