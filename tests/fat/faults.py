# A device that raises at its n-th call, for every n of a short workload:
# the script gets the device's own exception, the same VfsFat goes on once
# the device works again, files closed earlier are intact and the
# interrupted file holds a prefix of what was written to it.
import vfs
from _fatdev import RAMBlockDev

CHUNKS = [bytes([65 + i]) * n for i, n in enumerate([700, 1024, 300, 2048, 5])]
WRITTEN = b"".join(CHUNKS)

base = RAMBlockDev(512, 512)
vfs.VfsFat.mkfs(base)
fs0 = vfs.VfsFat(base)
fs0.mkdir("old")
with fs0.open("old/keep.txt", "wb") as f:
    f.write(b"K" * 1500)
snapshot = bytes(base.data)


def read(fs, path):
    with fs.open(path, "rb") as f:
        return f.read()


def workload(fs, state):
    state["f"] = f = fs.open("w.bin", "wb")
    for c in CHUNKS:
        f.write(c)
    f.close()
    state["f"] = None
    fs.mkdir("new")
    fs.rename("old/keep.txt", "new/Moved Name.txt")
    fs.remove("w.bin")
    with fs.open("new/last.txt", "w") as g:
        g.write("end")


n = 0
problems = []
while True:
    n += 1
    dev = RAMBlockDev(512, data=snapshot)
    fs = vfs.VfsFat(dev)
    dev.calls = 0
    dev.fail_at = n
    state = {"f": None}
    try:
        workload(fs, state)
        break
    except OSError as e:
        if e.args[0] != 99:
            problems.append((n, "exception", e.args))
    dev.fail_at = 0
    if state["f"] is not None:
        try:
            state["f"].close()
        except OSError as e:
            problems.append((n, "close", e.args))
    # The same object goes on.
    with fs.open("after.txt", "wb") as g:
        g.write(b"after" * 300)
    if read(fs, "after.txt") != b"after" * 300:
        problems.append((n, "after"))
    # A new object over the device sees a consistent tree.
    fs2 = vfs.VfsFat(dev)
    found = []
    for p in ("old/keep.txt", "new/Moved Name.txt"):
        try:
            found.append(read(fs2, p))
        except OSError:
            pass
    if found != [b"K" * 1500]:
        problems.append((n, "keep", [len(x) for x in found]))
    try:
        w = read(fs2, "w.bin")
        if WRITTEN[:len(w)] != w:
            problems.append((n, "prefix", len(w)))
    except OSError:
        pass
    if read(fs2, "after.txt") != b"after" * 300:
        problems.append((n, "after2"))
print("device calls", n - 1 > 20, "problems", problems)

# A file the collector closes: its finaliser runs with the heap locked, so
# the device calls fail inside it; the volume stays usable.
import gc
dev = RAMBlockDev(512, data=snapshot)
fs = vfs.VfsFat(dev)
f = fs.open("dropped.bin", "wb")
f.write(b"d" * 3000)
f = None
for i in range(3):
    gc.collect()
with fs.open("x.txt", "wb") as g:
    g.write(b"x" * 600)
fs2 = vfs.VfsFat(dev)
print("after finaliser", read(fs2, "x.txt") == b"x" * 600, read(fs2, "old/keep.txt") == b"K" * 1500,
      [n for n, _, _, _ in fs2.ilistdir()])
