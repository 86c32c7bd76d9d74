# Random push/pop/remove sequences pop the tasks in the order of a
# pure-Python model of the queue's meld rules (the model runs under python3).
try:
    from _asyncio import Task, TaskQueue
except ImportError:
    Task = None
if Task is None or not hasattr(__import__("_asyncio"), "TaskQueue"):
    from _model import Task, TaskQueue

# A small deterministic generator, the same under both interpreters.
seed = 12345


def rnd(n):
    global seed
    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
    return (seed >> 8) % n


for round_ in range(40):
    q = TaskQueue()
    tasks = [Task(i) for i in range(24)]
    queued = []
    out = []
    wrap = round_ % 4 == 3
    for step in range(120):
        op = rnd(10)
        if op < 5:
            free = [t for t in tasks if t not in queued]
            if free:
                t = free[rnd(len(free))]
                key = rnd(8)
                if wrap:
                    key = ((1 << 62) - 4 + key) & ((1 << 62) - 1)
                q.push(t, key)
                queued.append(t)
        elif op < 8:
            if queued:
                t = q.pop()
                queued.remove(t)
                out.append(t.coro)
        else:
            if queued:
                t = queued[rnd(len(queued))]
                q.remove(t)
                queued.remove(t)
                out.append(-1 - t.coro)
    while q.peek() is not None:
        out.append(q.pop().coro)
    print(round_, out)

# Edge cases: order, ties with the root, wrap-around, an empty queue, an
# unqueued task removed.
q = TaskQueue()
a, b, c, d = Task("a"), Task("b"), Task("c"), Task("d")
for t, k in ((a, 30), (b, 10), (c, 20)):
    q.push(t, k)
print([q.pop().coro for _ in range(3)])
q.push(a, 5)
q.push(b, 5)
q.push(c, 5)
print([q.pop().coro for _ in range(3)])
q.push(a, (1 << 62) - 2)
q.push(b, 5)
print(q.peek().coro)
q.remove(d)
print(q.pop().coro, q.pop().coro, q.peek())
try:
    q.pop()
except IndexError:
    print("IndexError")
