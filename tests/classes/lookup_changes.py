# Method and attribute lookups after the classes change under them: each
# lookup below first runs often enough to be remembered, then the class or a
# base changes and the next lookup must see the change.
import gc


class Base:
    def f(self):
        return "base f"


class Mid(Base):
    pass


class Leaf(Mid):
    pass


obj = Leaf()
calls = []
for _ in range(3):
    calls.append(obj.f())
# A method added to a class between the instance's class and the base that
# held it until now shadows the base's.
Mid.f = lambda self: "mid f"
calls.append(obj.f())
# Replaced in the base: the middle class still wins.
Base.f = lambda self: "new base f"
calls.append(obj.f())
# Removed from the middle class: the base's current method is found again.
del Mid.f
calls.append(obj.f())
print(calls)

# A name that was missing everywhere, then added to a base.
misses = []
for _ in range(3):
    try:
        obj.g()
    except AttributeError:
        misses.append("missing")
Base.g = lambda self: "g found"
misses.append(obj.g())
del Base.g
try:
    obj.g()
except AttributeError:
    misses.append("missing again")
print(misses)

# Construction looks up __init__ and __new__ through the class.
class P:
    def __init__(self):
        self.v = 1


made = [P().v for _ in range(3)]
P.__init__ = lambda self: setattr(self, "v", 2)
made.append(P().v)
print(made)

# Reading through the class: plain functions, static and class methods.
class Q:
    X = 1

    @staticmethod
    def s(k=3):
        return k * 2

    @classmethod
    def c(cls):
        return cls.__name__ + str(cls.X)


class R(Q):
    pass


seen = [(R.X, R.s(), R.c(), Q.c()) for _ in range(3)]
R.X = 2
seen.append((R.X, Q.X, R.s(), R.c()))
print(seen)

# Special methods found by the operators and by repr, in a class and its
# subclass.
class V:
    def __init__(self, n):
        self.n = n

    def __add__(self, other):
        return V(self.n + other.n)

    def __repr__(self):
        return "V(%d)" % self.n


class W(V):
    def __repr__(self):
        return "W(%d)" % self.n


v = V(1)
sums = [repr(v + v) for _ in range(3)]
V.__add__ = lambda self, other: V(self.n * 10 + other.n)
sums.append(repr(v + v))
w = W(2)
sums.append(repr(w + w))
W.__repr__ = lambda self: "W'%d" % self.n
sums.append(repr(w))
print(sums)

# A collection between lookups: classes made and dropped in a loop (a new
# class may reuse a dropped one's memory) each find their own methods.
names = []
for i in range(20):
    cls = type("T%d" % i, (), {"who": (lambda k: lambda self: k)(i)})
    names.append(cls().who())
    del cls
    gc.collect()
print(names)

# Subclasses of built-in types with methods of both kinds.
class L(list):
    def total(self):
        return sum(self)


lst = L([1, 2, 3])
res = [(lst.total(), len(lst), lst.index(2)) for _ in range(3)]
L.total = lambda self: -1
lst.append(4)
res.append((lst.total(), len(lst), lst.index(4)))
print(res)
