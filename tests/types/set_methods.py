# set and frozenset methods of the member tables and their operators
s = {3, 1, 2}
s.add(4); s.add(1); print(sorted(s), len(s), 2 in s, 9 in s, s.__contains__(3))
s.discard(9); s.discard(4); s.remove(3); print(sorted(s))
try:
    s.remove(9)
except KeyError as e:
    print("KeyError", repr(e.args[0]))
x = s.pop(); print(x in (1, 2), len(s))
s.clear(); print(s, len(s), bool(s))
try:
    s.pop()
except KeyError:
    print("KeyError pop")
a = {1, 2, 3, 4}
b = [3, 4, 5]
print(sorted(a.union(b)), sorted(a.intersection(b)), sorted(a.difference(b)), sorted(a.symmetric_difference(b)))
print(sorted(a | {9}), sorted(a & {2, 9}), sorted(a - {1}), sorted(a ^ {1, 9}), sorted(a.difference([1], [2])))
print(a.isdisjoint([7, 8]), a.isdisjoint(b), {1}.issubset([1, 2]), {1, 5}.issubset(a), a.issuperset([1, 2]), a.issuperset({9}))
print({1} < {1, 2}, {1, 2} < {1, 2}, {1, 2} <= {1, 2}, {1, 2} > {1}, {1} >= {1}, {1, 2} == {2, 1}, {1} != {2})
c = set(a); c.update([10], (11,)); print(sorted(c))
c.difference_update([10, 11]); print(sorted(c))
c.intersection_update([1, 2, 7]); print(sorted(c))
c.symmetric_difference_update([2, 3]); print(sorted(c))
c |= {5}; c &= {1, 3, 5, 8}; c -= {1}; c ^= {8}; print(sorted(c))
e = a.copy(); e.add(99); print(len(a), len(e))
print(sorted(a & a), sorted(a - a), sorted(a.difference(a)))
f = frozenset([1, 2, 3])
print(type(f & frozenset({2})).__name__, sorted(f & frozenset({2})), type(frozenset({1}) | {2}).__name__, sorted(f.union([5])))
print(sorted(f.difference([1])), sorted(f.symmetric_difference([1, 9])), f.isdisjoint([4]), f.issubset(range(5)), f.issuperset([1]))
print(type(f.copy()).__name__, {1, 2} == frozenset({1, 2}), frozenset({1}) < {1, 2})
g = f; g |= {7}; print(sorted(f), sorted(g), type(g).__name__)
print(hash(frozenset({1, 2})) == hash(frozenset({2, 1})), {frozenset({1}): "k"}[frozenset([1])], frozenset({1}) in {frozenset({1})})
for bad in (lambda: hash(set()), lambda: {set()}, lambda: {1} < [1], lambda: {1} | [1], lambda: f.add(1)):
    try:
        bad()
        print("no error")
    except (TypeError, AttributeError) as e:
        print(type(e).__name__)
print(set(), frozenset(), {1}, frozenset({1}), set("aa"), sorted(set(range(50)))[-1], set([1, 1, 1]))
print(sorted({1, True, 1.0, 2}), {(1, "a")}, len({"x", "x" + ""}))
big = set(range(1000))
for i in range(0, 1000, 3):
    big.discard(i)
print(len(big), sum(big), 999 in big, 998 in big)
