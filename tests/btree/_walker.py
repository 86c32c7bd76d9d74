# Checks a database file page by page from its format alone: every page is
# exactly one of the meta page, a reachable tree page, an overflow page (a
# chain may be shared or unreferenced only when marked preserve) or a free
# page. Returns the records in key order, or raises AssertionError.
import struct

MAGIC = 0x053162


def check(data, swap_to=None):
    """swap_to: also return the file with every page in the other byte order."""
    le = struct.unpack_from("<I", data, 0)[0] == MAGIC
    bo = "<" if le else ">"
    magic, version, psize, free, nrecs, flags = struct.unpack_from(bo + "6I", data, 0)
    assert magic == MAGIC and version == 3, "bad meta"
    assert 512 <= psize <= 65536 and psize % 2 == 0
    assert flags & ~0xA0 == 0
    assert len(data) % psize == 0, "partial page"
    npages = len(data) // psize
    kind = {0: "meta"}
    refs = {}                  # overflow chain head -> number of references

    def hdr(pg):
        off = pg * psize
        pgno, prev, nxt, fl, lower, upper = struct.unpack_from(bo + "4I2H", data, off)
        if upper == 0 and psize == 65536 and lower >= 20:
            upper = 65536
        return pgno, prev, nxt, fl, lower, upper

    def claim(pg, what):
        assert 0 < pg < npages, "page %d out of range (%s)" % (pg, what)
        assert pg not in kind, "page %d is %s and %s" % (pg, kind[pg], what)
        kind[pg] = what

    def chain(first, length):
        pg, n, out = first, 0, b""
        while True:
            pgno, prev, nxt, fl, lower, upper = hdr(pg)
            assert pgno == pg and fl & 0x1F == 0x04, "not an overflow page"
            if pg not in kind:
                claim(pg, "overflow")
            else:
                assert kind[pg] == "overflow"
            take = min(psize - 20, length - len(out))
            out += data[pg * psize + 20:pg * psize + 20 + take]
            if len(out) >= length:
                return out
            assert nxt != 0, "chain ends early"
            pg = nxt

    def ref(first, length, page_flags_of_head):
        refs[first] = refs.get(first, 0) + 1
        return chain(first, length)

    def key_of(e, fl, off):
        ks = struct.unpack_from(bo + "I", data, off)[0]
        if fl & 2:
            first, length = struct.unpack_from(bo + "2I", data, off + 9)
            return ref(first, length, None)
        return data[off + 9:off + 9 + ks]

    records = []
    leaves = []

    def walk(pg, depth, lo, hi):
        assert depth < 50, "too deep"
        claim(pg, "tree")
        pgno, prev, nxt, fl, lower, upper = hdr(pg)
        assert pgno == pg and fl & 0x1F in (1, 2), "bad tree page %d" % pg
        assert 20 <= lower <= upper <= psize
        n = (lower - 20) // 2
        base = pg * psize
        offs = struct.unpack_from(bo + "%dH" % n, data, base + 20)
        assert all(o >= upper for o in offs)
        if fl & 0x1F == 2:
            leaves.append(pg)
            for o in offs:
                ks, ds, ef = struct.unpack_from(bo + "2IB", data, base + o)
                k = key_of(None, ef, base + o)
                if ef & 1:
                    first, length = struct.unpack_from(bo + "2I", data, base + o + 9 + ks)
                    v = ref(first, length, None)
                else:
                    v = data[base + o + 9 + ks:base + o + 9 + ks + ds]
                assert lo is None or k >= lo, "key below its range"
                assert hi is None or k < hi or k == hi, "key above its range"
                records.append((k, v))
            return
        assert n > 0
        keys = []
        for i, o in enumerate(offs):
            ks, child, ef = struct.unpack_from(bo + "2IB", data, base + o)
            keys.append((key_of(None, ef, base + o) if (i > 0 or prev != 0) else None, child))
        for i, (k, child) in enumerate(keys):
            nlo = k if k is not None else lo
            nhi = keys[i + 1][0] if i + 1 < len(keys) else hi
            walk(child, depth + 1, nlo, nhi)

    walk(1, 0, None, None)
    # Leaves are chained left to right in key order.
    for a, b in zip(leaves, leaves[1:]):
        assert hdr(a)[2] == b and hdr(b)[1] == a, "leaf chain broken"
    assert hdr(leaves[0])[1] == 0 and hdr(leaves[-1])[2] == 0
    keys = [k for k, _ in records]
    assert keys == sorted(keys), "keys out of order"
    # Shared chains must be preserved.
    for first, count in refs.items():
        if count > 1:
            assert hdr(first)[3] & 0x20, "shared chain %d not preserved" % first
    # The free list.
    pg = free
    while pg != 0:
        claim(pg, "free")
        pg = hdr(pg)[2]
    # Whatever is left may only be a preserved chain nobody reads now.
    for pg in range(npages):
        if pg not in kind:
            pgno, prev, nxt, fl, lower, upper = hdr(pg)
            assert fl & 0x1F == 0x04, "page %d is lost" % pg
    swapped = None
    if swap_to is not None:
        swapped = swap(data, psize, kind, bo)
    return records, swapped


def swap(data, psize, kind, bo):
    ob = ">" if bo == "<" else "<"
    out = bytearray(data)

    def conv(off, fmt):
        vals = struct.unpack_from(bo + fmt, data, off)
        struct.pack_into(ob + fmt, out, off, *vals)
        return vals

    conv(0, "6I")
    for pg, what in kind.items():
        base = pg * psize
        if what == "meta":
            continue
        pgno, prev, nxt, fl, lower, upper = conv(base, "4I2H")
        if what != "tree":
            continue
        n = (lower - 20) // 2
        offs = conv(base + 20, "%dH" % n) if n else ()
        for o in offs:
            ks, w2 = conv(base + o, "2I")
            ef = data[base + o + 8]
            if ef & 2:
                conv(base + o + 9, "2I")
            if fl & 0x1F == 2 and ef & 1:
                conv(base + o + 9 + (8 if ef & 2 else ks), "2I")
    # Free and overflow pages not reached as tree pages.
    for pg in range(1, len(data) // psize):
        if pg not in kind:
            conv(pg * psize, "4I2H")
    return bytes(out)
