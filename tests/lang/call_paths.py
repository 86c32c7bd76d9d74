# Calls of plain functions, methods and other callables from the machine
# loop: every way a callable reaches a call, with the argument counts and
# keyword forms each binding path takes, and the errors at their edges.


def zero():
    return "zero"


def three(a, b, c):
    return (a, b, c)


def defaults(a, b=2, *, c=3):
    return a + b + c


def kwreq(a, *, b, c=5, d):
    return (a, b, c, d)


def wide(a, b, c, d, e):
    return a * 10000 + b * 1000 + c * 100 + d * 10 + e


def guarded(i):
    # A frame with exception entries is taller than the C-stack room.
    try:
        try:
            return 10 // i
        finally:
            i += 1
    except ZeroDivisionError:
        return -i


class K:
    def m0(self):
        return "m0"

    def m3(self, a, b, c):
        return (self.__class__.__name__, a, b, c)

    @staticmethod
    def st(a):
        return ("st", a)

    @classmethod
    def cm(cls, a):
        return (cls.__name__, a)

    def __call__(self, x):
        return ("call", x)


class Sub(K):
    pass


k = Sub()
k.attr_fn = three          # a function held by the instance: no self
bound = k.m3               # a bound method object kept and called later
print(zero(), three(1, 2, 3), defaults(1), defaults(1, c=1), defaults(b=5, a=1))
print(wide(1, 2, 3, 4, 5), wide(*(5, 4, 3, 2, 1)), wide(1, 2, 3, e=5, d=4))
print([guarded(i) for i in (0, 1, 2, 0)])
print(kwreq(1, b=2, d=4), kwreq(1, d=0, c=1, b=0), kwreq(a=9, d=8, b=7))
print(k.m0(), k.m3(1, 2, 3), bound(4, 5, 6), k.attr_fn(7, 8, 9))
print(k.st(1), K.st(2), k.cm(3), Sub.cm(4), k(5), K.m3(k, 0, 0, 0))
print(list(map(three, "ab", "cd", "ef")), sorted([3, 1, 2], key=lambda v: -v))



def closures(k, m):
    def one(x):
        return x + k

    def many(a, b, c, d, e=0):
        return (a, b, c, d, e, k, m)

    def kws(a, *rest, key=None):
        return (a, rest, key, k)

    return one, many, kws


one, many, kws = closures(10, 20)
print(one(1), many(1, 2, 3, 4), many(1, 2, 3, 4, 5), kws(1), kws(1, 2, 3, key=4))


# Results that overflow into big integers and values kept by a second name.
big = (1 << 62)
print(three(big, big + big, big * big))
keep = three(big, [1], {"k": 1})
again = keep
print(keep is again, keep)

not_callable = 5
for call in (lambda: three(1, 2), lambda: three(1, 2, 3, 4), lambda: zero(1),
             lambda: k.m0(1), lambda: defaults(1, d=2), lambda: defaults(1, 2, a=1),
             lambda: defaults(), lambda: wide(1, 2, 3, 4), lambda: not_callable(1),
             lambda: kwreq(1), lambda: kwreq(1, b=2), lambda: kwreq(1, d=2, c=3), lambda: kwreq(1, 2, b=1, d=1)):
    try:
        call()
    except TypeError:
        print("TypeError")


def down(n):
    return down(n + 1)


def method_down(obj, n):
    return obj.go(n + 1)


class Deep:
    def go(self, n):
        return method_down(self, n)


for start in (lambda: down(0), lambda: Deep().go(0)):
    try:
        start()
    except RuntimeError:
        print("deep recursion ends in RuntimeError")
print(down.__name__, zero())
