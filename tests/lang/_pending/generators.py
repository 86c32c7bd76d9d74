# Generators.
def gen(n):
    for i in range(n):
        yield i
    return "done"


print(list(gen(3)))


def outer():
    r = yield from gen(2)
    yield r


print(list(outer()))


def echo():
    got = []
    while True:
        v = yield len(got)
        if v is None:
            break
        got.append(v)
    yield got


e = echo()
print(next(e), e.send("a"), e.send("b"))
print(next(e))
g = (i * i for i in range(4))
print(next(g), list(g))


def early():
    try:
        yield 1
        yield 2
    finally:
        print("cleanup")


for v in early():
    print(v)
    break
