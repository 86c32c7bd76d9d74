# Kelbo side of run_storage.py: writes then reads a 16 MiB file in 64 KiB
# chunks on a FAT image held in a RAM block device, or on a host file.
# _fat_io.py fat IMAGE | _fat_io.py host PATH ; prints the two times.
import sys
import time
import vfs

MB = 1024 * 1024
CHUNK = b"0123456789abcdef" * 4096


class RAMBlockDev:
    def __init__(self, data):
        self.data = data
        self.view = memoryview(data)

    def readblocks(self, n, buf, off=0):
        a = n * 512 + off
        buf[:] = self.view[a:a + len(buf)]

    def writeblocks(self, n, buf, off=0):
        a = n * 512 + off
        self.data[a:a + len(buf)] = buf

    def ioctl(self, op, arg):
        if op == 4:
            return len(self.data) // 512
        if op == 5:
            return 512


def run(opener, path):
    t0 = time.time()
    with opener(path, "wb") as f:
        for i in range(16 * MB // len(CHUNK)):
            f.write(CHUNK)
    t1 = time.time()
    n = 0
    with opener(path, "rb") as f:
        while True:
            b = f.read(len(CHUNK))
            if not b:
                break
            n += len(b)
    t2 = time.time()
    assert n == 16 * MB
    print("%.4f %.4f" % (t1 - t0, t2 - t1))


if sys.argv[1] == "fat":
    import os
    data = bytearray(os.stat(sys.argv[2])[6])
    with open(sys.argv[2], "rb") as f:
        f.readinto(data)
    fs = vfs.VfsFat(RAMBlockDev(data))
    run(fs.open, "/big.bin")
else:
    run(open, sys.argv[2])
