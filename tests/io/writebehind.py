# Short writes to a file opened by path are held back and written together;
# every other operation on the file, and the end of the program, must see
# them written, in order.
import os
import sys

# A name of its own for each run, so that two test runs at once do not share it.
P = "/tmp/kelbo_io_writebehind_%s.tmp" % os.urandom(6).hex()


def contents(mode="rb"):
    with open(P, mode) as f:
        return f.read()


# Many short writes, then long ones, then short again: all in order.
with open(P, "wb") as f:
    for i in range(3000):
        f.write(b"%d," % i)
    f.write(b"L" * 20000)
    f.write(b"M" * 8191)
    f.write(b"end")
    f.write(b"")
data = contents()
print(len(data), data[:12], data.count(b"L"), data.count(b"M"), data[-5:])
print(data.split(b"L")[0] == b"".join(b"%d," % i for i in range(3000)))

# Text with characters of several bytes across the buffer's edge.
text = "".join("ü%d€\n" % i for i in range(4000))
with open(P, "w") as f:
    for ln in text.splitlines(True):
        f.write(ln)
print(contents("r") == text, len(contents()))

# tell, seek and flush see what was written; a write after a seek overwrites.
with open(P, "w+b") as f:
    f.write(b"abcdef")
    print(f.tell())
    f.seek(2)
    f.write(b"XY")
    print(f.tell())
    f.flush()
    print(os.stat(P)[6])
    f.seek(0)
    print(f.read())
    f.write(b"tail")
    f.seek(0)
    print(f.read(), f.tell())

# A read right after writes in "r+" and "a+" sees them.
with open(P, "wb") as f:
    f.write(b"0123456789")
with open(P, "r+b") as f:
    f.write(b"ab")
    print(f.read(3), f.tell())
with open(P, "a+") as f:
    f.write("more")
    f.seek(0)
    print(f.readline())
    for line in f:
        print(repr(line))

# Appending files keep each writer's text whole and in order.
with open(P, "w") as f:
    f.write("start\n")
a = open(P, "a")
b = open(P, "a")
for i in range(3):
    a.write("a%d\n" % i)
a.close()
for i in range(3):
    b.write("b%d\n" % i)
b.close()
print(contents("r").split())

# print() to a file goes through the same path.
with open(P, "w") as f:
    for i in range(500):
        print(i, "x" * (i % 13), file=f)
print(contents("r").splitlines()[-1], len(contents("r").splitlines()))

# A file left open is written out when the program ends: normally, by
# sys.exit, and by an uncaught exception.
prog = "f = open(%r, 'w')\nf.write('left %%d' %% 42)\n" % P
for end in ("", "import sys\nsys.exit(3)\n", "raise KeyError(1)\n"):
    with open(P + ".py", "w") as f:
        f.write(prog + end)
    status = os.system("%s %s 2>/dev/null" % (sys.executable, P + ".py"))
    print(status != 0, contents("r"))
os.remove(P + ".py")

# The first short write and the first short read of a file need their
# buffer, which cannot be had while the heap is locked: they then go
# straight to the file.
try:
    import kelbo
    lock, unlock = kelbo.heap_lock, kelbo.heap_unlock
except ImportError:
    lock = unlock = lambda: None
f = open(P, "w")
g = open(__file__, "rb")
buf = bytearray(10)
n = 0
lock()
try:
    f.write("written while the heap is locked\n")
    n = g.readinto(buf)
finally:
    unlock()
f.write("and after\n")
f.close()
g.close()
print(contents("r"), n, bytes(buf))

# Closing twice and writing after close.
f = open(P, "w")
f.write("x")
f.close()
f.close()
try:
    f.write("y")
except ValueError:
    print("ValueError")
print(contents("r"))
os.remove(P)
