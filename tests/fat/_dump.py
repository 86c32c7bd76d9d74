# Lists a FAT image (path, kind, size, modification time) and copies its
# files out: _dump.py IMAGE SECTOR_SIZE OUTDIR [RAM]
import os
import sys
import vfs
from _fatdev import RAMBlockDev, FileBlockDev, walk

img, ss, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if len(sys.argv) > 4:
    with open(img, "rb") as f:
        dev = RAMBlockDev(ss, data=f.read())
else:
    dev = FileBlockDev(img, ss)
fs = vfs.VfsFat(dev)
for p, is_dir, size in walk(fs):
    st = fs.stat(p)
    print(p, "d" if is_dir else "f", size, st[6], st[8])
    if is_dir:
        os.mkdir(out + p)
    else:
        with fs.open(p, "rb") as src, open(out + p, "wb") as dst:
            while True:
                b = src.read(3000)
                if not b:
                    break
                dst.write(b)
