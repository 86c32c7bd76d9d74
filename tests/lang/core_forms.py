# Language forms that need no built-in names; every check is an assert, so
# a wrong result ends the script with a traceback and status 1.
total = 0
for i in range(10):
    if i == 3:
        continue
    if i == 8:
        break
    total += i
assert total == 25
down = []
for i in range(10, 0, -3):
    down.append(i)
assert down == [10, 7, 4, 1]
n = 0
while n < 5:
    n += 1
else:
    n += 100
assert n == 105


def f(a, b=2, *args, c, d=4, **kw):
    return a + b + c + d + args[0] * 0 if args else a + b + c + d


assert f(1, c=3) == 10
assert f(1, 5, 6, c=3, d=0) == 9


def counter():
    v = 0

    def inc():
        nonlocal v
        v += 1
        return v
    return inc


inc = counter()
inc()
assert inc() == 2
a, b = 1, 2
a, b = b, a
assert (a, b) == (2, 1)
first, *mid, last = [1, 2, 3, 4]
assert mid == [2, 3] and last == 4
squares = [x * x for x in [1, 2, 3] if x != 2]
assert squares == [1, 9]
table = {k: k * 10 for k in [1, 2]}
assert table[2] == 20
x = "outer"
inner = [x for x in [1]]
assert x == "outer"


def gen():
    yield 1
    yield from [2, 3]


assert [v for v in gen()] == [1, 2, 3]
assert [w := v * 2 for v in [1, 4]] == [2, 8] and w == 8


def tidy():
    try:
        return 1
    finally:
        global cleaned
        cleaned = True


assert tidy() == 1 and cleaned
box = [10]
box[0] += 5
assert box == [15]
assert (lambda q, r=3: q * r)(2) == 6
assert (1 if 1 < 2 < 3 else 0) == 1 and (1 if 1 < 3 < 2 else 0) == 0
