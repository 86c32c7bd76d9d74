# Small instances: method calls and attribute reads and writes, a counter
# object updated in place and short-lived value objects.
class Counter:
    def __init__(self):
        self.n = 0
        self.total = 0

    def add(self, v):
        self.n += 1
        self.total += v
        return self


class Vec:
    __slots__ = ("x", "y")

    def __init__(self, x, y):
        self.x = x
        self.y = y

    def scaled(self, k):
        return Vec(self.x * k, self.y * k)

    def length2(self):
        return self.x * self.x + self.y * self.y


class Node:
    def __init__(self, value, nxt):
        self.value = value
        self.next = nxt


def run(n):
    c = Counter()
    acc = 0
    head = None
    for i in range(n):
        v = Vec(i & 15, 3).scaled(2)
        c.add(v.length2())
        if i % 8 == 0:
            head = Node(i, head)
        v.x = c.n
        acc += v.x - v.y
    length = 0
    while head is not None:
        length += head.value & 1
        head = head.next
    return c.n, c.total, acc, length


for _ in range(3):
    result = run(250000)
print(result)
