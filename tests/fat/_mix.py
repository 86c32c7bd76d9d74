# A random mix of file operations, against a model of the tree or a FAT
# volume. "gen SEED OPS" writes a seeded list of operations and prints what
# the model gives; "run OPS IMAGE" runs the list on a new FAT volume (and a
# second VfsFat over the same device), prints the same and saves the image.
import sys

NAMES = ["a", "B.txt", "Long Name Here.data", "café", "x.tar.gz", "MiXeD.TxT", "readme.txt", "dir one",
         "z" * 40, "ñandú.bin"]


class Rand:
    def __init__(self, seed):
        self.s = seed * 2654435761 % 4294967296 or 1

    def next(self, n):
        self.s = (self.s * 1103515245 + 12345) % 2147483648
        return (self.s >> 8) % n


def content(seed, n):
    return bytes((seed * 31 + i * 7 + (i >> 8)) & 255 for i in range(n))


def digest(data):
    h = 0
    for i, b in enumerate(data):
        h = (h * 131 + b + i) % 4294967291
    return h


def join(cwd, rel):
    return rel if rel.startswith("/") else (cwd.rstrip("/") + "/" + rel)


# ---------------------------------------------------------------------------
# The model: directories are dicts from the upper-case name to
# [shown name, dict or bytearray].

class Model:
    def __init__(self):
        self.root = {}
        self.cwd = "/"

    def _find(self, path):
        """(parent dict, key, entry or None); parent None when a middle part is missing."""
        parts = [p for p in path.split("/") if p]
        d = self.root
        for p in parts[:-1]:
            e = d.get(p.upper())
            if e is None or not isinstance(e[1], dict):
                return None, None, None
            d = e[1]
        if not parts:
            return None, None, None
        k = parts[-1].upper()
        return d, k, d.get(k)

    def write(self, path, data, mode, off=0):
        d, k, e = self._find(join(self.cwd, path))
        if d is None:
            return 2
        if e is None:
            if mode == "r+":
                return 2
            e = d[k] = [path.split("/")[-1], bytearray()]
        elif isinstance(e[1], dict):
            return 2 if mode == "r+" else 13
        if mode == "w":
            e[1] = bytearray()
        if mode == "a":
            off = len(e[1])
        buf = e[1]
        if off > len(buf):
            buf.extend(bytes(off - len(buf)))
        buf[off:off + len(data)] = data
        return 0

    def mkdir(self, path):
        d, k, e = self._find(join(self.cwd, path))
        if d is None:
            return 2
        if e is not None:
            return 17
        d[k] = [path.split("/")[-1], {}]
        return 0

    def is_cwd(self, path):
        full = join(self.cwd, path).upper().rstrip("/")
        return full == self.cwd.upper().rstrip("/")

    def remove(self, path, want_dir):
        d, k, e = self._find(join(self.cwd, path))
        if e is None:
            return 2
        is_dir = isinstance(e[1], dict)
        if is_dir != want_dir:
            return 20 if want_dir else 21
        if is_dir and (e[1] or self.is_cwd(path)):
            return 13
        del d[k]
        return 0

    def rename(self, old, new):
        od, ok, oe = self._find(join(self.cwd, old))
        if oe is None:
            return 2
        nd, nk, ne = self._find(join(self.cwd, new))
        if nd is None:
            return 2
        if isinstance(oe[1], dict):
            # Into its own subtree?
            src = join(self.cwd, old).upper().rstrip("/") + "/"
            if join(self.cwd, new).upper().startswith(src):
                return 22
        if ne is not None and ne is not oe:
            if isinstance(ne[1], dict):
                return 21
            del nd[nk]
        del od[ok]
        nd[nk] = [new.split("/")[-1], oe[1]]
        return 0

    def chdir(self, path):
        full = join(self.cwd, path)
        d, k, e = self._find(full)
        if full.strip("/") == "":
            self.cwd = "/"
            return 0
        if e is None or not isinstance(e[1], dict):
            return 2
        # The shown names of every part.
        parts, dd = [], self.root
        for p in [p for p in full.split("/") if p]:
            ent = dd[p.upper()]
            parts.append(ent[0])
            dd = ent[1]
        self.cwd = "/" + "/".join(parts)
        return 0

    def listing(self, d=None, prefix=""):
        d = self.root if d is None else d
        out = []
        for name, node in sorted(d.values(), key=lambda e: e[0]):
            p = prefix + "/" + name
            if isinstance(node, dict):
                out.append("%s/ d" % p)
                out += self.listing(node, p)
            else:
                out.append("%s %d %d" % (p, len(node), digest(node)))
        return out

    def paths(self, d=None, prefix=""):
        d = self.root if d is None else d
        out = []
        for name, node in d.values():
            p = prefix + "/" + name
            out.append((p, isinstance(node, dict)))
            if isinstance(node, dict):
                out += self.paths(node, p)
        return out


