# sum over floats, small ints beside them, and everything that must go
# through the operators: big ints, ints too large for an exact double, a
# float subclass, a start value, signed zeros, infinities and NaN, and a
# float added to a value of another type. Each sum is compared with the same
# additions made one by one.
class F(float):
    def __add__(self, other):
        return F(float(self) + other + 100)

    __radd__ = __add__


def one_by_one(items, start=0):
    total = start
    for x in items:
        total = total + x
    return total


big = 2 ** 53 + 1
cases = [
    [],
    [0.1] * 10,
    [1, 0.5, 2, 0.25],
    [0.5, 1, 2, 3],
    [-0.0],
    [-0.0, -0.0],
    [1e308, 1e308, -1e308],
    [float("inf"), 1.0, float("-inf")],
    [0.5, big, 0.5],
    [big, 0.5],
    [0.5, 2 ** 70, 1.5],
    [1.5, True, False, 2.0],
    [F(2.0), 0.5],
    [0.1 * i for i in range(1000)],
]
for c in cases:
    r, e = sum(c), one_by_one(c)
    print(type(r).__name__, r == e or (r != r and e != e), repr(r) if len(repr(r)) < 10 else "")
print(repr(sum([0.5, 0.25], -0.0)), repr(sum([-0.0], -0.0)), repr(sum([], 1.5)))
print(sum((x / 7 for x in range(50)), 0.5) == one_by_one((x / 7 for x in range(50)), 0.5))
print(repr(sum([0.5, 1j, 2.0])))
for bad in ([0.5, "x"], [0.5, None]):
    try:
        sum(bad)
    except TypeError:
        print("TypeError")
f = 2.5
s = sum([f])
print(s == f, s is f, f)
