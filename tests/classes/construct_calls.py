# Calling a class: __init__ with every count of positional and keyword
# arguments (a few fit a small block, more go the general way), defaults
# and star arguments, errors from __init__ and from the call, __new__,
# built-in bases, classes reached as attributes, and deep recursion.
class A0:
    def __init__(self):
        self.v = ()


class A4:
    def __init__(self, a, b=2, *rest, c=3, **kw):
        self.v = (a, b, rest, c, sorted(kw.items()))


class A6:
    def __init__(self, a, b, c, d, e, f):
        self.v = (a, b, c, d, e, f)


print(A0().v)
for args in [(1,), (1, 2), (1, 2, 3), (1, 2, 3, 4), (1, 2, 3, 4, 5, 6)]:
    print(A4(*args).v)
print(A4(1, c=9).v, A4(1, 2, c=9, d=8).v, A4(a=1).v, A4(1, x=1, y=2, z=3).v)
print(A6(1, 2, 3, 4, 5, 6).v, A6(*range(6)).v, A6(1, 2, 3, f=6, e=5, d=4).v)


def traced(init):
    def wrapper(self, *args):
        log.append((type(self).__name__, args))
        init(self, *args)

    return wrapper


log = []


class Wrapped:
    @traced
    def __init__(self, x):
        self.x = x


print(Wrapped(5).x, log)


class BadInit:
    def __init__(self):
        return 1


class NoInit:
    pass


class Raises:
    def __init__(self, n):
        if n:
            raise ValueError("init %d" % n)
        self.n = n


for make in (BadInit, lambda: NoInit(1), lambda: A6(1, 2), lambda: Raises(3), lambda: A4()):
    try:
        make()
        print("no error")
    except (TypeError, ValueError) as e:
        print(type(e).__name__)
print(Raises(0).n)


class Other:
    def __new__(cls, x):
        return [x]

    def __init__(self, x):
        raise AssertionError("not called")


class Counted:
    made = 0

    def __new__(cls, *args):
        Counted.made += 1
        return object.__new__(cls)

    def __init__(self, a, b):
        self.s = a + b


class L(list):
    def __init__(self, n):
        self.n = n


print(Other(3), Counted(1, 2).s, Counted(3, 4).s, Counted.made, L([7]).n)


class Holder:
    Inner = A4

    def make(self):
        return self.Inner(7).v


ns = Holder()
ns.Made = A6
print(Holder().make(), Holder.Inner(8).v, ns.Made(*"abcdef").v)


class Deep:
    def __init__(self, n):
        self.child = Deep(n + 1)


try:
    Deep(0)
except RuntimeError:
    print("RecursionError")
