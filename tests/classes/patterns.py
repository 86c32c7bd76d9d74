# Common class patterns: decorators, classes made in functions, registries,
# template methods, context managers and generator __iter__.
def deco(cls):
    cls.tagged = True
    return cls
@deco
class A:
    items = []
    def add(self, x):
        self.items.append(x)
        return self
    def me(self):
        return __class__.__name__
a1, a2 = A(), A()
a1.add(1); a2.add(2)
print(A.tagged, A.items, a1.me())
def factory(n):
    class Local:
        k = n
        def get(self):
            return self.k + n
    return Local
L = factory(3)
print(L().get(), L.k, factory(4)().get())
class Acc:
    total = 0
    def __init__(self, *vals, **kw):
        self.vals = vals
        self.kw = kw
print(Acc(1, 2, x=3).vals, Acc(1, 2, x=3).kw)
class Chain:
    def set(self, **kw):
        for k, v in kw.items():
            setattr(self, k, v)
        return self
c = Chain().set(a=1, b=2)
print(c.a, c.b)
class Node:
    def __init__(self, v, nxt=None):
        self.v, self.nxt = v, nxt
    def __iter__(self):
        n = self
        while n:
            yield n.v
            n = n.nxt
print(list(Node(1, Node(2, Node(3)))))
class Base:
    def template(self):
        return "[" + self.hook() + "]"
    def hook(self):
        return "base"
class Impl(Base):
    def hook(self):
        return "impl"
print(Base().template(), Impl().template())
class Meta:
    registry = {}
    def __init__(self, name):
        Meta.registry[name] = self
        self.name = name
Meta("x"); Meta("y")
print(sorted(Meta.registry))
class Vec(tuple):
    def __add__(self, o):
        return Vec(a + b for a, b in zip(self, o))
print(Vec((1, 2)) + Vec((3, 4)))
class Ctx:
    def __enter__(self):
        print("enter")
        return self
    def __exit__(self, t, v, tb):
        print("exit", t is None)
        return False
with Ctx() as cx:
    print("body", isinstance(cx, Ctx))
try:
    with Ctx():
        raise ValueError("x")
except ValueError:
    print("propagated")
class Supp:
    def __enter__(self): return self
    def __exit__(self, *a): return True
with Supp():
    raise KeyError
print("suppressed")
