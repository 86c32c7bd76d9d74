# Closures, nonlocal and global.
def counter():
    n = 0

    def inc():
        nonlocal n
        n += 1
        return n
    return inc


c = counter()
c()
c()
print(c())


def two(a, b):
    def inner():
        return b, a
    return inner


print(two(1, 2)())


def deep():
    x = 1

    def mid():
        def inner():
            return x + 1
        return inner
    return mid()()


print(deep())

G = 0


def set_g():
    global G
    G = 5


set_g()
print(G)


def late_binding():
    fs = []
    for i in range(3):
        fs.append(lambda: i)
    return [f() for f in fs]


print(late_binding())


def bound_default():
    return [(lambda i=i: i)() for i in range(3)]


print(bound_default())
