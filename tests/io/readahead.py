# Small reads of a file opened by path are served from a read-ahead buffer;
# every other operation must see the file's position, not the descriptor's.
import os

# A name of its own for each run, so that two test runs at once do not share it.
P = "/tmp/kelbo_io_readahead_%s.tmp" % os.urandom(6).hex()

lines = ["line %d %s\n" % (i, "x" * (i % 37)) for i in range(3000)]
lines.append("y" * 20000 + "\n")          # a line longer than the buffer
lines.append("last line without newline")
with open(P, "w") as f:
    for ln in lines:
        f.write(ln)

# Line iteration, readline with a limit, readlines.
with open(P) as f:
    got = list(f)
print(got == lines, len(got))
with open(P) as f:
    print(repr(f.readline(3)), repr(f.readline(100)), repr(f.readline(0)))
    print(repr(f.readline()))
with open(P, "rb") as f:
    rl = f.readlines()
print(len(rl), rl[-1][:10], rl[-2][-3:])

# tell and seek between small reads.
with open(P, "rb") as f:
    a = f.read(5)
    t = f.tell()
    b = f.readline()
    f.seek(t)
    c = f.readline()
    f.seek(-4, 1)
    d = f.read(4)
    f.seek(2)
    e = f.read(3)
    print(a, t, b == c, d, e, f.tell())
    f.seek(0, 2)
    print(f.tell() == os.stat(P)[6], f.read(10), f.readline())

# A write after a small read lands at the file's position.
with open(P, "r+b") as f:
    f.read(3)
    f.write(b"ABC")
    f.readline()
    pos = f.tell()
    f.write(b"Z")
with open(P, "rb") as f:
    head = f.read(8)
    f.seek(pos)
    print(head, f.read(2))

# Text reads by characters with multi-byte text across the buffer edge.
with open(P, "w") as f:
    f.write("é" * 5000 + "\nend\n")
with open(P) as f:
    s = f.read(4097)
    print(len(s), s[-1] == "é", len(f.readline()), f.readline())

# Reading a closed file and reading after the end.
f = open(P)
f.close()
try:
    f.readline()
except ValueError as e:
    print("ValueError")
with open(P) as f:
    f.read()
    print(repr(f.readline()), repr(f.read(5)))

os.remove(P)
