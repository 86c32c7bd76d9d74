# Version-1 volumes through VfsLfs1: a seeded random mix against a model
# (also after a remount), append-order listings, the superblock's bytes and
# the version-1 edge cases.
import os, struct, vfs
from _lfsdev import RamDev, Mix, tree, crc32, err

MAGIC = bytes([0x6C, 0x69, 0x74, 0x74, 0x6C, 0x65, 0x66, 0x73])

for seed in range(1, 4):
    dev = RamDev(512, 256)
    vfs.VfsLfs1.mkfs(dev)
    fs = vfs.VfsLfs1(dev)
    mix = Mix(fs, seed)
    for run in range(3):
        for i in range(60):
            mix.op()
        assert tree(fs) == mix.m, (seed, run)
    assert tree(vfs.VfsLfs1(dev)) == mix.m
    print("seed", seed, "entries", len(mix.m))


def fresh():
    dev = RamDev(512, 64)
    vfs.VfsLfs1.mkfs(dev)
    return dev, vfs.VfsLfs1(dev)


dev, fs = fresh()
for n in ("b", "a", "ab", "aa"):
    fs.open(n, "w").close()
print("append order", [e[0] for e in fs.ilistdir("/")])
blk = 0 if dev.data[40:48] == MAGIC else 1
sb = dev.data[blk * 512:blk * 512 + 52]
print("superblock", sb[40:48] == MAGIC, struct.unpack_from("<III", sb, 28), hex(struct.unpack_from("<I", sb, 36)[0]))
print("crc over the used part", crc32(0xFFFFFFFF, sb) == 0)

# a directory longer than a block
fs.mkdir("long")
for i in range(40):
    with fs.open("long/a_rather_long_file_name_%d" % i, "w") as f:
        f.write(str(i))
print("long directory", len(list(fs.ilistdir("long"))), fs.open("long/a_rather_long_file_name_39").read())


def version(v):
    dev, fs = fresh()
    blk = 0 if dev.data[40:48] == MAGIC else 1
    base = blk * 512
    struct.pack_into("<I", dev.data, base + 36, v)
    struct.pack_into("<I", dev.data, base + 48, crc32(0xFFFFFFFF, dev.data[base:base + 48]))
    other = (1 - blk) * 512
    dev.data[other:other + 512] = bytes(512)
    return err(lambda: vfs.VfsLfs1(dev) and None)


def rw(mode, op):
    dev, fs = fresh()
    with fs.open("f", "w") as f:
        f.write("data")
    f = fs.open("f", mode)
    r = err(lambda: f.write("x") if op == "w" else f.read())
    f.close()
    return r


def mounted_by_content():
    dev, fs = fresh()
    fs.open("one", "w").close()
    os.mount(dev, "/lfs1")
    names = os.listdir("/lfs1")
    os.umount("/lfs1")
    return names


def geometry():
    dev, fs = fresh()
    bigger = RamDev(512, 128, bytes(dev.data) + b"\xff" * 512 * 64)
    return err(lambda: vfs.VfsLfs1(bigger))


def subtree():
    dev, fs = fresh()
    fs.mkdir("a")
    fs.mkdir("a/b")
    return err(lambda: fs.rename("a", "a/b/c")), [e[0] for e in fs.ilistdir("a")]


def stat_times():
    dev, fs = fresh()
    fs.open("f", "w").close()
    return fs.stat("f")[7:]


def root_blocks(dev):
    # the root pair named by the superblock entry, newer block first
    blk = 0 if dev.data[40:48] == MAGIC else 1
    pair = struct.unpack_from("<II", dev.data, blk * 512 + 20)
    revs = [struct.unpack_from("<I", dev.data, b * 512)[0] for b in pair]
    return pair if (revs[0] - revs[1]) % 4294967296 < 2147483648 else pair[::-1]


def set_rev(dev, b, rev):
    # a new revision count and the CRC that closes the used part again
    base = b * 512
    size = struct.unpack_from("<I", dev.data, base + 4)[0] & 0x7FFFFFFF
    struct.pack_into("<I", dev.data, base, rev)
    struct.pack_into("<I", dev.data, base + size - 4, crc32(0xFFFFFFFF, dev.data[base:base + size - 4]))


def hand_edited(edit):
    # "one" is in both blocks of the root pair, "two" only in the newer one
    dev, fs = fresh()
    fs.open("one", "w").close()
    fs.open("two", "w").close()
    newer, older = root_blocks(dev)
    edit(dev, newer, older)
    return err(lambda: sorted(e[0] for e in vfs.VfsLfs1(dev).ilistdir("/")))


def torn(dev, newer, older):
    dev.data[newer * 512 + 30] ^= 0xFF


def torn_both(dev, newer, older):
    torn(dev, newer, older)
    dev.data[older * 512 + 30] ^= 0xFF


def wrap(dev, newer, older):
    set_rev(dev, older, 0xFFFFFFFF)
    set_rev(dev, newer, 0)


def wrap_back(dev, newer, older):
    set_rev(dev, older, 0)
    set_rev(dev, newer, 0xFFFFFFFF)


def size_past_block(dev, newer, older):
    struct.pack_into("<I", dev.data, newer * 512 + 4, 600)


cases = [
    ("torn newer block", lambda: hand_edited(torn)),
    ("both blocks torn", lambda: hand_edited(torn_both)),
    ("revisions 0xFFFFFFFF then 0", lambda: hand_edited(wrap)),
    ("revisions 0 then 0xFFFFFFFF", lambda: hand_edited(wrap_back)),
    ("size past the block", lambda: hand_edited(size_past_block)),
    ("blank device", lambda: err(lambda: vfs.VfsLfs1(RamDev(512, 64)))),
    ("version 0x00010002", lambda: version(0x00010002)),
    ("version 0x00020000", lambda: version(0x00020000)),
    ("version 0x00010000", lambda: version(0x00010000)),
    ("write to a file opened r", lambda: rw("r", "w")),
    ("read a file opened w", lambda: rw("w", "r")),
    ("lookahead 12", lambda: err(lambda: vfs.VfsLfs1.mkfs(RamDev(512, 64), lookahead=12))),
    ("another geometry", geometry),
    ("directory into itself", subtree),
    ("stat times", stat_times),
    ("os.mount by content", mounted_by_content),
    ("non-empty rmdir", lambda: err(lambda: (lambda d, f: (f.mkdir("x"), f.open("x/y", "w").close(), f.rmdir("x")))(*fresh()))),
]
for name, fn in cases:
    print(name, "->", fn())
