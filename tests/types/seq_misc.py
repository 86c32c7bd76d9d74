# index bounds, repetition, ordering by sorted/min/max and mixed hashable keys
l = [1, 2, 3]
print(l.index(3, -1), l.index(1, -10), l.index(2, 0, -1), l.pop(-3), l, l.insert(1, 9), l)
print([0] * 3 + [1], [[0]] * 2, list(reversed([1, 2])), sorted([3, 1, 2], reverse=True), max([1, 5, 2]))
t = (1, 2, 3)
print(t.index(3, -1), t.count(1), t[-1:], t[:-1], t + (), () + t)
print(min([(2, "b"), (1, "z"), (1, "a")]), sorted([(1, "b"), (1, "a"), (0, "z")]), sorted(["b", "A", "a"]))
print(sorted([[2], [1, 5], [1]]), sorted("hello"), sorted((3.5, 1, 2.25)), sorted([True, False, 2]))
d = {}
d[(1, 2)] = 1; d[1.0] = 2; d[1] = 3; d["1"] = 4; d[None] = 5; d[frozenset()] = 6; d[b"k"] = 7
print(len(d), d[(1, 2)], d[1], d[True], d[None], d[frozenset()], d[b"k"], d["1"])
