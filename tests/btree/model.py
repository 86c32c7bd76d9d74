# The B-tree against a dict model: random puts, gets, deletes and
# membership; ranges with INCL and DESC; deletes during an iteration; page
# sizes with overflow-sized items; duplicate keys as a multiset per key;
# reopening; the file checked page by page and in the other byte order.
import btree
import io
from _walker import check


class Rand:
    def __init__(self, seed):
        self.s = seed

    def next(self, n):
        self.s = (self.s * 1103515245 + 12345) % 2147483648
        return (self.s >> 4) % n


def model_items(m):
    out = []
    for k in sorted(m):
        for v in sorted(m[k]):
            out.append((k, v))
    return out


def db_items(db, dups):
    items = list(db.items())
    if dups:
        # Values of one key come in the engine's own order.
        grouped = {}
        for k, v in items:
            grouped.setdefault(k, []).append(v)
        keys = [k for k, _ in items]
        assert keys == sorted(keys), "keys out of order"
        return model_items(grouped)
    return items


def range_keys(m, start, end, flags):
    keys = sorted(m)
    desc = flags & btree.DESC
    if desc:
        keys = keys[::-1]
        if start is not None:
            # From the first key not less than start, going down.
            up = [k for k in sorted(m) if k >= start]
            if not up:
                return []
            keys = [k for k in keys if k <= up[0]]
    elif start is not None:
        keys = [k for k in keys if k >= start]
    out = []
    for k in keys:
        if end is not None:
            c = (k > end) - (k < end)
            if desc:
                c = -c
            if flags & btree.INCL:
                c -= 1
            if c >= 0:
                break
        out.append(k)
    return out


def run(psize, dups, nops, seed):
    r = Rand(seed)
    f = io.BytesIO()
    db = btree.open(f, pagesize=psize, flags=dups)
    m = {}
    threshold = (psize - 20) // 2 - 14
    bad = []

    def key():
        n = r.next(10)
        if n == 0:
            return bytes([65 + r.next(3)]) * (threshold + r.next(threshold))
        return bytes([97 + r.next(6)]) * r.next(4) + b"%d" % r.next(200)

    def value():
        n = r.next(12)
        if n == 0:
            return bytes([48 + r.next(10)]) * (threshold + r.next(2 * threshold))
        return b"v%d" % r.next(1000) * r.next(8)

    for i in range(nops):
        op = r.next(10)
        k = key()
        if op < 5:
            v = value()
            if db.put(k, v) != 0:
                bad.append(("put", i))
            if dups:
                m.setdefault(k, []).append(v)
            else:
                m[k] = [v]
        elif op < 7:
            got = db.get(k)
            want = None if k not in m else m[k][0] if not dups else None
            if not dups and got != want:
                bad.append(("get", i, k[:20]))
            if dups and (got is None) != (k not in m):
                bad.append(("get dup", i))
        elif op < 9:
            try:
                del db[k]
                ok = True
            except KeyError:
                ok = False
            if ok != (k in m):
                bad.append(("del", i, k[:20]))
            m.pop(k, None)
        else:
            if (k in db) != (k in m):
                bad.append(("in", i))
        if i % 97 == 0 and db_items(db, dups) != model_items(m):
            bad.append(("items", i))
    # Ranges.
    keys = sorted(m)
    for j in range(20):
        start = keys[r.next(len(keys))] if keys and r.next(3) else None
        end = keys[r.next(len(keys))] if keys and r.next(3) else None
        if r.next(4) == 0 and start is not None:
            start = start[:-1] + b"~"
        flags = r.next(4)
        got = list(db.keys(start, end, flags))
        if dups:
            got = sorted(set(got), reverse=bool(flags & btree.DESC))
        if got != range_keys(m, start, end, flags):
            bad.append(("range", start and start[:10], end and end[:10], flags))
    if list(db.values()) and list(db) != [k for k, _ in db_items(db, dups)]:
        bad.append(("plain iteration",))
    # Deleting during an iteration: the iteration still sees every key.
    seen = []
    for n, k in enumerate(db.keys()):
        if not seen or seen[-1] != k:
            seen.append(k)
        if n % 3 == 0 and k in m:
            del db[k]
            del m[k]
    if sorted(set(seen)) != seen or len(seen) < len(m):
        bad.append(("delete while iterating", len(seen), len(m)))
    if db_items(db, dups) != model_items(m):
        bad.append(("after deletes",))
    db.close()
    records, swapped = check(f.getvalue(), True)
    if sorted(records) != model_items(m):
        bad.append(("walker",))
    db = btree.open(f)
    if db_items(db, dups) != model_items(m):
        bad.append(("reopen",))
    db.close()
    # The same file in the other byte order reads the same, and stays in
    # that order when changed.
    g = io.BytesIO(swapped)
    db = btree.open(g)
    if db_items(db, dups) != model_items(m):
        bad.append(("swapped",))
    for j in range(30):
        db[b"sw%d" % j] = b"x" * (j * 7)
        if dups:
            m.setdefault(b"sw%d" % j, []).append(b"x" * (j * 7))
        else:
            m[b"sw%d" % j] = [b"x" * (j * 7)]
    db.close()
    data = g.getvalue()
    if data[:4] != b"\x00\x05\x31\x62":
        bad.append(("order kept",))
    records, _ = check(data)
    if sorted(records) != model_items(m):
        bad.append(("swapped walker",))
    print("page size", psize, "duplicates", dups, "records", len(model_items(m)), "problems", bad)


run(512, 0, 700, 1)
run(512, 1, 500, 2)
run(512, 1, 900, 11)
run(4096, 0, 500, 3)
run(4096, 1, 300, 4)
run(65536, 0, 120, 5)
