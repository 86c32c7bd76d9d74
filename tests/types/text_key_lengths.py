# Texts of every length around the sizes that the byte comparisons of
# lookups and equality take in one step or a few (1-3, 4-7, 8, 9-16, 17-32,
# more): texts that differ only in their first, middle or last byte, or in a
# non-ASCII character, are told apart, and a new object of an equal text finds
# its key at once and again (the slot it was last found in) in dicts, sets
# and by ==.
def fresh(t):
    # A new str object with the text of t (one that is not interned).
    return "".join(list(t))


def hash16(t):
    # The interpreter's 16-bit text hash (its low bits; 0 stands for 1).
    h = 5381
    for b in t.encode():
        h = ((h * 33) ^ b) & 0xFFFF
    return h or 1


def variants(t):
    # Texts of t's length that differ from it at its first, middle and last
    # bytes, two bytes changed so that the 16-bit hash stays the same where
    # such a pair exists (so that only the bytes can tell them apart), one
    # byte otherwise.
    out = []
    b = t.encode()
    for i in sorted({0, len(t) // 2, len(t) - 2}):
        if i < 0 or i + 1 >= len(t):
            continue
        h = 5381
        for c in b[:i]:
            h = (h * 33) ^ c
        want = ((((h * 33) ^ b[i]) * 33) ^ b[i + 1]) & 0xFFFF
        for a in range(33, 127):
            if a == b[i]:
                continue
            c = (((((h * 33) ^ a) * 33) & 0xFFFF) ^ want) & 0xFFFF
            if 33 <= c < 127:
                out.append(t[:i] + chr(a) + chr(c) + t[i + 2 :])
                break
    for i in sorted({0, len(t) // 2, len(t) - 1}):
        c = "b" if t[i] != "b" else "c"
        out.append(t[:i] + c + t[i + 1 :])
    return out


lengths = list(range(0, 41)) + [63, 64, 65, 200]
bad = []
same_hash = 0
for n in lengths:
    t = "".join("abcdefghij"[(i * 7) % 10] for i in range(n))
    d = {fresh(t): n}
    s = {fresh(t)}
    for _ in range(3):  # the second and later finds start at the slot last found
        if d.get(fresh(t)) != n or fresh(t) not in s or fresh(t) != t:
            bad.append(("equal", n))
    if n == 0:
        continue
    for v in variants(t):
        same_hash += hash16(v) == hash16(t)
        if v in d or fresh(v) in s or fresh(v) == t or d.get(fresh(v), "none") != "none":
            bad.append(("differs", n, v))
        d[fresh(v)] = -n
        if d[fresh(v)] != -n or d[fresh(t)] != n:
            bad.append(("both", n, v))
    u = t[: n // 2] + "\u00e9" + t[n // 2 + 1 :]
    if fresh(u) in d or d.get(fresh(u)) is not None or fresh(u) == t:
        bad.append(("non-ascii", n))
print(len(lengths), bad, same_hash)


# Keys of a subclass of str keep their own equality and hash, beside plain
# texts of every length.
class Folded(str):
    def __hash__(self):
        return hash(self.lower())

    def __eq__(self, other):
        return self.lower() == str(other).lower()


d = {}
for n in (3, 7, 8, 16, 31, 32, 33, 40):
    d["X" * n] = n
    d[Folded("y" * n)] = -n
print(sorted(d.values()), d.get(Folded("y" * 8)), d.get("X" * 16), d.get("y" * 16), d.get(Folded("Y" * 33)))

# Names (interned texts) looked up in a table of several hundred of them,
# and small ints, found again and again.
src = "\n".join("name_%d = %d" % (i, i) for i in range(400))
g = {}
exec(src, g)
print(sum(g["name_%d" % i] for i in range(400)), sum(g["name_%d" % i] for i in range(0, 400, 3)))
ints = {i: i * i for i in range(-50, 500)}
print(sum(ints[i] for i in range(-50, 500)), sum(ints.get(i, 0) for i in range(400, 600)))
