# Method and attribute loads on instances of user classes: what an instance
# holds itself comes before its class, __getattr__ runs once and only for
# names nothing else has, and a missing name raises AttributeError.


class Base:
    kind = "base"

    def who(self):
        return "Base.who"

    @property
    def prop(self):
        return "prop of " + type(self).__name__


class Child(Base):
    def who(self):
        return "Child.who+" + super().who()


class Lazy:
    calls = 0

    def real(self):
        return "real"

    def __getattr__(self, name):
        Lazy.calls += 1
        if name.startswith("x_"):
            return lambda *a: (name, a)
        raise AttributeError(name)


class MyList(list):
    def total(self):
        return sum(self)


c = Child()
print(c.who(), c.kind, c.prop, c.__class__.__name__, Child.who(c))
c.who = lambda: "instance who"
print(c.who(), Base.who(c))
del c.who
print(c.who())
m = c.who
print(m(), m() == c.who())

z = Lazy()
print(z.real(), z.x_one(1, 2), z.x_two(), Lazy.calls)
for name in ("missing", "x_"):
    try:
        print(getattr(z, name)())
    except AttributeError as e:
        print("AttributeError", e)
print(Lazy.calls)

ml = MyList([1, 2, 3])
ml.append(4)
print(ml.total(), len(ml), ml.__class__.__name__, ml.pop(), ml)

for obj, name in ((c, "nothing"), (ml, "nothing")):
    try:
        getattr(obj, name)()
    except AttributeError as e:
        print(e)
try:
    c.nothing()
except AttributeError as e:
    print(e)
try:
    print(c.nothing)
except AttributeError as e:
    print(e)

# Members made under names built at run time shadow methods of the same name,
# in small instances and in ones with many members.
for count in (1, 12):
    o = Base()
    for i in range(count):
        setattr(o, "f%d" % i, i)
    setattr(o, "".join(["w", "h", "o"]), lambda: "shadowed with %d members" % count)
    print(o.who(), getattr(o, "f%d" % (count - 1)), o.kind)

# The same loads on a class without properties or descriptors: members of
# every kind, shadowing, and class members changed after the first loads.
class Plain:
    LIMIT = 3

    def who(self):
        return "Plain.who"

    @staticmethod
    def st(x):
        return ("st", x)

    @classmethod
    def cm(cls, x):
        return (cls.__name__, x)


class PlainChild(Plain):
    pass


for p in (Plain(), PlainChild()):
    print(p.who(), p.LIMIT, p.st(1), p.cm(2), p.__class__.__name__, sorted(p.__dict__))
    p.who = lambda: "own who"
    p.LIMIT = 4
    print(p.who(), p.LIMIT, sorted(p.__dict__))
    del p.who
    print(p.who())
q = PlainChild()
print(q.who())
PlainChild.who = lambda self: "PlainChild.who"
print(q.who(), Plain().who())
del PlainChild.who
print(q.who())
Plain.extra = lambda self, n: n * 2
print(q.extra(21))
try:
    q.nothing()
except AttributeError as e:
    print(e)
