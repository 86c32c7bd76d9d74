# Sorting inputs of many shapes, and how many comparisons a sort takes on the
# shapes that defeat a simple pivot (a sorted list with an item appended, a
# list sorted in halves): at most a few n log n, never about n * n / 2.
import random
random.seed(3)
shapes = [
    ("random", lambda n: [random.randint(0, n // 3) for _ in range(n)]),
    ("sorted", lambda n: list(range(n))),
    ("reversed", lambda n: list(range(n, 0, -1))),
    ("sorted+small", lambda n: list(range(n)) + [0]),
    ("sorted+big", lambda n: [n] + list(range(n))),
    ("halves", lambda n: list(range(0, n, 2)) + list(range(1, n, 2))),
    ("organ", lambda n: list(range(n // 2)) + list(range(n // 2, 0, -1))),
    ("equal", lambda n: [7] * n),
    ("floats", lambda n: [random.random() for _ in range(n)]),
]
for name, make in shapes:
    for n in (0, 1, 2, 3, 7, 8, 9, 31, 100, 1000):
        l = make(n)
        for rev in (False, True):
            a = sorted(l, reverse=rev)
            b = l[:]
            b.sort(key=lambda x: -x, reverse=not rev)
            if a != sorted(l, reverse=rev) or sorted(a) != sorted(l) or \
                    any(a[i] > a[i + 1] if not rev else a[i] < a[i + 1] for i in range(len(a) - 1)) or \
                    [(-x if rev else x) for x in b] != [(-x if rev else x) for x in a]:
                print("wrong", name, n, rev)
    print(name, "ok")


class Counted:
    calls = 0

    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        Counted.calls += 1
        return self.v < other.v


n = 2000
bound = 6 * n * 11
for name, make in shapes:
    if name in ("random", "floats"):
        continue
    items = [Counted(v) for v in make(n)]
    Counted.calls = 0
    items.sort()
    ok = all(not (items[i + 1] < items[i]) for i in range(len(items) - 1))
    print(name, ok, Counted.calls < bound)
