# Dict and set lookups with string keys made in different ways (literals,
# names, texts built at run time, texts that become names later) find the
# equal key whichever object holds the text, and never an unequal one.
def built(*parts):
    return "".join(parts)


keys = ["alpha", built("al", "pha"), built("be", "ta"), "beta", built("gam", "ma"), "x" * 40, built("x" * 20, "x" * 20)]
d = {}
for i, k in enumerate(keys):
    d[k] = d.get(k, 0) + i
s = set(keys)
print(sorted(d.items()), len(s))
probes = ["alpha", built("alp", "ha"), "delta", built("del", "ta"), built("x" * 39, "x"), "x" * 41, built("gamma")]
print([(p in d, p in s, d.get(p)) for p in probes])


class Late:
    pass


# A text made before any name has it, then made a name by an attribute.
early = built("late", "_name")
table = {early: 1}
setattr(Late, "late_name", 2)
print(table.get("late_name"), table.get(built("late_", "name")), "late_name" in {early}, Late.late_name)
counts = {}
for w in ("the quick brown fox jumps over the lazy dog the end " * 30).split():
    counts[w] = counts.get(w, 0) + 1
print(sorted(counts.items()))


# A str subclass keeps its own hash in maps (the stored-hash shortcut is for
# plain strings only); small and big int keys still meet their equal floats.
class Folded(str):
    def __hash__(self):
        return hash(self.lower())

    def __eq__(self, other):
        return self.lower() == str(other).lower()


fd = {Folded("Key"): 1, 2 ** 70: "big", 7: "small"}
print(fd.get(Folded("KEY")), fd.get("key"), fd.get(2.0 ** 70), fd.get(7.0), fd.get(-7), Folded("kEy") in set(fd))
# A plain str meets the subclass's element of a set through its __eq__.
fs = {Folded("KEY"), built("ot", "her")}
print(built("k", "ey") in fs, "key" in fs, built("oth", "er") in fs, built("keys") in fs)


# Texts whose short hashes collide (the hash below is the one string keys
# carry) are told apart by their bytes, in dicts and sets alike.
def hash16(t):
    h = 5381
    for b in t.encode():
        h = ((h * 33) ^ b) & 0xFFFFFFFFFFFFFFFF
    return (h & 0xFFFF) or 1


pair = (built("ab", "vg"), built("bp", "aa"))
print(hash16(pair[0]) == hash16(pair[1]))
cd = {pair[0]: 0}
cs = {pair[0]}
print(cd.get(built(pair[1])), built(pair[0]) in cd, built(pair[1]) in cs, built(pair[0]) in cs)
cd[built(pair[1])] = 1
cs.add(built(pair[1]))
print(len(cd), len(cs), cd[built(pair[0])], cd[built(pair[1])])


# Tuple keys whose items are strings made in different ways, ints, and items
# of other kinds that still meet their equals (1.0 and True for 1, a folding
# str subclass, a text that is also a name).
tk = {(built("ab", "c"), 1): "a", ("name", 2): "b", (Folded("Up"), 3): "c", ("x", 4, built("y")): "d"}
ts = set(tk)
tprobes = [("abc", 1), (built("a", "bc"), 1.0), ("abc", True), ("abc", 2), (built("na", "me"), 2), ("name", 2),
           (Folded("uP"), 3), (built("u", "p"), 3), ("x", 4, "y"), ("x", 4), ("x", 4, "y", 5), (1, "abc"), (pair[0], 1)]
print([(tk.get(p), p in ts) for p in tprobes])
seen_pairs = set()
for r in range(3):
    for w in "one two one three two".split():
        seen_pairs.add((w, r % 2))
print(sorted(seen_pairs))


# The same in a small table looked up again and again with new objects of
# both texts, with the stored one removed and put back between rounds (slots
# left removed, slots remembered from an earlier lookup of the other text).
small = {pair[0]: "first", "pad": 0}
found = []
for r in range(60):
    found.append((small.get(built(pair[0])), small.get(built(pair[1])), built(pair[1]) in small))
    if r % 3 == 0:
        del small[built(pair[0])]
        found.append(small.get(built(pair[0])))
        small[built(pair[0])] = r
    small[built("pa", "d")] = small[built("p", "ad")] + 1
print(found[:8], found[-4:], sorted(small.items()))

# Two tables of different sizes counting the same texts in turn: the slot
# one remembers for a text is only a guess in the other.
big, tiny = {}, {}
words = [built("w", str(i % 37)) for i in range(400)]
for i, w in enumerate(words):
    big[w] = big.get(w, 0) + 1
    if i % 5 == 0:
        tiny[built(w)] = tiny.get(built(w), 0) + 1
        if len(tiny) > 3:
            del tiny[min(tiny)]
print(sorted(big.items())[:5], len(big), sorted(tiny.items()), big.get(built("w", "36")), tiny.get("w36"))


# Tables of more than 256 slots, whose slot hints keep only the low bits of
# a slot: texts counted and looked up with new objects of each text while the
# table grows, loses keys and takes them back, and beside an ordered table
# and a second table of another size counting the same texts.
from collections import OrderedDict

texts = [built("k", str(i * 7919 % 5003)) for i in range(3000)] + [built(pair[0]), built(pair[1])]
wide, other, ordered = {}, {}, OrderedDict()
for r in range(3):
    for i, t in enumerate(texts):
        w = built(t)
        wide[w] = wide.get(w, 0) + 1
        if i % 3 == 0:
            other[built(t)] = other.get(built(t), 0) + i
        if r == 0:
            ordered[built(t)] = i
    for t in texts[r::97]:
        del wide[built(t)]
    for t in texts[r::194]:
        wide[built(t)] = -r
