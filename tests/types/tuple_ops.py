# tuple methods, operators, hashing and construction
t = (1, 2, 3, 2, "a")
print(t.count(2), t.count(9), t.index(2), t.index(2, 2), t.index("a", 0, 5))
try:
    t.index(9)
except ValueError:
    print("ValueError")
print(t + (4,), (1,) * 3, 2 * (0, 1), () * 5, 2 in t, 9 not in t, len(t), bool(()), bool((0,)))
print(tuple(), tuple([1, 2]), tuple("ab"), tuple(range(3)), (1,), (), ((),), ((1, 2), [3]))
try:
    (1,) + [2]
except TypeError:
    print("TypeError")
a = (1, 2); b = a; a += (3,); print(a, b)
print(hash((1, "a")) == hash((1, "a")), hash(()) == hash(()), {(1, 2): "x"}[(1, 2)], (1, (2, 3)) in {(1, (2, 3))})
try:
    hash((1, [2]))
except TypeError:
    print("TypeError unhashable")
x, *y = t; print(x, y)
