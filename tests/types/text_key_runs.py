# Dicts and sets of texts whose hashes lie close together ("w1", "w2", ...),
# small and big, and the keys that must meet them: the same text as an
# interned name or a new object, bytes, str subclasses, and objects of plain
# classes that compare and hash like a str or like an int. Every key is found
# by every object equal to it, before and after the tables grow.
def fresh(k):
    # A new object with the text of k.
    return "".join([k[:1], k[1:]])


def count_in(table, keys):
    return sum(1 for k in keys if fresh(k) in table)


# Patterned keys, in tables below and above 64 slots.
for n in (5, 40, 63, 64, 65, 300, 2000):
    keys = ["w%d" % i for i in range(n)]
    d = {}
    for k in keys:
        d[fresh(k)] = d.get(fresh(k), 0) + 1
    s = set(fresh(k) for k in keys)
    absent = ["w%d" % i for i in range(n, n + 50)] + ["x%d" % i for i in range(50)]
    print(n, len(d), len(s), count_in(d, keys), count_in(s, keys), count_in(d, absent), count_in(s, absent))
    for k in keys[::2]:
        del d[fresh(k)]
        s.discard(fresh(k))
    print(" removed", len(d), len(s), count_in(d, keys[1::2]), count_in(s, keys[::2]), sorted(d)[:3] == sorted(s)[:3])
    e = d.copy()
    e.update((fresh(k), 1) for k in keys[::2])
    print(" refilled", len(e), count_in(e, keys), e == dict.fromkeys(keys, 1) | d)
del d, s, e


# Interned names and new objects of the same texts, and bytes.
names = ["len", "print", "__init__", "append", "keys", "self", "range", "isinstance"]
made = [fresh(n) for n in names]
filler = ["f%d" % i for i in range(200)]
d = dict.fromkeys(filler + names, "name")
d.update((m, "made") for m in made)
s = set(filler) | set(made)
print(len(d), sorted(set(d[n] for n in names)), all(n in s for n in names), all(d[m] == "made" for m in made))
bs = set(k.encode() for k in filler)
bd = {k.encode(): i for i, k in enumerate(filler)}
print(len(bs), all(fresh(k).encode() in bs for k in filler), bd[b"f150"], b"g1" in bd)


class Sub(str):
    pass


class SubHash(str):
    # Hashes like the str it is, through a method of its own.
    def __hash__(self):
        return hash(str(self))

    def __eq__(self, other):
        return str(self) == other


d = dict.fromkeys(filler, 0)
d[Sub("w7")] = "sub"
d[SubHash("w8")] = "subhash"
s = set(filler) | {Sub("w9"), SubHash("w10")}
print(d[fresh("w7")], d[fresh("w8")], fresh("w9") in s, fresh("w10") in s, Sub("f3") in d, SubHash("f4") in s)
del d[fresh("w7")]
s.discard(fresh("w10"))
print("w7" in d, SubHash("w10") in s, len(d), len(s))


# Objects of a plain class that hash and compare like a str or an int.
from _like import Like

Text = Num = Like


for n in (10, 300):
    texts = ["w%d" % i for i in range(n)]
    d = dict.fromkeys(texts, "str")
    d[Text("t1")] = "obj"
    d[Text(texts[3])] = "obj again"
    s = set(texts) | {Text("t2")}
    s.add(Text(texts[4]))
    print(n, d[fresh("t1")], d[Text(texts[3])], d[texts[3]], fresh("t2") in s, len(s), Text(texts[5]) in s)
    # A str added after an equal object is that object's entry.
    d[fresh("t1")] = "str for obj"
    s.add(fresh("t2"))
    print(" ", d[Text("t1")], len(d), len(s))
    s ^= {fresh("t2"), Text("t3")}
    print(" ", "t2" in s, "t3" in s, Text("t3") in s, len(s))
    del d[Text("t1")]
    s.remove(fresh("t3"))
    print(" ", "t1" in d, "t3" in s, len(d), len(s), count_in(d, texts), count_in(s, texts))
    ints = {i: i for i in range(n * 3)}
    ints[Num(n * 5)] = "num"
    print(" ", ints[Num(7)], ints[n * 5], Num(n * 3 - 1) in ints, n * 3 in ints, len(ints))

# Tables that grow with both kinds of key in them.
d = {}
s = set()
for i in range(2000):
    d[Text("k%d" % i) if i % 3 == 0 else "k%d" % i] = i
    s.add(Num(i) if i % 5 == 0 else i)
    s.add(Text("k%d" % i) if i % 4 == 0 else fresh("k%d" % i))
print(len(d), len(s), sum(d[fresh("k%d" % i)] for i in range(2000)) == sum(range(2000)),
      all(i in s and fresh("k%d" % i) in s and Text("k%d" % i) in s for i in range(2000)))
