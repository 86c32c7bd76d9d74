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


# Leaving a loop early does not finish the generator; closing it runs its
# finally block (a dropped generator is finished only by the collector).
eg = early()
for v in eg:
    print(v)
    break
eg.close()