misses = [built("k", str(5003 + i)) for i in range(50)]
print(len(wide), len(other), sum(wide.values()), sum(other.values()))
print([wide.get(built(t)) for t in texts[:6] + texts[-6:]], [wide.get(m) for m in misses].count(None))
print([(built(t) in wide, built(t) in other, ordered.get(built(t))) for t in texts[1000:3002:250]])
print(list(ordered)[:3], list(ordered)[-3:], ordered[built(texts[2999])], len(ordered))


# Big tables (past slot 255) with names, small ints and texts made at run
# time, looked up again after growth, removals and lookups in other maps
# that leave their slots as hints: every lookup finds the equal key or none.
names = ("append extend insert remove pop clear index count sort reverse copy keys values items get update "
         "setdefault popitem split join strip lower upper find replace format startswith endswith").split()
names += ["append", "keys", "__init__", "__class__", "__name__", "Late", "late_name", "real", "imag"]
big = {}
for i in range(1200):
    big[built("w", str(i))] = i
    big[i - 600] = -i
for n in names:
    big[n] = n
small = {0: "z", built("w", "5"): "five", "count": "c"}
for i in range(0, 1200, 7):
    del big[built("w", str(i))]
    del big[i - 600]
hits = 0
for r in range(2):
    for i in range(1200):
        k = built("w", str(i))
        v = big.get(k)
        hits += (v == i) + (small.get(k) == "five") * 1000
        hits += (big.get(i - 600) == -i) + (i - 600 in small) * 100000
        assert (v is None) == (i % 7 == 0), k
print(hits, all(big[n] == n for n in names), small.get(built("co", "unt")), len(big))



# Counting with a lookup that misses and then a store of the same new text,
# in tables that fill up, with deletes, other stores and stores to another
# map between the lookup and the store, and a stored key whose comparison
# runs code.
class Other:
    def __hash__(self):
        return hash("w3")

    def __eq__(self, other):
        return False


counts = {}
side = {}
other = Other()
counts[other] = -1
for r in range(3):
    for i in range(600):
        w = built("w", str((i * 7 + r) % 250))
        n = counts.get(w, 0)
        if i % 5 == 0:
            old = built("w", str((i * 3) % 250))
            if old in counts:
                del counts[old]
        elif i % 5 == 1:
            counts[built("x", str(i % 40))] = i
        elif i % 5 == 2:
            side[w] = side.get(w, 0) + 1
        counts[w] = n + 1
items = sorted((k, v) for k, v in counts.items() if k is not other)
print(len(counts), items[:5], items[-5:], sum(v for k, v in items), counts[other], len(side))
print(all(counts[k] == v for k, v in items), len(set(k for k, v in items)) == len(items))

# Texts made by + and * (whose hashes are worked out only when first needed)
# as keys of small and big tables, stored before or after hash() is asked
# for, and found by equal texts made by join, slicing or a literal.
for n in (5, 200):
    plus = []
    for i in range(n):
        t = ""
        for c in "k%d" % i:
            t += c
        plus.append(t)
    d = {}
    s = set()
    for i, t in enumerate(plus):
        if i % 3 == 0:
            hash(t)
        d[t] = i
        s.add(t)
    joined = [built("k", str(i)) for i in range(n)]
    print(n, all(d[j] == i for i, j in enumerate(joined)), all(j in s for j in joined),
          all(hash(p) == hash(j) for p, j in zip(plus, joined)))
    e = {j: i for i, j in enumerate(joined)}
    print(all(e[p] == i for i, p in enumerate(plus)), len(set(plus) | set(joined)), len(s ^ set(joined)))
rep = "ab" * 3
print({rep: 1}.get("ababab"), "ababab" in {"x" + "ababab"[1:]: 0, rep: 1}, hash(rep) == hash("ababab"), rep == "ab" * 3)
b = b"x" * 5 + b"y"
print({b: 1}.get(b"xxxxxy"), hash(b) == hash(b"xxxxxy"))

# Long texts (too long to be interned) made by join, case mapping,
# replace, slicing, encoding and bytes(): as keys found by equal texts made
# otherwise, whether or not hash() was asked for first.
base = "ab" * 200
longs = ["-".join([base, str(i)]) for i in range(100)]
d = {}
for i, t in enumerate(longs):
    if i % 2:
        hash(t)
    d[t] = i
print(all(d[base + "-" + str(i)] == i for i in range(100)))
print(all(d[("AB" * 200 + "-" + str(i)).lower()] == i for i in range(100)))
print(all(d[("x" + base + "-" + str(i))[1:]] == i for i in range(100)))
print(all(d[(base.replace("b", "c") + "-" + str(i)).replace("c", "b")] == i for i in range(100)))
print(hash(base.upper()) == hash("AB" * 200), base.upper() in {"AB" * 200}, len({base, "ab" * 200, base.upper().lower()}))
bl = {t.encode(): i for i, t in enumerate(longs)}
print(all(bl[bytes(t, "utf-8")] == i for i, t in enumerate(longs)), bytes(300) in {b"\x00" * 300: 1})

# Long texts made by +, * and join in memory that held other texts just
# before: every byte is the new text's own.
import gc
junk = ["Z" * (100 + 37 * i) for i in range(200)]
del junk
gc.collect()
made = []
for i in range(50):
    a = "ab" * (60 + i) + "c" * i
    made.append(a + "-" + str(i) * 40)
    made.append(("xy" + str(i)) * (30 + i))
    made.append("|".join(["q" * (i + 1)] * 20))
    made.append(b"\x01" * (130 + i) + bytes(range(i)))
print(sum(m.count("Z") for m in made if isinstance(m, str)), sum(len(m) for m in made))
print(all(m == m[:] and m[-1:] in "0123456789yq" for m in made[:-1:4]), made[3][:3], hash(made[2]) == hash("|".join(["q"] * 20)))
