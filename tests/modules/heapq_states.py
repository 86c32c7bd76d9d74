# heapq against python3: the list after every step, with equal keys whose
# tags show which duplicate went where; comparisons that raise or change the
# list.
import heapq


class K:
    budget = -1     # comparisons left before one raises; -1: never

    def __init__(self, k, tag):
        self.k, self.tag = k, tag

    def __lt__(self, other):
        if K.budget == 0:
            raise ValueError("stop")
        K.budget -= 1
        return self.k < other.k

    def __repr__(self):
        return "%d%s" % (self.k, self.tag)


def items(keys):
    return [K(k, chr(97 + i)) for i, k in enumerate(keys)]


CASES = [
    [],
    [1],
    [5, 3, 8, 1, 3, 9, 0, 3],
    [2, 2, 2, 2, 2, 2, 2],
    [9, 8, 7, 6, 5, 4, 3, 2, 1, 0],
    [1, 3, 1, 3, 1, 3, 2, 2, 0, 0, 4],
    [4, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4],
]

for keys in CASES:
    h = []
    for it in items(keys):
        heapq.heappush(h, it)
        print("push", h)
    while h:
        print("pop", heapq.heappop(h), h)
    h = items(keys)
    heapq.heapify(h)
    print("heapify", h)
    out = []
    while h:
        out.append(heapq.heappop(h))
    print("drain", out)

# Plain values, mixed with pushes between pops.
h = []
for i, x in enumerate([7, 1, 7, 3, 3, 0, 9, 1]):
    heapq.heappush(h, x)
    if i % 3 == 2:
        print(heapq.heappop(h), h)
print(h)

# A comparison that raises stops the operation with every item still there.
for budget in range(8):
    for op in ("heapify", "push", "pop"):
        h = items([9, 2, 7, 2, 5, 1, 2, 8])
        if op != "heapify":
            K.budget = -1
            heapq.heapify(h)
        K.budget = budget
        try:
            if op == "heapify":
                heapq.heapify(h)
            elif op == "push":
                heapq.heappush(h, K(0, "z"))
            else:
                heapq.heappop(h)
            print(op, budget, "done", h)
        except ValueError:
            print(op, budget, "stopped", h)
K.budget = -1


# An item whose comparison empties or grows the heap.
class Clear:
    def __init__(self, v, heap, grow=False):
        self.v, self.heap, self.grow = v, heap, grow

    def __lt__(self, other):
        if self.grow:
            self.heap.extend(range(50))
        else:
            self.heap.clear()
        return self.v < other.v


for grow in (False, True):
    for op in ("push", "pop", "heapify"):
        h = []
        h.extend(Clear(v, h, grow) for v in (5, 3, 4, 1))
        try:
            if op == "push":
                heapq.heappush(h, Clear(0, h, grow))
            elif op == "pop":
                heapq.heappop(h)
            else:
                heapq.heapify(h)
            print(op, "ok")
        except RuntimeError as e:
            print(op, grow, "RuntimeError", e)

for bad in ((), None, "abc"):
    for fn in (heapq.heapify, heapq.heappop, lambda x: heapq.heappush(x, 1)):
        try:
            fn(bad)
        except TypeError:
            print("TypeError")
try:
    heapq.heappop([])
except IndexError:
    print("IndexError")