def gen(seed, ops_path):
    r = Rand(seed)
    m = Model()
    ops = []
    for step in range(250):
        existing = m.paths()
        dirs = ["/"] + [p for p, isd in existing if isd]

        def any_path(want_dir=None):
            pool = [p for p, isd in existing if want_dir is None or isd == want_dir]
            if pool and r.next(4) != 0:
                p = pool[r.next(len(pool))]
                return p.upper() if r.next(5) == 0 else p
            base = dirs[r.next(len(dirs))].rstrip("/")
            return base + "/" + NAMES[r.next(len(NAMES))]

        k = r.next(20)
        if k < 6:
            op = ["write", any_path(False), str(r.next(3000)), str(r.next(1000))]
        elif k < 8:
            op = ["append", any_path(False), str(r.next(2000)), str(r.next(1000))]
        elif k < 10:
            op = ["seekwrite", any_path(False), str(r.next(6000)), str(r.next(700)), str(r.next(1000))]
        elif k < 12:
            op = ["mkdir", any_path()]
        elif k < 14:
            op = ["remove", any_path()]
        elif k < 15:
            op = ["rmdir", any_path()]
        elif k < 18:
            op = ["rename", any_path(), any_path()]
        else:
            op = ["chdir", dirs[r.next(len(dirs))] if r.next(3) else ".."]
        ops.append(op)
    with open(ops_path, "w") as f:
        for op in ops:
            f.write("\t".join(op) + "\n")
    run_ops(ops, m)


def apply_model(m, op):
    kind = op[0]
    if kind in ("write", "append"):
        return m.write(op[1], content(int(op[3]), int(op[2])), "w" if kind == "write" else "a")
    if kind == "seekwrite":
        return m.write(op[1], content(int(op[4]), int(op[3])), "r+", int(op[2]))
    if kind == "mkdir":
        return m.mkdir(op[1])
    if kind in ("remove", "rmdir"):
        return m.remove(op[1], kind == "rmdir")
    if kind == "rename":
        return m.rename(op[1], op[2])
    if kind == "chdir":
        if op[1] == "..":
            parent = m.cwd.rsplit("/", 1)[0] or "/"
            m.cwd = parent
            return 0
        return m.chdir(op[1])


def apply_fat(fs, op):
    kind = op[0]
    try:
        if kind in ("write", "append", "seekwrite"):
            mode = {"write": "wb", "append": "ab", "seekwrite": "r+b"}[kind]
            with fs.open(op[1], mode) as f:
                if kind == "seekwrite":
                    f.seek(int(op[2]))
                    f.write(content(int(op[4]), int(op[3])))
                else:
                    f.write(content(int(op[3]), int(op[2])))
        elif kind == "mkdir":
            fs.mkdir(op[1])
        elif kind == "remove":
            fs.remove(op[1])
        elif kind == "rmdir":
            fs.rmdir(op[1])
        elif kind == "rename":
            fs.rename(op[1], op[2])
        elif kind == "chdir":
            fs.chdir(op[1])
        return 0
    except OSError as e:
        return e.args[0]


def fat_listing(fs, path=""):
    out = []
    for name, kind, _, size in sorted(fs.ilistdir(path or "/")):
        p = path + "/" + name
        if kind == 0x4000:
            out.append("%s/ d" % p)
            out += fat_listing(fs, p)
        else:
            with fs.open(p, "rb") as f:
                data = f.read()
            assert len(data) == size
            out.append("%s %d %d" % (p, size, digest(data)))
    return out


def run_ops(ops, target):
    for i, op in enumerate(ops):
        if isinstance(target, Model):
            res = apply_model(target, op)
            cwd = target.cwd
        else:
            res = apply_fat(target, op)
            cwd = target.getcwd()
        print(i, op[0], res, cwd)
    lines = target.listing() if isinstance(target, Model) else fat_listing(target)
    for line in lines:
        print(line)


def run(ops_path, img):
    import vfs
    from _fatdev import RAMBlockDev
    with open(ops_path) as f:
        ops = [line.rstrip("\n").split("\t") for line in f]
    dev = RAMBlockDev(512, 4096)
    vfs.VfsFat.mkfs(dev)
    fs = vfs.VfsFat(dev)
    run_ops(ops, fs)
    again = vfs.VfsFat(dev)
    assert fat_listing(again) == fat_listing(fs), "a second VfsFat sees another tree"
    with open(img, "wb") as f:
        f.write(dev.data)


if sys.argv[1] == "gen":
    gen(int(sys.argv[2]), sys.argv[3])
else:
    run(sys.argv[2], sys.argv[3])
