# sum, min and max over small ints: sums that leave the small-int range
# (both signs) go on as big ints, big and small ints mix, bools and floats
# come in between, and int subclasses keep their own operators.
big = 1 << 61
print(sum([big, big, big, big]), sum([-big, -big, -big, -big, -1]), sum([big] * 8, -big * 3))
print(sum(range(100000)), sum([2**62 - 1, 1]), sum([2**62 - 1, 1, -1]), sum([1 << 64, 1, 2]))
print(sum([1, True, 2.5, 3]), sum([True, True, 1]), sum([], 7), sum((x for x in range(10)), 2**70))


class Loud(int):
    def __add__(self, other):
        return Loud(int(self) + int(other) + 100)

    __radd__ = __add__

    def __lt__(self, other):
        return int(self) > int(other)

    def __gt__(self, other):
        return int(self) < int(other)


print(sum([1, Loud(2), 3]), sum([Loud(1)], 0), type(sum([Loud(1), 2])).__name__)
vals = [5, -3, 2**63, -(2**63), 0, 7, 7, -3]
print(min(vals), max(vals), min(vals[:2]), max(4, 9, 2), min(3, -(2**62)), max(-(2**62), 3))
print(min([Loud(1), Loud(5)]), max([Loud(1), Loud(5)]), max([2, 1.5, 3, 2.9]), min([True, 0, -1.0]))
pairs = [(3, "a"), (1, "b"), (3, "c"), (1, "d")]
print(max(pairs, key=lambda p: p[0]), min(pairs, key=lambda p: p[0]), max(range(10), key=lambda x: x % 4))
