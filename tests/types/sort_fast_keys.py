# Sorting keys that compare without the operator dispatch (small ints, strs,
# tuples of them) next to those that need it: big ints, floats, non-ASCII
# text, subclasses with their own '<', and a tuple item whose comparison
# changes the list being sorted.
big = 2 ** 70
cases = [
    [5, -3, big, -big, 0, 2 ** 62, -(2 ** 62), 1.5, -0.5, big + 1],
    ["b", "a", "", "ab", "é", "z", "€", "aé", "\U0001f600", "A"],
    [(2, "b"), (1, "z"), (2, "a"), (1,), (), (2, "a", 0), (big, 1), (-big,), (1.5, "x")],
    [(1, (2, 3)), (1, (2, 2)), (0, (9,)), (1, (2,))],
    [2.5, -1e300, float("inf"), 1e-300, -float("inf"), 0.1, 3.0, -2.75, 1e16, 12345.5],
    [2.5, 1, 3, -1.5, 1e21, big, 2 ** 53 + 2, 2.0 ** 53, -7, 0.5],
    ["b" * 40, "b" * 39 + "a", "b" * 41, "ba", "b", "b\x00", "b\xff", "bé" * 20, "a" * 100],
]

def show(items):
    # Text as its UTF-8 bytes, so the output does not depend on how str
    # prints characters beyond ASCII.
    if items and isinstance(items[0], str):
        return [w.encode() for w in items]
    return items


for items in cases:
    print(show(sorted(items)), show(sorted(items, reverse=True)))
    print(show([k[0] for k in sorted([(v,) for v in items])]), sorted(range(len(items)), key=lambda i: items[i]))


class Rev(str):
    # A str that orders backwards: its own '<' must be used.
    def __lt__(self, other):
        return str(self) > str(other)


class RevT(tuple):
    def __lt__(self, other):
        return self[0] > other[0]


print(sorted([Rev(c) for c in "dbca"]), sorted([RevT((i,)) for i in (3, 1, 2)]))

# Equal text in different objects (built at run time and literal).
words = ["".join(["ab", "c"]), "abc", "ab" + "d", "abd"[:2]]
print(sorted(words), sorted(words, reverse=True))

# Incomparable items still raise.
for bad in ([1, "a"], [(1, "a"), (1, 2)], ["a", (1,)]):
    try:
        sorted(bad)
        print("sorted", bad)
    except TypeError:
        print("TypeError")


class Meddler:
    def __init__(self, target):
        self.target = target

    def __eq__(self, other):
        return False

    def __lt__(self, other):
        self.target.append(0)
        return True

    __gt__ = __lt__


data = []
data.extend([(1, Meddler(data)), (1, Meddler(data)), (0, 5)])
try:
    data.sort()
    print("no error")
except ValueError:
    print("ValueError")
