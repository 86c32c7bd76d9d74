# the number of comparisons the sort makes on sorted, reversed, all-equal
# and organ-pipe input grows as n log n, not n squared
count = 0
class K:
    def __init__(self, v):
        self.v = v
    def __lt__(self, other):
        global count
        count += 1
        return self.v < other.v
n = 4000
bound = 40 * n * 12   # generous n log2 n bound; a quadratic sort needs ~n*n/2
for name, values in (("sorted", range(n)), ("reversed", range(n, 0, -1)), ("equal", [5] * n),
                     ("pipe", list(range(n // 2)) + list(range(n // 2, 0, -1))), ("two", [i % 2 for i in range(n)])):
    items = [K(v) for v in values]
    count = 0
    items.sort()
    ok = all(not (items[i + 1].v < items[i].v) for i in range(n - 1))
    print(name, ok, count < bound)
    count = 0
    items.sort(reverse=True)
    print(name, "reverse", all(not (items[i].v < items[i + 1].v) for i in range(n - 1)), count < bound)
