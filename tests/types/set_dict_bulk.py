# set algebra over larger sets, removal and reuse of table slots, dict
# growth after deletions and copies that do not share
a = set(range(0, 40, 2)); b = set(range(0, 40, 3))
print(sorted(a | b), sorted(a & b), sorted(a - b), sorted(a ^ b))
print(a <= a | b, a & b <= a, (a - b).isdisjoint(b), a.issubset(a), a < a, a > a & b)
c = a.copy(); c -= b; c |= {100}; c ^= {100, 101}; c &= set(range(0, 200, 1)); print(sorted(c))
f = frozenset(a)
print(f == a, a == f, hash(f) == hash(frozenset(sorted(a, reverse=True))), len(f | b), len(f - b), type(f - b).__name__, type(f ^ b).__name__)
s = set()
for i in range(300):
    s.add(i)
for i in range(300):
    s.remove(i)
print(s, len(s))
for i in range(50):
    s.add(str(i))
print(len(s), "7" in s, 7 in s)
d = dict.fromkeys(range(300), 0)
for i in range(0, 300, 2):
    d.pop(i)
d.update({i: 1 for i in range(300, 310)})
print(len(d), sum(d.values()), min(d), max(d))
print({1: 2} == {1: 2.0}, {1: [1]} == {1: [1]}, {(1,): 0} == {(1,): 0}, {} != {1: 1})
x = {"a": 1}; y = x.copy(); y["a"] = 2; print(x["a"], y["a"])
print(dict(zip("abc", range(3))) == {"a": 0, "b": 1, "c": 2}, list(zip(*sorted({1: 2, 3: 4}.items()))))
