# A block device made by a function called over and over is garbage once the
# call is over: the collection made as the next one is set up finds only what
# is live, not the buffers of the calls before.
import gc
import vfs

BS = 4096
NBLOCKS = 200
SIZE = BS * NBLOCKS
live = []


class RamDev:
    def __init__(self):
        gc.collect()
        live.append(gc.mem_alloc())
        self.data = bytearray(b"\xff" * SIZE)

    def readblocks(self, b, buf, off=0):
        s = b * BS + off
        buf[:] = self.data[s:s + len(buf)]

    def writeblocks(self, b, buf, off=0):
        s = b * BS + off
        self.data[s:s + len(buf)] = buf

    def ioctl(self, op, arg):
        if op == 4:
            return NBLOCKS
        if op == 5:
            return BS
        if op == 6:
            return 0


def big_file(opener, piece):
    with opener("big", "wb") as f:
        for _ in range(64):
            f.write(piece)
    n = 0
    with opener("big", "rb") as f:
        while True:
            b = f.read(BS)
            if not b:
                break
            n += len(b)
    return n


def best(fn, n=3):
    return [fn() for _ in range(n)]


def bench(kind):
    def run():
        dev = RamDev()
        kind.mkfs(dev)
        fs = kind(dev)
        return big_file(fs.open, bytes(range(256)) * 4)
    return best(run)


for kind in (vfs.VfsLfs2, vfs.VfsLfs1):
    print(kind.__name__, bench(kind))
print(len(live), [n < SIZE for n in live])
