# Block devices and tree helpers shared by the FAT tests.
import os


class RAMBlockDev:
    """Blocks in a bytearray; fail_at makes the n-th device call raise."""

    def __init__(self, block_size, num_blocks=0, data=None):
        self.block_size = block_size
        self.data = bytearray(data) if data is not None else bytearray(block_size * num_blocks)
        self.calls = 0
        self.fail_at = 0

    def _tick(self):
        self.calls += 1
        if self.calls == self.fail_at:
            raise OSError(99)

    def readblocks(self, n, buf, off=0):
        self._tick()
        a = n * self.block_size + off
        buf[:] = self.data[a:a + len(buf)]

    def writeblocks(self, n, buf, off=0):
        self._tick()
        a = n * self.block_size + off
        self.data[a:a + len(buf)] = buf

    def ioctl(self, op, arg):
        if op == 4:
            return len(self.data) // self.block_size
        if op == 5:
            return self.block_size


class FileBlockDev:
    """Blocks of a host file, from a byte offset on."""

    def __init__(self, path, block_size, offset=0, num_blocks=None):
        self.f = open(path, "r+b")
        self.block_size = block_size
        self.offset = offset
        if num_blocks is None:
            num_blocks = (self.f.seek(0, 2) - offset) // block_size
        self.num_blocks = num_blocks

    def readblocks(self, n, buf, off=0):
        self.f.seek(self.offset + n * self.block_size + off)
        got = self.f.readinto(buf)
        if got < len(buf):
            buf[got:] = bytes(len(buf) - got)

    def writeblocks(self, n, buf, off=0):
        self.f.seek(self.offset + n * self.block_size + off)
        self.f.write(buf)

    def ioctl(self, op, arg):
        if op == 3:
            self.f.flush()
        if op == 4:
            return self.num_blocks
        if op == 5:
            return self.block_size


def walk(fs, path=""):
    """(path, is_dir, size) of every item below path, sorted."""
    out = []
    for name, kind, _, size in fs.ilistdir(path):
        p = path + "/" + name
        out.append((p, kind == 0x4000, size))
        if kind == 0x4000:
            out += walk(fs, p)
    out.sort()
    return out


class SparseBlockDev:
    """Blocks kept only once written; the rest read as zeros."""

    def __init__(self, block_size, num_blocks):
        self.block_size = block_size
        self.num_blocks = num_blocks
        self.blocks = {}

    def readblocks(self, n, buf, off=0):
        bs = self.block_size
        for i in range(len(buf) // bs):
            buf[i * bs:(i + 1) * bs] = self.blocks.get(n + i, bytes(bs))

    def writeblocks(self, n, buf, off=0):
        bs = self.block_size
        for i in range(len(buf) // bs):
            self.blocks[n + i] = bytes(buf[i * bs:(i + 1) * bs])

    def block(self, n):
        return self.blocks.get(n, bytes(self.block_size))

    def ioctl(self, op, arg):
        if op == 4:
            return self.num_blocks
        if op == 5:
            return self.block_size
