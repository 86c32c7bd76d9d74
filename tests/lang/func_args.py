# Functions and arguments: defaults, keyword-only, *args, **kwargs.
def f(a, b=2, *args, c, d=4, **kw):
    return (a, b, args, c, d, sorted(kw.items()))


print(f(1, c=3))
print(f(1, 5, 6, 7, c=3, d=0, z=9, y=8))
print(f(*[1, 2, 3], **{"c": 4, "e": 5}))


def g(*, a, b=1):
    return a + b


print(g(a=1), g(a=1, b=5))


def once(x=[]):
    x.append(len(x))
    return x


once()
once()
print(once())


def spread(*a, **k):
    return a, k


t = (1, 2)
print(spread(*t, 3, *t))
print(spread(0, *t, k=1, **{"m": 2}))
print((lambda x, y=10: x * y)(3))
print((lambda *a, **k: (a, k))(1, b=2))


def kwonly_default_order(a, b=1, *, c, d=2):
    return a, b, c, d


print(kwonly_default_order(0, c=5))
try:
    f()
except TypeError:
    print("missing arguments raise TypeError")
