# slow
# A cut at every program and erase of a workload through VfsLfs2 and
# VfsLfs1: a new
# object over the bytes mounts and shows a committed state; the same object
# goes on once the device works again.
import vfs
from _lfsdev import RamDev, Cut, tree


def workload(fs, run):
    m = dict(run["committed"])

    def step(change, *intermediate):
        nxt = dict(m)
        change(nxt)
        run["allowed"] = [dict(run["committed"]), nxt] + [dict(m, **x) for x in intermediate]
        return nxt

    def done(nxt):
        m.clear()
        m.update(nxt)
        run["committed"] = dict(m)
        run["allowed"] = [dict(m)]

    def write(p, data):
        nxt = step(lambda t: t.__setitem__(p, data), {} if p in m else {p: b""})
        with fs.open(p, "wb") as f:
            f.write(data)
        done(nxt)

    nxt = step(lambda t: t.__setitem__("/a/", None))
    fs.mkdir("/a")
    done(nxt)
    write("/a/small", b"tiny")
    write("/a/big", bytes(range(256)) * 6)
    nxt = step(lambda t: t.__setitem__("/log", b""))
    f = fs.open("/log", "ab")
    done(nxt)
    for i in range(4):
        piece = bytes([48 + i]) * 70
        nxt = step(lambda t: t.__setitem__("/log", m["/log"] + piece))
        f.write(piece)
        f.flush()
        done(nxt)
    f.close()

    def ren(t):
        t["/small2"] = t.pop("/a/small")
    nxt = step(ren)
    fs.rename("/a/small", "/small2")
    done(nxt)
    for i in range(40):
        write("/a/r%d" % (i % 4), bytes([65 + i]) * (20 + 7 * i))
    nxt = step(lambda t: t.pop("/a/big"))
    fs.remove("/a/big")
    done(nxt)


def fresh(kind):
    dev = RamDev(256, 40)
    kind.mkfs(dev)
    return dev


for kind in (vfs.VfsLfs2, vfs.VfsLfs1):
    base = fresh(kind)
    counter = RamDev(base.bs, base.n, base.data)
    counter.cut = 1 << 30
    run = {"committed": {}, "allowed": [{}]}
    workload(kind(counter), run)
    total = counter.ops
    print(kind.__name__, "workload runs to its end", tree(kind(counter)) == run["committed"])

    bad = []
    for n in range(total):
        dev = RamDev(base.bs, base.n, base.data)
        dev.cut = n
        run = {"committed": {}, "allowed": [{}]}
        fs = kind(dev)
        try:
            workload(fs, run)
            bad.append((n, "no cut"))
            continue
        except Cut:
            pass
        dev.dead = False
        dev.cut = -1
        seen = tree(kind(dev))
        if seen not in run["allowed"]:
            bad.append((n, "new object", sorted(seen)))
        same = tree(fs)
        if same not in run["allowed"]:
            bad.append((n, "same object", sorted(same)))
        # the same object goes on, and a new one sees its change
        with fs.open("/after", "wb") as f:
            f.write(b"x")
        same["/after"] = b"x"
        if tree(kind(dev)) != same:
            bad.append((n, "after"))
    print("cuts", total > 200, "bad", bad)
