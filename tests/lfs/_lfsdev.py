# Helpers of the flash-volume tests: a RAM block device that can be cut, a
# seeded random mix against a model of the tree, and a reader of the
# version-2 on-disk format written from its description alone.
import struct

_CRC_TABLE = []
for _i in range(256):
    _c = _i
    for _k in range(8):
        _c = (_c >> 1) ^ 0xEDB88320 if _c & 1 else _c >> 1
    _CRC_TABLE.append(_c)


def crc32(crc, data):
    # reflected CRC-32 started by the caller, without the final inversion
    for b in data:
        crc = (crc >> 8) ^ _CRC_TABLE[(crc ^ b) & 0xFF]
    return crc


class Rng:
    def __init__(self, seed):
        self.s = seed * 2654435761 % 4294967296 or 1

    def next(self):
        self.s = (self.s * 1103515245 + 12345) % 2147483648
        return self.s >> 8

    def below(self, n):
        return self.next() % n


class Cut(Exception):
    pass


class RamDev:
    # counts programs and erases; at the cut it programs only a prefix (or
    # leaves the erased block half old) and refuses everything after
    def __init__(self, bs, n, data=None):
        self.bs = bs
        self.n = n
        self.data = bytearray(data) if data is not None else bytearray(b"\xff" * bs * n)
        self.ops = 0
        self.cut = -1
        self.dead = False
        self.erases = [0] * n
        self.progs = 0
        self.prog_bytes = 0
        self.read_bytes = 0

    def _step(self):
        if self.dead:
            raise Cut()
        if self.cut >= 0 and self.ops == self.cut:
            self.dead = True
            return False
        self.ops += 1
        return True

    def readblocks(self, b, buf, off=0):
        if self.dead:
            raise Cut()
        s = b * self.bs + off
        buf[:] = self.data[s:s + len(buf)]
        self.read_bytes += len(buf)

    def writeblocks(self, b, buf, off=0):
        s = b * self.bs + off
        if not self._step():
            half = len(buf) // 2
            self.data[s:s + half] = buf[:half]
            raise Cut()
        self.data[s:s + len(buf)] = buf
        self.progs += 1
        self.prog_bytes += len(buf)

    def ioctl(self, op, arg):
        if op == 4:
            return self.n
        if op == 5:
            return self.bs
        if op == 6:
            s = arg * self.bs
            if not self._step():
                self.data[s:s + self.bs // 2] = bytes((i * 7 + arg) & 0xFF for i in range(self.bs // 2))
                raise Cut()
            fill = (0xFF, 0x00, 0x5A)[arg % 3]
            self.data[s:s + self.bs] = bytes([fill]) * self.bs
            self.erases[arg] += 1
            return 0
        if op == 3 and self.dead:
            raise Cut()
        return None


def err(fn):
    # the call's result ("ok" for None) or the error it raised, as text
    try:
        r = fn()
        return "ok" if r is None else r
    except OSError as e:
        return "OSError %d" % e.args[0]
    except ValueError:
        return "ValueError"


def is_dir(fs, p):
    try:
        return fs.stat(p)[0] == 0x4000
    except OSError:
        return False


def tree(fs, top="/"):
    out = {}
    for name, kind, _, size in fs.ilistdir(top):
        p = top + name
        if kind == 0x4000:
            out[p + "/"] = None
            out.update(tree(fs, p + "/"))
        else:
            with fs.open(p, "rb") as f:
                data = f.read()
            assert len(data) == size, (p, len(data), size)
            out[p] = data
    return out


NAMES = ["a", "b", "ab", "aa", "q", "zz", "file", "dir", "x1", "long_name_here"]


class Mix:
    # a seeded random mix of changes, applied to the volume and to a model
    def __init__(self, fs, seed):
        self.fs = fs
        self.r = Rng(seed)
        self.m = {}

    def pick(self, dirs, files):
        c = sorted(k for k, v in self.m.items() if (v is None and dirs) or (v is not None and files))
        return c[self.r.below(len(c))] if c else None

    def parent(self):
        d = self.pick(True, False)
        return "/" if d is None or self.r.below(3) == 0 else d

    def data(self, n):
        return bytes(97 + (self.r.next() % 26) for _ in range(n))

    def below(self, d):
        return [k for k in self.m if k.startswith(d) and k != d]

    def op(self):
        fs, r, m = self.fs, self.r, self.m
        k = r.below(11)
        if sum(len(v or b"") + 300 for v in m.values()) > 40000 and k < 6:
            k = 6
        if k <= 2:
            p = self.parent() + NAMES[r.below(len(NAMES))]
            if p + "/" in m:
                return
            d = self.data(r.below(1500) if r.below(3) == 0 else r.below(40))
            with fs.open(p, "wb") as f:
                f.write(d)
            m[p] = d
        elif k == 3:
            p = self.pick(False, True)
            if p:
                d = self.data(r.below(200))
                with fs.open(p, "ab") as f:
                    f.write(d)
                m[p] += d
        elif k == 4:
            p = self.pick(False, True)
            if p:
                at = len(m[p]) + r.below(600)
                d = self.data(r.below(30) + 1)
                with fs.open(p, "r+b") as f:
                    f.seek(at)
                    f.write(d)
                m[p] = m[p] + bytes(at - len(m[p])) + d
        elif k == 5:
            p = self.parent() + NAMES[r.below(len(NAMES))]
            if p in m or p + "/" in m:
                try:
                    fs.mkdir(p)
                    raise AssertionError("mkdir over " + p)
                except OSError as e:
                    assert e.args[0] == 17
            else:
                fs.mkdir(p)
                m[p + "/"] = None
        elif k == 6:
            p = self.pick(r.below(2) == 0, True)
            if p:
                if p.endswith("/") and self.below(p):
                    try:
                        fs.rmdir(p[:-1])
                        raise AssertionError("rmdir of a full directory")
                    except OSError as e:
                        assert e.args[0] == 39
                else:
                    (fs.rmdir if p.endswith("/") else fs.remove)(p.rstrip("/"))
                    del m[p]
        elif k == 7:
            # chdir and a relative change
            d = self.pick(True, False)
            if d:
                fs.chdir(d)
                assert fs.getcwd() == d[:-1], (fs.getcwd(), d)
                name = NAMES[r.below(len(NAMES))]
                if d + name + "/" not in m:
                    with fs.open(name, "wb") as f:
                        f.write(b"rel")
                    m[d + name] = b"rel"
                fs.chdir("/")
        else:
            p = self.pick(r.below(3) == 0, True)
            if not p:
                return
            isdir = p.endswith("/")
            src = p.rstrip("/")
            dst = self.parent() + NAMES[r.below(len(NAMES))]
            if dst == src:
                fs.rename(src, dst)
                return
            err = None
            if isdir and dst.startswith(p):
                err = 22
            elif dst + "/" in m:
                err = 21 if not isdir else (39 if self.below(dst + "/") else None)
            elif dst in m and isdir:
                err = 20
            try:
                fs.rename(src, dst)
                got = None
            except OSError as e:
                got = e.args[0]
            assert got == err, (src, dst, got, err)
            if err:
                return
            n = {}
            for key, v in m.items():
                if key in (dst, dst + "/"):
                    continue
                if isdir and key.startswith(p):
                    n[dst + "/" + key[len(p):]] = v
                elif key == src:
                    n[dst] = v
                else:
                    n[key] = v
            self.m = n


# ---------------------------------------------------------------------------
# The version-2 format, read and written by the tests

MAGIC = bytes([0x6C, 0x69, 0x74, 0x74, 0x6C, 0x65, 0x66, 0x73])


def read_log(blk):
    # the commits of one block: (revision, [(tag, data)...] of valid commits)
    rev = struct.unpack_from("<I", blk, 0)[0]
    off = 4
    ptag = 0xFFFFFFFF
    crc = crc32(0xFFFFFFFF, blk[0:4])
    valid = []
    cur = []
    while off + 4 <= len(blk):
        raw = blk[off:off + 4]
        tag = struct.unpack(">I", raw)[0] ^ ptag
        if tag & 0x80000000:
            break
        size = tag & 0x3FF
        dsize = 4 + (0 if size == 0x3FF else size)
        if off + dsize > len(blk):
            break
        crc = crc32(crc, raw)
        ptag = tag
        typ = (tag >> 20) & 0x7FF
        if typ & 0x780 == 0x500:
            stored = struct.unpack_from("<I", blk, off + 4)[0]
            if stored != crc:
                break
            cur.append((tag, b""))
            valid.extend(cur)
            cur = []
            ptag ^= (typ & 1) << 31
            off += dsize
            crc = 0xFFFFFFFF
            continue
        data = bytes(blk[off + 4:off + dsize])
        crc = crc32(crc, data)
        cur.append((tag, data))
        off += dsize
    return rev, valid


def entries(tags):
    # the live entries of a log: id -> {type class: (type, data)}, the tail
    ents = []
    tail = None
    for tag, data in tags:
        typ = (tag >> 20) & 0x7FF
        tid = (tag >> 10) & 0x3FF
        size = tag & 0x3FF
        if typ == 0x401:
            ents.insert(tid, {})
        elif typ == 0x4FF:
            del ents[tid]
        elif typ & 0x700 in (0x000, 0x200, 0x300) and tid != 0x3FF:
            while len(ents) <= tid:
                ents.append({})
            key = typ if typ & 0x100 else typ & 0x700
            if size == 0x3FF:
                ents[tid].pop(key, None)
            else:
                ents[tid][key] = (typ, data)
        elif typ & 0x700 == 0x600:
            tail = (typ & 1, struct.unpack("<II", data))
    return ents, tail


def fetch(dev, pair):
    bs = dev.bs
    blocks = [dev.data[b * bs:(b + 1) * bs] for b in pair]
    logs = [read_log(b) for b in blocks]
    order = [0, 1]
    if ((logs[1][0] - logs[0][0]) % 4294967296) < 2147483648 and logs[1][0] != logs[0][0]:
        order = [1, 0]
    for i in order:
        if logs[i][1]:
            return pair[i], logs[i][0], logs[i][1]
    raise ValueError("no valid commit")


def skip_read(dev, head, size):
    # a file's bytes along its skip list
    bs = dev.bs
    out = bytearray()
    b = bs - 8

    def index(off):
        i = off // b
        if i == 0:
            return 0, off
        i = (off - 4 * (bin(i - 1).count("1") + 2)) // b
        return i, off - b * i - 4 * bin(i).count("1")

    last, _ = index(size - 1) if size else (0, 0)
    blocks = {last: head}
    cur, blk = last, head
    while cur > 0:
        blk = struct.unpack_from("<I", dev.data, blk * bs)[0]
        cur -= 1
        blocks[cur] = blk
    for pos in range(size):
        i, o = index(pos)
        out.append(dev.data[blocks[i] * bs + o])
    return bytes(out)


def decode_tree(dev, pair=(0, 1), top="/"):
    # the tree as the format describes it: names, inline data and skip lists
    out = {}
    while True:
        _, _, tags = fetch(dev, pair)
        ents, tail = entries(tags)
        for e in ents:
            if 0 not in e or e[0][0] == 0x0FF:
                continue
            typ, name = e[0]
            name = top + name.decode()
            st, sd = e[0x200]
            if typ == 2:
                out[name + "/"] = None
                out.update(decode_tree(dev, struct.unpack("<II", sd), name + "/"))
            elif st == 0x201:
                out[name] = sd
            else:
                head, size = struct.unpack("<II", sd)
                out[name] = skip_read(dev, head, size)
        if tail is None or not tail[0]:
            return out
        pair = tail[1]


class LogWriter:
    # writes commits into one block of a hand-made image
    def __init__(self, rev, prog=16):
        self.buf = bytearray(struct.pack("<I", rev))
        self.ptag = 0xFFFFFFFF
        self.crc = crc32(0xFFFFFFFF, self.buf)
        self.prog = prog

    def tag(self, typ, tid, data=b"", size=None):
        size = len(data) if size is None else size
        t = (typ << 20) | (tid << 10) | size
        raw = struct.pack(">I", (t & 0x7FFFFFFF) ^ self.ptag)
        self.buf += raw + data
        self.crc = crc32(self.crc, raw + data)
        self.ptag = t & 0x7FFFFFFF

    def commit(self, invert_next=False):
        # one commit CRC; the next tag then decodes invalid over 0xFF bytes
        t = (0x500 << 20) | (0x3FF << 10) | 4
        raw = struct.pack(">I", t ^ self.ptag)
        self.crc = crc32(self.crc, raw)
        self.buf += raw + struct.pack("<I", self.crc)
        self.ptag = t
        self.crc = 0xFFFFFFFF


def superblock_record(version, bs, n):
    return struct.pack("<IIIIII", version, bs, n, 255, 0x7FFFFFFF, 1022)


def hand_image(bs, n, version=0x00020001, revs=(1, None), files=(), torn=None):
    # a volume of one pair at blocks 0 and 1; files go inline into the root
    dev = RamDev(bs, n)
    for bi, rev in enumerate(revs):
        if rev is None:
            continue
        w = LogWriter(rev)
        w.tag(0x401, 0)
        w.tag(0x0FF, 0, MAGIC)
        w.tag(0x201, 0, superblock_record(version, bs, n))
        w.commit()
        for i, (name, data) in enumerate(files):
            w.tag(0x401, i + 1)
            w.tag(0x001, i + 1, name)
            w.tag(0x201, i + 1, data)
            w.commit()
        blk = bytearray(w.buf)
        if torn is not None and bi == 0:
            blk = torn(blk)
        dev.data[bi * bs:bi * bs + len(blk)] = blk
    return dev
