# The OSError numbers of the FAT file-system object's failure cases.
import vfs
from _fatdev import RAMBlockDev


def err(f):
    try:
        f()
        return 0
    except OSError as e:
        return e.args[0]


def write(fs, path, data, mode="wb"):
    with fs.open(path, mode) as f:
        f.write(data)


def read(fs, path):
    with fs.open(path, "rb") as f:
        return f.read()


dev = RAMBlockDev(512, 256)
fs = vfs.VfsFat(dev)
print("blank mount", err(lambda: fs.mount(False, False)))
print("blank mount mkfs", err(lambda: fs.mount(False, True)), err(lambda: fs.mount(False, False)))
write(fs, "f.txt", b"data")
fs.mkdir("d")
write(fs, "d/in.txt", b"in")
fs.mkdir("d/e")
calls = dev.calls
st = fs.stat("/")
print("stat root", st[0], st[6], st[8], dev.calls == calls)

f = fs.open("g.bin", "wb")
f.write(b"abc")
cases = [
    ("open x existing", lambda: fs.open("f.txt", "x")),
    ("open r directory", lambda: fs.open("d", "r")),
    ("open r missing", lambda: fs.open("nope", "r")),
    ("open through a file", lambda: fs.open("f.txt/x", "w")),
    ("remove directory", lambda: fs.remove("d")),
    ("rmdir file", lambda: fs.rmdir("f.txt")),
    ("rmdir non-empty", lambda: fs.rmdir("d")),
    ("rmdir missing", lambda: fs.rmdir("nope")),
    ("mkdir existing", lambda: fs.mkdir("D")),
    ("mkdir dot", lambda: fs.mkdir("d/..")),
    ("rename onto directory", lambda: fs.rename("f.txt", "d")),
    ("rename into own subtree", lambda: fs.rename("d", "d/sub")),
    ("rename into own subtree deeper", lambda: fs.rename("/d", "/D/E/y")),
    ("name with star", lambda: write(fs, "a*b", b"")),
    ("name with control byte", lambda: write(fs, "a\x01b", b"")),
    ("bytes path not UTF-8", lambda: write(fs, b"\xff\xfe", b"")),
    ("long name 256", lambda: write(fs, "n" * 256, b"")),
    ("long name 255", lambda: write(fs, "n" * 255, b"")),
    ("seek before start", lambda: f.seek(-1)),
    ("seek past 32 bits", lambda: f.seek(1 << 32)),
    ("seek relative before start", lambda: f.seek(-10, 1)),
    ("chdir file", lambda: fs.chdir("f.txt")),
    ("chdir missing", lambda: fs.chdir("nope")),
    ("stat dot of root", lambda: fs.stat("/.")),
]
for name, fn in cases:
    print(name, err(fn))
print("after failed seeks", f.tell(), fs.stat("g.bin")[6])
f.close()
print("close twice", err(f.close))
print("read closed", err(f.read))
print("rename over file", err(lambda: fs.rename("g.bin", "f.txt")), read(fs, "f.txt"))
print("subtree unchanged", sorted(fs.ilistdir("d")))
print("rename case only", err(lambda: fs.rename("f.txt", "F.TXT")), [e[0] for e in fs.ilistdir()])
print("listing kinds", sorted(fs.ilistdir(b"")), sorted(fs.ilistdir()))
fs.chdir("d")
print("rmdir current", err(lambda: fs.rmdir("/d")))
fs.chdir("/")

# Seeking a writable file past its end grows it with zeros; a read-only one
# stops at its end.
with fs.open("grow.bin", "wb") as g:
    g.write(b"x" * 700)
    g.seek(3000)
    g.write(b"y")
data = read(fs, "grow.bin")
print("grown", len(data), data[:700] == b"x" * 700, data[700:3000] == bytes(2300), data[3000:])
with fs.open("grow.bin", "rb") as g:
    print("read-only seek", g.seek(99999), g.read())

# A full volume: the write and the seek that run out of room.
big = b"z" * 200000
with fs.open("fill.bin", "wb") as g:
    print("write filling", err(lambda: g.write(big)))
sz = fs.stat("fill.bin")[6]
print("partly written", 0 < sz < len(big), read(fs, "fill.bin") == big[:sz])
fs.remove("fill.bin")
with fs.open("seekfill.bin", "wb") as g:
    print("seek filling", err(lambda: g.seek(500000)))

# A read-only mount: writes fail, reads work; a file already open for
# writing fails with EIO.
still_open = fs.open("open.bin", "wb")
fs.mount(True, False)
print("ro write through open file", err(lambda: still_open.write(b"x" * 600)))
print("ro open w", err(lambda: fs.open("new", "w")))
print("ro mkdir", err(lambda: fs.mkdir("x")))
print("ro remove", err(lambda: fs.remove("F.TXT")))
print("ro rename", err(lambda: fs.rename("F.TXT", "y")))
print("ro read", read(fs, "F.TXT"))
