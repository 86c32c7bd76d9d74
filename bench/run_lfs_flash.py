# Flash volumes on a RAM block device of 4096-byte blocks against the same
# work on a host file. Run as `kelbo -X heapsize=32M bench/run_lfs_flash.py`:
# the ratios, erases and bytes programmed go to stderr. Under an interpreter
# without the volume types only the host-file half runs; stdout is the same.
import sys
import time

try:
    from binascii import crc32
except ImportError:
    from zlib import crc32

try:
    import vfs
except ImportError:
    vfs = None

BS = 4096
MB = 1024 * 1024


class RamDev:
    def __init__(self, n):
        self.data = bytearray(b"\xff" * BS * n)
        self.n = n
        self.erases = 0
        self.prog_bytes = 0
        self.read_bytes = 0

    def readblocks(self, b, buf, off=0):
        s = b * BS + off
        buf[:] = self.data[s:s + len(buf)]
        self.read_bytes += len(buf)

    def writeblocks(self, b, buf, off=0):
        s = b * BS + off
        self.data[s:s + len(buf)] = buf
        self.prog_bytes += len(buf)

    def ioctl(self, op, arg):
        if op == 4:
            return self.n
        if op == 5:
            return BS
        if op == 6:
            self.erases += 1
            return 0


def big_file(opener, piece):
    t0 = time.time()
    with opener("big", "wb") as f:
        for _ in range(4 * MB // len(piece)):
            f.write(piece)
    t1 = time.time()
    n = 0
    with opener("big", "rb") as f:
        while True:
            b = f.read(4096)
            if not b:
                break
            n += len(b)
    return t1 - t0, time.time() - t1, n


def small_files(opener):
    t0 = time.time()
    for i in range(1000):
        with opener("s%d" % i, "wb") as f:
            f.write(b"x" * 100)
    t1 = time.time()
    with opener("log", "ab") as f:
        for i in range(1000):
            f.write(b"y" * 64)
            f.flush()
    return t1 - t0, time.time() - t1


def host_opener(prefix):
    return lambda name, mode: open(prefix + name, mode)


def best(fn, n=3):
    # the fastest of n runs, field by field (the machine is shared)
    runs = [fn() for _ in range(n)]
    return [min(r[i] for r in runs) for i in range(len(runs[0]))]


piece = bytes(range(256)) * 16
hw, hr, hn = best(lambda: big_file(host_opener("/tmp/kelbo_bench_lfs_"), piece))
hs, ha = best(lambda: small_files(host_opener("/tmp/kelbo_bench_lfs_")))
print("host bytes read", hn)


def _le32(d, o):
    return d[o] | d[o + 1] << 8 | d[o + 2] << 16 | d[o + 3] << 24


def _be32(d, o):
    return d[o] << 24 | d[o + 1] << 16 | d[o + 2] << 8 | d[o + 3]


def _seq_newer(a, b):
    return ((a - b) & 0xFFFFFFFF) < 0x80000000 and a != b


def _log2_valid(d, block):
    # bytes of block up to the end of its last commit whose CRC checks
    base = block * BS
    off, ptag, end = 4, 0xFFFFFFFF, 0
    crc = crc32(d[base:base + 4]) ^ 0xFFFFFFFF
    tail = None
    newtail = None
    while off + 4 <= BS:
        tag = (_be32(d, base + off) ^ ptag) & 0xFFFFFFFF
        if tag & 0x80000000:
            break
        size = tag & 0x3FF
        dsize = 4 + (0 if size == 0x3FF else size)
        if off + dsize > BS:
            break
        typ = (tag >> 20) & 0x7FF
        if typ & 0x780 == 0x500:  # commit CRC
            crc = crc32(d[base + off:base + off + 4], crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF
            if crc != _le32(d, base + off + 4):
                break
            ptag = tag ^ ((typ & 1) << 31)
            off += dsize
            end, tail, crc = off, newtail, 0xFFFFFFFF
            continue
        crc = crc32(d[base + off:base + off + dsize], crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF
        if typ & 0x700 == 0x600:  # tail
            newtail = (_le32(d, base + off + 4), _le32(d, base + off + 8))
        ptag = tag
        off += dsize
    return end, tail


def _log1_valid(d, block):
    # the used size of a version-1 directory block whose CRC checks, and its tail
    base = block * BS
    used = _le32(d, base + 4) & 0x7FFFFFFF
    if used < 20 or used > BS or crc32(d[base:base + used]) != 0xFFFFFFFF:
        return 0, None
    return used, (_le32(d, base + 8), _le32(d, base + 12))


def metadata_in_use(d, block_valid):
    # the valid bytes of the newest valid block of every pair on the list of
    # pairs that starts at blocks 0 and 1
    total, pair, seen = 0, (0, 1), set()
    while pair and pair not in seen and max(pair) < len(d) // BS:
        seen.add(pair)
        best = None
        for b in pair:
            end, tail = block_valid(d, b)
            if end and (best is None or _seq_newer(_le32(d, b * BS), best[0])):
                best = (_le32(d, b * BS), end, tail)
        if best is None:
            break
        total += best[1]
        pair = best[2]
    return total


def flash_bench(kind):
    name = kind.__name__
    for label, kw in (("defaults", {}), ("1024", {"readsize": 1024, "progsize": 1024})):
        counts = []

        def run():
            dev = RamDev(1400)
            kind.mkfs(dev, **kw)
            fs = kind(dev, **kw)
            e0 = dev.erases
            out = big_file(fs.open, piece)
            counts.append(dev.erases - e0)
            return out
        w, r, n = best(run)
        erases = counts[0]
        sys.stderr.write("%s %s: write %.2fx read %.2fx host, erases %.3f of the data blocks\n"
                         % (name, label, w / hw, r / hr, erases / (4 * MB / (BS - 8))))
        assert n == 4 * MB
    dev = RamDev(1400)
    kind.mkfs(dev)
    fs = kind(dev)
    e0, p0 = dev.erases, dev.prog_bytes
    s, a = small_files(fs.open)
    written = 1000 * 100 + 1000 * 64
    sys.stderr.write("%s small files: %.0f files/s (host %.0f), appends %.0f/s (host %.0f), "
                     "%.1f erases per MiB written, %.2f bytes programmed per byte\n"
                     % (name, 1000 / s, 1000 / hs, 1000 / a, 1000 / ha, (dev.erases - e0) * MB / written,
                        (dev.prog_bytes - p0) / written))
    dev = RamDev(1400)
    kind.mkfs(dev)
    fs = kind(dev)
    for d in range(10):
        fs.mkdir("d%d" % d)
        for i in range(100):
            with fs.open("d%d/f%d" % (d, i), "wb") as f:
                f.write(b"z" * 40)
    r0 = dev.read_bytes
    t0 = time.time()
    fs = kind(dev)
    r1 = dev.read_bytes
    # the ten directories are opened first, then listed
    its = [fs.ilistdir("d%d" % d) for d in range(10)]
    r2 = dev.read_bytes
    count = sum(len(list(it)) for it in its)
    dt = time.time() - t0
    meta = metadata_in_use(dev.data, _log2_valid if kind.__name__.endswith("2") else _log1_valid)
    got = dev.read_bytes - r0
    sys.stderr.write("%s mount and list %d files: %.3f s, %d device bytes read (mount %d, opening %d, listing %d), "
                     "%d bytes of metadata in use, %.2fx\n"
                     % (name, count, dt, got, r1 - r0, r2 - r1, dev.read_bytes - r2, meta, got / meta))


if vfs is not None:
    flash_bench(vfs.VfsLfs2)
    flash_bench(vfs.VfsLfs1)
print("done")
