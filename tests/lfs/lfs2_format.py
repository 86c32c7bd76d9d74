# The version-2 on-disk format at byte level: what mkfs writes, how written
# volumes decode with the test-side reader, and hand-made images.
import struct
import vfs
from _lfsdev import (RamDev, MAGIC, read_log, entries, fetch, decode_tree, hand_image, LogWriter,
                     superblock_record)

BS, N = 512, 64

# mkfs: the magic at byte 8, chained tags closed by valid CRCs, the record
dev = RamDev(BS, N)
vfs.VfsLfs2.mkfs(dev)
blk, rev, tags = fetch(dev, (0, 1))
print("magic at 8", dev.data[blk * BS + 8:blk * BS + 16] == MAGIC)
ents, tail = entries(tags)
print("superblock", ents[0][0][0] == 0x0FF, struct.unpack("<III", ents[0][0x200][1][:12]) == (0x00020001, BS, N))
print("commits closed", sum(1 for t, d in tags if (t >> 20) & 0x780 == 0x500) >= 1, "tail", tail)

# written files decode: inline and skip lists across the 511/512 boundary
fs = vfs.VfsLfs2(dev)
want = {}
for size in (0, 1, 64, 65, 511, 512, 513, 1020, 2000, 5000):
    data = bytes((i * 31 + size) & 0xFF for i in range(size))
    with fs.open("f%d" % size, "wb") as f:
        f.write(data)
    want["/f%d" % size] = data
fs.mkdir("d")
with fs.open("d/x", "wb") as f:
    f.write(b"inner")
want["/d/"] = None
want["/d/x"] = b"inner"
print("decoded", decode_tree(dev) == want)
kinds = {}
pair = (0, 1)
while pair:
    ents, tail = entries(fetch(dev, pair)[2])
    for e in ents:
        if 0 in e and e[0][0] == 1:
            kinds[e[0][1].decode()] = hex(e[0x200][0])
    pair = tail[1] if tail and tail[0] else None
print("inline at the limit", kinds["f64"], "one more", kinds["f65"])

def mounted(dev):
    try:
        fs = vfs.VfsLfs2(dev)
    except OSError as e:
        return "OSError %d" % e.args[0]
    return sorted(e[0] for e in fs.ilistdir("/"))

# a 2.0 volume reads, and reads as 2.1 after its first change
dev = hand_image(BS, N, version=0x00020000, revs=(1, None), files=[(b"old", b"data")])
fs = vfs.VfsLfs2(dev)
print("2.0", mounted(dev), fs.open("old").read())
print("record before", hex(struct.unpack("<I", entries(fetch(dev, (0, 1))[2])[0][0][0x200][1][:4])[0]))
fs.mkdir("new")
print("record after", hex(struct.unpack("<I", entries(fetch(dev, (0, 1))[2])[0][0][0x200][1][:4])[0]))

# revisions 0xFFFFFFFF and 0: 0 is newer
dev = hand_image(BS, N, revs=(0xFFFFFFFF, None), files=[(b"older", b"")])
newer = hand_image(BS, N, revs=(0, None), files=[(b"newer", b"")])
dev.data[BS:2 * BS] = newer.data[:BS]
print("revisions", mounted(dev))

# a torn last commit ends the log at the commit before it
def tear_last(blk):
    blk[-10] ^= 0xFF
    return blk
print("torn last", mounted(hand_image(BS, N, files=[(b"kept", b"1"), (b"lost", b"2")], torn=tear_last)))

# a torn first commit falls back to the other block of the pair
def tear_first(blk):
    blk[12] ^= 0xFF
    return blk
dev = hand_image(BS, N, revs=(2, 1), files=[(b"f", b"")], torn=tear_first)
print("torn first", mounted(dev))

# a tag with the invalid bit set ends the log
w = LogWriter(1)
w.tag(0x401, 0)
w.tag(0x0FF, 0, MAGIC)
w.tag(0x201, 0, superblock_record(0x00020001, BS, N))
w.commit()
good = len(w.buf)
w.tag(0x401, 1)
w.tag(0x001, 1, b"hidden")
w.tag(0x201, 1, b"")
w.commit()
img = bytearray(w.buf)
# set the invalid bit of the first tag after the first commit
img[good] ^= 0x80
dev = RamDev(BS, N)
dev.data[0:len(img)] = img
print("invalid bit", mounted(dev))

# versions the engine cannot read
for version in (0x00010000, 0x00020002):
    print(hex(version), mounted(hand_image(BS, N, version=version)))
print("block size mismatch", mounted(hand_image(BS, N, files=[]).__class__(BS, N, hand_image(1024, N // 2).data)))

# a path lookup takes the pair of the entry that holds the name now: here
# "a" was removed and made again, its new record written before its name
def dir_log(name):
    w = LogWriter(1)
    w.tag(0x401, 0)
    w.tag(0x001, 0, name)
    w.tag(0x201, 0, b"")
    w.commit()
    return w.buf
w = LogWriter(1)
w.tag(0x401, 0)
w.tag(0x0FF, 0, MAGIC)
w.tag(0x201, 0, superblock_record(0x00020001, BS, N))
w.commit()
w.tag(0x401, 1)
w.tag(0x002, 1, b"a")
w.tag(0x200, 1, struct.pack("<II", 2, 3))
w.commit()
w.tag(0x4FF, 1)
w.commit()
w.tag(0x401, 1)
w.tag(0x200, 1, struct.pack("<II", 4, 5))
w.tag(0x002, 1, b"a")
w.commit()
dev = RamDev(BS, N)
dev.data[0:len(w.buf)] = w.buf
for blk, name in ((2, b"old"), (4, b"new")):
    log = dir_log(name)
    dev.data[blk * BS:blk * BS + len(log)] = log
fs = vfs.VfsLfs2(dev)
print("made again", sorted(e[0] for e in fs.ilistdir("a")), fs.stat("a/new")[0] & 0xF000 == 0x8000)
