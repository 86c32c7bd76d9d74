# Instances start with the member-table size the last instance of their
# class ended its __init__ with: every instance still holds exactly its own
# attributes, however many the one before it had.
class Bag:
    def __init__(self, n):
        for i in range(n):
            setattr(self, "a%d" % i, i)


bags = [Bag(n) for n in (0, 9, 1, 40, 3, 0, 70, 2)]
for b in bags:
    print(b.__dict__ == {"a%d" % i: i for i in range(len(b.__dict__))}, len(b.__dict__), hasattr(b, "a1"))
late = Bag(2)
late.extra = "x"
del late.a0
print(sorted(late.__dict__), sorted(Bag(2).__dict__))


class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y


class Point3(Point):
    def __init__(self, x, y, z):
        super().__init__(x, y)
        self.z = z


pts = [Point3(i, i + 1, i + 2) if i % 2 else Point(i, -i) for i in range(1000)]
print(sum(p.x + p.y for p in pts), sum(p.z for p in pts if isinstance(p, Point3)), sorted(pts[1].__dict__), sorted(pts[2].__dict__))

# Attributes stored into instances leave the remembered built-in names
# valid, and a global that shadows a built-in is still seen at once.
class Obj:
    pass


def use():
    o = Obj()
    o.len = 5
    o.abs = 6
    return len("abc"), abs(-3), o.len + o.abs


print(use())
len = lambda s: 99
print(use())
del len
abs = lambda v: "mine"
print(use())
del abs
print(use())
