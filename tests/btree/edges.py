# Edge cases of the btree module and its file format.
import btree
import io
import struct
import vfs
from _walker import check


def err(f):
    try:
        f()
        return 0
    except OSError as e:
        return e.args[0]


# A new file: meta page and an empty root leaf after the first flush.
f = io.BytesIO()
db = btree.open(f)
print("empty", list(db), db.seq(3))
db.flush()
d = f.getvalue()
print("new file", len(d), d[:12], struct.unpack_from("<I2H", d, 4096 + 12), struct.unpack_from("<I", d, 4096)[0])
db.close()

print("page sizes", [err(lambda: btree.open(io.BytesIO(), pagesize=p).close()) for p in (511, 513, 65538, 65536, 512)])
print("flags", err(lambda: btree.open(io.BytesIO(), flags=2)), "minkeypage", err(lambda: btree.open(io.BytesIO(), minkeypage=1)))
print("not a database", err(lambda: btree.open(io.BytesIO(b"x" * 5000))), err(lambda: btree.open(io.BytesIO(b"abc"))))

# The meta page is read from offset 0 whatever the stream's position.
f = io.BytesIO()
db = btree.open(f)
db[b"keep"] = b"me"
db.close()
f.seek(0, 2)
db = btree.open(f)
print("reopened at the end", list(db.items()))

# Closed: every method but close raises EBADF.
db.close()
print("closed", err(lambda: db.get(b"keep")), err(lambda: db.put(b"a", b"b")), err(lambda: db[b"keep"]),
      err(lambda: list(db)), err(db.flush), err(lambda: b"a" in db), db.close())

# Items around the overflow threshold of 512-byte pages (232 bytes).
f = io.BytesIO()
db = btree.open(f, pagesize=512)
db[b"k" * 100] = b"v" * 200
db[b"K" * 300] = b"w"
db[b"m" * 10] = b"z" * 5000
db.close()
d = f.getvalue()
overflow = [p for p in range(1, len(d) // 512) if struct.unpack_from("<I", d, p * 512 + 12)[0] & 0x1F == 4]
leaf = d[512:1024]
flags = sorted(leaf[o + 8] for o in struct.unpack_from("<3H", leaf, 20))
print("overflow pages", len(overflow), "entry flags", flags)
db = btree.open(f)
print("overflow read back", db[b"k" * 100] == b"v" * 200, db[b"K" * 300], len(db[b"m" * 10]))
db.close()

# Sorted inserts fill leaves almost completely; random ones about half.
def leaves(order):
    f = io.BytesIO()
    db = btree.open(f, pagesize=512)
    for i in order:
        db[b"%08d" % i] = b"0123456789"
    db.close()
    d = f.getvalue()
    return sum(1 for p in range(1, len(d) // 512) if struct.unpack_from("<I", d, p * 512 + 12)[0] & 0x1F == 2)

print("leaves sorted", leaves(range(2000)), "leaves shuffled", leaves([(i * 7919) % 2000 for i in range(2000)]))

# Deleting everything leaves an empty root leaf.
f = io.BytesIO()
db = btree.open(f, pagesize=512)
for i in range(500):
    db[b"%d" % i] = b"x" * 30
for i in range(500):
    del db[b"%d" % i]
print("all deleted", list(db), db.seq(3), db.seq(6))
db.close()
records, _ = check(f.getvalue())
print("walker after deleting all", records)

# Duplicates: three puts give three records, one delete removes them all.
db = btree.open(io.BytesIO(), flags=1)
for v in (b"1", b"2", b"3"):
    db[b"dup"] = v
db[b"other"] = b"o"
print("duplicates", sorted(db.values()), end=" ")
del db[b"dup"]
print(list(db.items()))
db.close()

# Subscripts, get with a default, iteration kinds.
db = btree.open(io.BytesIO())
db[b"b"] = b"2"
db[b"a"] = b"1"
db[bytearray(b"c")] = memoryview(b"3")
try:
    db[b"x"]
except KeyError as e:
    print("missing", type(e).__name__, e.args)
print(db.get(b"x", 5), db.get(b"a"), list(db.keys(b"a", b"b")), list(db.keys(b"a", b"b", btree.INCL)))
db.values()
print(list(db), list(db), list(iter(db.items())))
print(db.seq(1, b"b"), db.seq(7), db.seq(7), db.seq(9))
try:
    db.put(5, b"x")
except TypeError:
    print("not a buffer: TypeError")
db.close()

# A database in a file of a FAT volume.
import sys
sys.path.append("../fat")
from _fatdev import RAMBlockDev
dev = RAMBlockDev(512, 2048)
vfs.VfsFat.mkfs(dev)
fs = vfs.VfsFat(dev)
with fs.open("data.db", "w+b") as f:
    db = btree.open(f, pagesize=1024)
    for i in range(400):
        db[b"%05d" % (i * 3 % 400)] = b"fat" * (i % 20)
    db.close()
fs2 = vfs.VfsFat(dev)
with fs2.open("data.db", "r+b") as f:
    db = btree.open(f)
    print("on FAT", len(list(db)), db[b"00399"], fs2.stat("data.db")[6] % 1024)
    db.close()

# A database the collector closes: its finaliser runs with the heap locked,
# so the stream's copies fail inside it; nothing breaks and other
# databases go on.
import gc
lost = btree.open(io.BytesIO())
for i in range(200):
    lost[b"%d" % i] = b"x" * 50
lost = None
for i in range(3):
    gc.collect()
f = io.BytesIO()
db = btree.open(f)
db[b"after"] = b"collection"
db.close()
db = btree.open(f)
print("after finaliser", list(db.items()))
db.close()
