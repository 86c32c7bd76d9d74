# Volume layouts: the FAT type chosen by cluster count when mounting, and
# the layouts formatting gives.
import vfs
from _fatdev import SparseBlockDev, RAMBlockDev


def u16(b, o):
    return b[o] | b[o + 1] << 8


def u32(b, o):
    return u16(b, o) | u16(b, o + 2) << 16


def put16(b, o, v):
    b[o], b[o + 1] = v & 255, v >> 8 & 255


def put32(b, o, v):
    put16(b, o, v & 0xFFFF)
    put16(b, o + 2, v >> 16)


def make_volume(clusters, fat32, nfats=1):
    """A superfloppy with exactly this many clusters of one 512-byte sector."""
    ent = clusters + 2
    if fat32:
        rsv, root, fat_bytes = 32, 0, ent * 4
    else:
        rsv, root = 1, 512
        fat_bytes = ent * 2 if clusters > 4085 else ent * 3 // 2 + (ent & 1)
    fsz = (fat_bytes + 511) // 512
    total = rsv + nfats * fsz + root * 32 // 512 + clusters
    dev = SparseBlockDev(512, total)
    b = bytearray(512)
    b[0:3] = b"\xeb\x3c\x90"
    put16(b, 11, 512)
    b[13] = 1
    put16(b, 14, rsv)
    b[16] = nfats
    put16(b, 17, root)
    if total < 65536:
        put16(b, 19, total)
    else:
        put32(b, 32, total)
    b[21] = 0xF8
    if fat32:
        put32(b, 36, fsz)
        put32(b, 44, 2)
        put16(b, 48, 1)
        b[82:87] = b"FAT32"
    else:
        put16(b, 22, fsz)
        b[54:57] = b"FAT"
    put16(b, 510, 0xAA55)
    dev.writeblocks(0, b)
    fat = bytearray(512)
    head = b"\xf8\xff\xff\x0f\xff\xff\xff\x0f\xff\xff\xff\x0f" if fat32 else b"\xf8\xff\xff\xff" if clusters > 4085 else b"\xf8\xff\xff"
    fat[0:len(head)] = head
    for i in range(nfats):
        dev.writeblocks(rsv + i * fsz, fat)
    return dev, rsv, fsz


for clusters, fat32 in [(4085, False), (4086, False), (65525, False), (65526, True)]:
    dev, rsv, fsz = make_volume(clusters, fat32)
    fs = vfs.VfsFat(dev)
    st = fs.statvfs("/")
    with fs.open("one", "wb") as f:
        f.write(b"1")
    fat = dev.block(rsv)
    kind = "FAT32" if fat[12:16] == b"\xff\xff\xff\x0f" else "FAT16" if fat[4:6] == b"\xff\xff" else \
        "FAT12" if fat[3] == 0xFF and fat[4] & 0x0F == 0x0F and fat[5] == 0 else "?"
    print(clusters, "clusters:", kind, "count", st[2], "free", st[3])

# A FAT12 chain across the FAT entry that straddles a sector boundary, and a
# second FAT kept equal to the first.
dev, rsv, fsz = make_volume(4085, False, nfats=2)
fs = vfs.VfsFat(dev)
data = bytes(i * 7 & 255 for i in range(400 * 512 + 17))
with fs.open("long.bin", "wb") as f:
    f.write(data)
with fs.open("long.bin", "rb") as f:
    print("straddling chain", f.read() == data)
print("second FAT equal", all(dev.block(rsv + i) == dev.block(rsv + fsz + i) for i in range(fsz)))
print("after remount", vfs.VfsFat(dev).open("long.bin", "rb").read() == data)

# Formatting.
for sectors in (49, 64, 65535, 65536, 16 * 2048):
    dev = RAMBlockDev(512, sectors) if sectors < 100 else SparseBlockDev(512, sectors)
    try:
        vfs.VfsFat.mkfs(dev)
    except OSError as e:
        print(sectors, "sectors: OSError", e.args[0])
        continue
    b = dev.data[:512] if isinstance(dev, RAMBlockDev) else dev.block(0)
    st = vfs.VfsFat(dev).statvfs("/")
    print(sectors, "sectors: boot", hex(b[0]), "per cluster", b[13], "total16", u16(b, 19), "total32", u32(b, 32),
          "clusters", st[2], bytes(b[54:62]))

# Too large for FAT16: FAT32 behind a partition table, the volume at 63.
dev = SparseBlockDev(512, 5 * 2048 * 1024)
vfs.VfsFat.mkfs(dev)
mbr, boot, fsi, backup = dev.block(0), dev.block(63), dev.block(64), dev.block(69)
st = vfs.VfsFat(dev).statvfs("/")
print("FAT32 partition type", hex(mbr[446 + 4]), "start", u32(mbr, 446 + 8), "size", u32(mbr, 446 + 12))
print("FAT32 boot", boot[82:90], "root cluster", u32(boot, 44), "backup equal", backup == boot)
print("FSInfo free", u32(fsi, 488) == st[2] - 1, "next", u32(fsi, 492), "cluster bytes", st[0])
