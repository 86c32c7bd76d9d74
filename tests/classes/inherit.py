# Single and multiple inheritance, lookup order, class and instance
# attributes, classes made by type().

class Base:
    kind = "base"
    def __init__(self, v):
        self.v = v
    def who(self):
        return "Base"
    def get(self):
        return self.v

class Child(Base):
    def who(self):
        return "Child"

class Grand(Child):
    kind = "grand"

g = Grand(5)
print(g.who(), g.get(), g.kind, Child(1).kind)

# C(A, B) with A derived from X: A's m wins, a name only in X and B comes from X.
class X:
    def only_xb(self):
        return "X"
class A(X):
    def m(self):
        return "A.m"
class B:
    def m(self):
        return "B.m"
    def only_xb(self):
        return "B"
    def only_b(self):
        return "B.only"
class C(A, B):
    pass
c = C()
print(c.m(), c.only_xb(), c.only_b())

# Instance attributes shadow class attributes; class attributes can change.
class Counter:
    count = 0
    def bump(self):
        Counter.count += 1
        self.count_seen = Counter.count
k1 = Counter()
k2 = Counter()
k1.bump()
k2.bump()
print(Counter.count, k1.count_seen, k2.count_seen, k1.count)
k1.count = 100
print(k1.count, k2.count, Counter.count)
del k1.count
print(k1.count)
Counter.extra = "added later"
print(k2.extra)
del Counter.extra
print(hasattr(k2, "extra"))

# Methods read through the class are plain functions.
print(Base.who(g), Child.who(g))

# type(name, bases, dict)
def method(self):
    return self.v * 2
T = type("T", (Base,), {"double": method, "tag": 7})
t = T(21)
print(T.__name__, t.double(), t.tag, t.who(), isinstance(t, Base))
E = type("E", (), {})
print(E.__bases__ == (object,), E.__name__)
print(Grand.__bases__ == (Child,), C.__bases__ == (A, B))
print(type(g) is Grand, type(Grand) is type, type(type) is type)

# __dict__ of a class and of an instance
print(sorted(k for k in Base.__dict__ if not k.startswith("__")))
print(sorted(t.__dict__.items()))
print("who" in Child.__dict__, "get" in Child.__dict__)

# __class__ and __name__
print(g.__class__.__name__, g.__class__ is Grand)

# Methods defined later in the class body see earlier ones through self.
class Chain:
    def a(self):
        return self.b() + 1
    def b(self):
        return 10
print(Chain().a())
