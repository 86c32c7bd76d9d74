# Formats a host-file device and copies a host tree onto it:
# _write.py IMAGE SECTOR_SIZE SRCDIR [OFFSET]
import os
import sys
import vfs
from _fatdev import FileBlockDev, walk

img, ss, src = sys.argv[1], int(sys.argv[2]), sys.argv[3]
dev = FileBlockDev(img, ss)
vfs.VfsFat.mkfs(dev)
fs = vfs.VfsFat(dev)


def copy(rel):
    for name in sorted(os.listdir(src + rel)):
        p = rel + "/" + name
        if os.stat(src + p)[0] & 0x4000:
            fs.mkdir(p)
            copy(p)
        else:
            with open(src + p, "rb") as a, fs.open(p, "wb") as b:
                while True:
                    d = a.read(5000)
                    if not d:
                        break
                    b.write(d)


copy("")
print(fs.statvfs("/"))
