# super() bare and with two arguments, through several levels and bases.

class A:
    def __init__(self):
        self.trail = ["A"]
    def hello(self, x):
        return "A" + str(x)

class B(A):
    def __init__(self):
        super().__init__()
        self.trail.append("B")
    def hello(self, x):
        return "B" + super().hello(x + 1)

class C(B):
    def __init__(self):
        super(C, self).__init__()
        self.trail.append("C")
    def hello(self, x):
        return "C" + super(C, self).hello(x + 1)

c = C()
print(c.trail, c.hello(0))

# super() with arguments and keywords
class P:
    def __init__(self, a, b=2, *, c=3):
        self.vals = (a, b, c)
class Q(P):
    def __init__(self, *args, **kw):
        super().__init__(*args, **kw)
print(Q(1).vals, Q(1, 5).vals, Q(1, c=9).vals)

# A class without an explicit base: super().__init__() reaches object.
class Plain:
    def __init__(self):
        super().__init__()
        self.ok = True
print(Plain().ok)

# super() in multiple inheritance reaches the first base that has the name.
class Left:
    def name(self):
        return "Left"
class Right:
    def name(self):
        return "Right"
    def right_only(self):
        return "right_only"
class Both(Left, Right):
    def name(self):
        return "Both>" + super().name()
    def ro(self):
        return super().right_only()
print(Both().name(), Both().ro())

# super() inside a class method and in __new__
class Maker:
    @classmethod
    def make(cls):
        return cls.__name__
class SubMaker(Maker):
    @classmethod
    def make(cls):
        return "sub:" + super().make()
print(SubMaker.make())

class Single:
    def __new__(cls, v):
        obj = super().__new__(cls)
        obj.v = v
        return obj
s = Single(4)
print(type(s) is Single, s.v)

# A bound super method kept and called later
class Keep(A):
    def get(self):
        return super().hello
print(Keep().get()(7))

# super() reading an attribute that is not a method
class HasAttr:
    value = 42
class ReadsAttr(HasAttr):
    value = 1
    def base_value(self):
        return super().value
print(ReadsAttr().base_value())
