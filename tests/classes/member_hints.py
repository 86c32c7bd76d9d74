# Attribute reads and stores on plain instances: many instances whose members
# sit at different slots for the same names, members deleted and added again,
# names shared with other dicts and globals, and what __dict__ holds.


class P:
    pass


def fill(obj, names, base):
    for i, n in enumerate(names):
        setattr(obj, n, base + i)


orders = (("a", "b", "c"), ("c", "b", "a"), ("b", "x", "a", "c", "y"), ("y",), ())
objs = []
for k, names in enumerate(orders * 3):
    o = P()
    fill(o, names, 10 * k)
    objs.append(o)

total = 0
for rnd in range(3):
    for o in objs:
        # Reads and stores by instruction alternate between instances whose
        # tables differ, so a remembered slot is often another map's.
        if hasattr(o, "a"):
            o.a = o.a + 1
            total += o.a
        if hasattr(o, "y"):
            o.y += rnd
            total += o.y
        o.last = rnd
print(total, [sorted(o.__dict__.items()) for o in objs[:5]])

q = P()
q.a = 1
q.b = 2
del q.a
try:
    q.a
except AttributeError as e:
    print("deleted:", e)
q.a = 3
q.b += q.a
print(q.a, q.b, sorted(q.__dict__))
for i in range(40):
    setattr(q, "m%d" % i, i)
q.a += 1
print(q.a, q.b, q.m0, q.m39, len(q.__dict__))

d = {"a": 100, "b": 200}
a = "global"
print(d["a"], q.a, a, d["b"], q.b)


class S:
    __slots__ = ("x", "y")

    def __init__(self, x):
        self.x = x


s = S(5)
s.y = s.x * 2
s.x = s.y + 1
print(s.x, s.y)
