# Pure-Python task queue with the meld rules of the built-in one: push makes
# the new task the root only when its key is strictly earlier, a pop pairs
# the children from first to last and the second tree wins ties.
MASK = (1 << 62) - 1


def ticks_diff(a, b):
    d = (a - b) & MASK
    return d - (1 << 62) if d & (1 << 61) else d


def lt(a, b):
    return ticks_diff(a.ph_key, b.ph_key) < 0


def merge(a, b):
    if a is None:
        return b
    if b is None:
        return a
    if lt(a, b):
        a.children.append(b)
        b.parent = a
        return a
    b.children.insert(0, a)
    a.parent = b
    return b


def combine(nodes):
    for n in nodes:
        n.parent = None
    heap = None
    i = 0
    while i < len(nodes):
        if i + 1 == len(nodes):
            heap = merge(heap, nodes[i])
            break
        heap = merge(heap, merge(nodes[i], nodes[i + 1]))
        i += 2
    return heap


class Task:
    def __init__(self, coro, context=None):
        self.coro, self.data, self.state, self.ph_key = coro, None, True, 0
        self.children, self.parent = [], None


class TaskQueue:
    def __init__(self):
        self.heap = None

    def peek(self):
        return self.heap

    def push(self, t, key=0):
        t.data = None
        t.ph_key = key
        self.heap = merge(t, self.heap)

    def pop(self):
        t = self.heap
        if t is None:
            raise IndexError("empty heap")
        self.remove(t)
        return t

    def remove(self, t):
        if t is self.heap:
            kids, t.children = t.children, []
            self.heap = combine(kids)
            return
        p = t.parent
        if p is None:
            return
        kids, t.children = t.children, []
        t.parent = None
        i = p.children.index(t)
        sub = combine(kids)
        if sub is None:
            del p.children[i]
        else:
            p.children[i] = sub
            sub.parent = p
