# Functions whose frames are too large for the C stack (many locals and
# nested handlers) called over and over: in turn, nested, recursively and
# with exceptions leaving them.


def wide(n, fail=False):
    a0 = a1 = a2 = a3 = a4 = a5 = a6 = a7 = a8 = a9 = n
    b0 = b1 = b2 = b3 = b4 = b5 = n + 1
    try:
        try:
            if fail:
                raise ValueError(n)
            return a0 + a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + b0 + b1 + b2 + b3 + b4 + b5
        finally:
            a0 = None
    except ValueError as e:
        return -e.args[0]


def outer(n):
    c0 = c1 = c2 = c3 = c4 = c5 = c6 = c7 = c8 = c9 = c10 = c11 = 0
    return wide(n) + wide(n + 1, True) + c0 + c11


def deep(n):
    d0 = d1 = d2 = d3 = d4 = d5 = d6 = d7 = d8 = d9 = d10 = d11 = n
    if n == 0:
        return 0
    return d0 + deep(n - 1) + d11 - n


print(sum(wide(i) for i in range(1000)))
print(sum(wide(i, i % 2 == 0) for i in range(1000)))
print(sum(outer(i) for i in range(500)))
print(deep(200))


def raises(n):
    e0 = e1 = e2 = e3 = e4 = e5 = e6 = e7 = e8 = e9 = e10 = e11 = n
    raise KeyError(e0 + e11)


caught = 0
for i in range(300):
    try:
        raises(i)
    except KeyError as e:
        caught += e.args[0]
print(caught)
