# Classes derived from built-in types.

class MyList(list):
    def total(self):
        return sum(self)
ml = MyList([1, 2, 3])
ml.append(4)
print(len(ml), ml.total(), ml[0], ml[-1], 3 in ml, list(ml), ml + [5])
ml[0] = 10
print(ml.total(), isinstance(ml, list), isinstance(ml, MyList))
for x in ml:
    print("item", x)
ml += [7]
print(type(ml) is MyList, len(ml))

class Stack(list):
    def __init__(self, *items):
        super().__init__(items)
    def push(self, x):
        self.append(x)
    def peek(self):
        return self[-1]
s = Stack(1, 2)
s.push(3)
print(len(s), s.peek(), s.pop(), len(s))


class MyDict(dict):
    def get2(self, k):
        return self[k] * 2
md = MyDict(a=1, b=2)
md["c"] = 3
print(md.get2("c"), len(md), sorted(md.keys()), "a" in md, md.get("zz", "none"))

class Name(str):
    def shout(self):
        return self.upper() + "!"
n = Name("hey")
print(n.shout(), len(n), n + "x", n == "hey", isinstance(n, str))

class Meters(int):
    def describe(self):
        return str(self + 0) + " m"
m = Meters(5)
print(m + 1, m * 2, m.describe(), m == 5, m < 10, isinstance(m, int), int(m) + 0)

class AppError(Exception):
    pass
class CodeError(AppError):
    def __init__(self, msg, code):
        super().__init__(msg)
        self.code = code
try:
    raise AppError("plain")
except AppError as e:
    print("caught", type(e).__name__, e, e.args)
try:
    raise CodeError("bad thing", 42)
except AppError as e:
    print("caught", type(e).__name__, e, e.code, e.args)
try:
    raise CodeError("x", 1)
except Exception as e:
    print(isinstance(e, CodeError), isinstance(e, AppError), isinstance(e, Exception))

class Quiet(ValueError):
    def __str__(self):
        return "quiet: " + str(self.args[0])
try:
    raise Quiet("hush")
except ValueError as e:
    print(str(e))

def deep():
    raise AppError("from deep")
try:
    deep()
except AppError as e:
    print("deep", e)

# An exception class with its own __init__ that never calls the base.
class Own(Exception):
    def __init__(self, a, b):
        self.a = a
        self.b = b
try:
    raise Own(1, 2)
except Own as e:
    print(e.a, e.b, e.args)

# __new__ of a subclass of an immutable type makes the built-in part.
class Doubled(float):
    def __new__(cls, v):
        return super().__new__(cls, v * 2)
dv = Doubled(3)
print(dv + 0, isinstance(dv, float), type(dv) is Doubled)
class Up(str):
    def __new__(cls, s):
        return super().__new__(cls, s.upper())
print(Up("abc") + "!", len(Up("xy")))

# More built-in bases: dict, tuple, set, bytes, int; overriding their slots.
class MyDict2(dict):
    pass
md = MyDict2(a=1)
md["b"] = 2
print(sorted(md), sorted(md.items()), len(md), md == {"a": 1, "b": 2}, bool(MyDict2()))
class T(tuple):
    def first(self): return self[0]
t = T((1, 2))
print(t.first(), t + (3,), len(t), t == (1, 2), list(t))
a, b = t
print(a, b)
class MySet(set): pass
s = MySet([1, 2])
s.add(3)
print(sorted(s), 2 in s, len(s))
class L(list):
    def __iter__(self):
        return iter([0])
print(list(L([1,2])), len(L([1,2])))
class D2(dict):
    def __getitem__(self, k):
        return "over:" + k
print(D2(x=1)["x"])
class B(bytes): pass
print(B(b"ab") + b"c", len(B(b"xyz")))
class I(int): pass
print(I(3) + 1, 1 + I(3), I(7) // 2, -I(2), I(5) > 3, I(3) < I(5), hash(I(4)) == hash(4), str(I(9)), repr(I(9)))
print(sorted([I(3), I(1)]))
d = {I(1): "one"}
print(d[1])

# Buffers and streams through a built-in base.
class B(bytes): pass
class BA(bytearray): pass
print(bytes(memoryview(B(b"ab"))), bytearray(B(b"xy")), len(BA(b"abc")))
class NoBuf: pass
try:
    memoryview(NoBuf())
except TypeError:
    print("TypeError")
import io
class MyIO(io.StringIO):
    pass
f = MyIO()
f.write("hi")
print(f.getvalue())

# Keywords given to super().__init__ reach the built-in constructor.
class AttrDict(dict):
    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
    def __getattr__(self, k):
        return self[k]
ad = AttrDict({"z": 0}, x=1, y=2)
print(ad.x, ad.y, ad.z, sorted(ad))
