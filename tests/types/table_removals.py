# Dicts and sets that keep a few keys while many come and go: removed slots
# are dropped by rebuilding the table, and every key is still found.
d, s = {}, set()
for i in range(30000):
    d["k%d" % i] = i
    s.add(("t", i))
    if i >= 700:
        del d["k%d" % (i - 700)]
        s.discard(("t", i - 700))
    if i % 5000 == 0:
        print(i, len(d), len(s), "k%d" % i in d, ("t", i - 700) in s, ("t", i - 699) in s or i < 700)
print(len(d), min(d.values()), max(d.values()), sum(d.values()), all(("t", v) in s for v in d.values()))
print(sorted(d)[:3], sorted(s)[-2:])

# Int keys, pops and popitem, and a table emptied and filled again.
m = {}
for i in range(20000):
    m[i * 13] = i
    if i % 3:
        m.pop((i - 1) * 13, None)
print(len(m), sum(m), m.get(13 * 19998), m.get(13 * 19997))
while len(m) > 10:
    m.popitem()
print(len(m))
m.clear()
for i in range(5000):
    m[str(i)] = i
    m.pop(str(i - 2), None)
print(len(m), sorted(m.items()))

# Symmetric difference toggles elements in and out.
t = set(range(100))
for i in range(50000):
    t ^= {i % 1000, (i * 7) % 1000}
print(len(t), sum(t))
