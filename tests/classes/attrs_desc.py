# Attribute hooks: __getattr__, __setattr__, __delattr__, descriptors,
# static and class methods.

class Dyn:
    def __init__(self):
        self.real = 1
    def __getattr__(self, name):
        if name.startswith("x"):
            return name.upper()
        raise AttributeError(name)
d = Dyn()
print(d.real, d.xyz, hasattr(d, "xa"), hasattr(d, "nope"), getattr(d, "nope", "default"))

class Logged:
    def __init__(self):
        self.log = []
    def __setattr__(self, name, value):
        if name != "log":
            self.log.append(name)
        object.__setattr__(self, name, value)
    def __delattr__(self, name):
        self.log.append("del " + name)
        object.__delattr__(self, name)
lg = Logged()
lg.a = 1
lg.b = 2
del lg.a
print(lg.log, lg.b, hasattr(lg, "a"))

class ViaSuper:
    def __setattr__(self, name, value):
        super().__setattr__(name, value * 2)
vs = ViaSuper()
vs.n = 21
print(vs.n)

# A data descriptor with __get__ and __set__, and a read-only one.
class Typed:
    def __init__(self, name):
        self.name = "_" + name
    def __get__(self, obj, owner):
        if obj is None:
            return self
        return getattr(obj, self.name, None)
    def __set__(self, obj, value):
        if not isinstance(value, int):
            raise TypeError("int required")
        setattr(obj, self.name, value)
class Const:
    def __get__(self, obj, owner):
        return 99
class Rec:
    size = Typed("size")
    k = Const()
r = Rec()
print(r.size)
r.size = 5
print(r.size, r._size, r.k)
try:
    r.size = "big"
except TypeError as e:
    print("TypeError", e)

# staticmethod and classmethod, decorated and wrapped by hand
class Tools:
    base = 10
    @staticmethod
    def twice(x):
        return 2 * x
    @classmethod
    def plus_base(cls, x):
        return cls.base + x
    def _hidden(x):
        return x + 1
    hidden = staticmethod(_hidden)
class MoreTools(Tools):
    base = 1000
print(Tools.twice(4), Tools().twice(5), Tools.plus_base(1), Tools().plus_base(2))
print(MoreTools.plus_base(1), MoreTools().plus_base(1), Tools.hidden(1), Tools().hidden(2))

# Functions stored on an instance are not bound.
class Holder:
    pass
h = Holder()
h.f = lambda: "no self"
print(h.f())

# Bound methods keep their instance.
class Greeter:
    def __init__(self, name):
        self.name = name
    def greet(self, other):
        return self.name + " greets " + other
m = Greeter("ann").greet
print(m("bob"))

# setattr / getattr / delattr on instances and classes
class Box:
    pass
bx = Box()
setattr(bx, "w", 3)
print(getattr(bx, "w"), bx.w)
delattr(bx, "w")
print(hasattr(bx, "w"))
setattr(Box, "shared", "yes")
print(bx.shared)

# Plain stores on a class that has accessors (and on its subclass) land in
# the instance next to what the property setter stores.
class WithProp:
    @property
    def p(self):
        return self._p * 2
    @p.setter
    def p(self, v):
        self._p = v
w = WithProp()
w.p = 4
w.q = 1
print(w.p, w.q, sorted(w.__dict__))
class SubProp(WithProp):
    pass
sp = SubProp()
sp.p = 5
sp.r = 2
print(sp.p, sp.r, sorted(sp.__dict__))
