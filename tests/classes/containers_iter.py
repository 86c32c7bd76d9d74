# Container and iteration protocols on user classes.

class Grid:
    def __init__(self):
        self.cells = {}
    def __getitem__(self, key):
        return self.cells.get(key, 0)
    def __setitem__(self, key, value):
        self.cells[key] = value
    def __delitem__(self, key):
        del self.cells[key]
    def __len__(self):
        return len(self.cells)
    def __contains__(self, key):
        return key in self.cells

g = Grid()
g[1, 2] = 5
g["a"] = 7
print(g[1, 2], g["a"], g["zzz"], len(g), (1, 2) in g, "b" in g, "b" not in g)
del g["a"]
print(len(g), "a" in g)
try:
    del g["a"]
except KeyError:
    print("KeyError")

# __contains__ returning a non-bool is turned into True/False.
class Odd:
    def __contains__(self, x):
        return x % 2
print(3 in Odd(), 4 in Odd())

# Slices arrive as slice objects.
class Sl:
    def __getitem__(self, k):
        return (k.start, k.stop, k.step)
print(Sl()[1:5], Sl()[::2])

# __iter__ returning a user iterator with __next__
class Countdown:
    def __init__(self, n):
        self.n = n
    def __iter__(self):
        return self
    def __next__(self):
        if self.n <= 0:
            raise StopIteration
        self.n -= 1
        return self.n + 1
print(list(Countdown(4)))
for i in Countdown(2):
    print("tick", i)
print(sum(Countdown(10)), [x * x for x in Countdown(3)])
a, b, c = Countdown(3)
print(a, b, c)

# __iter__ as a generator
class Bag:
    def __init__(self, *items):
        self.items = items
    def __iter__(self):
        for it in self.items:
            yield it
print(list(Bag(1, 2, 3)), tuple(Bag("x")), 2 in Bag(1, 2), 5 in Bag(1, 2))

# __iter__ returning a built-in iterator
class Wrap:
    def __init__(self, data):
        self.data = data
    def __iter__(self):
        return iter(self.data)
print(list(Wrap([4, 5])), sorted(Wrap({3, 1, 2})), max(Wrap([7, 9, 8])))

# next() on a user iterator
it = Countdown(1)
print(next(it))
try:
    next(it)
except StopIteration:
    print("done")
