# for loops and sum/max drawing from generators: the end, an exception and a
# return value come out of the generator as they do through next().
def count(n, fail_at=None):
    for i in range(n):
        if i == fail_at:
            raise KeyError(i)
        yield i
    return "done"


# Plain end, nested loops over generators, a return value that the loop drops.
print([x * y for x in count(3) for y in count(3)])
print(sum(count(100)), max(x % 7 for x in count(50)), min(count(5)))
print(sum(x for x in (y * y for y in count(10)) if x & 1))

# An exception raised inside reaches the loop's handler; the generator is over.
g = count(10, fail_at=4)
got = []
try:
    for x in g:
        got.append(x)
except KeyError as e:
    print("KeyError", e.args, got)
try:
    next(g)
except StopIteration:
    print(list(g), "end")
try:
    sum(count(10, fail_at=2))
except KeyError as e:
    print("sum KeyError", e.args)

# StopIteration raised in a generator body becomes RuntimeError.
def leaks():
    yield 1
    raise StopIteration


try:
    for x in leaks():
        pass
except RuntimeError as e:
    print("RuntimeError", e)
try:
    sum(leaks())
except RuntimeError as e:
    print("sum RuntimeError", e)

# A loop that runs its own generator again is refused.
def selfish():
    yield 1
    for x in me:
        yield x


me = selfish()
try:
    for x in me:
        pass
except ValueError as e:
    print("ValueError", e)

# break leaves the generator suspended where it was; a later loop goes on.
g = count(6)
for x in g:
    if x == 2:
        break
print(x, list(g))

# A generator closed in the middle of the loop ends it.
g = count(6)
out = []
for x in g:
    out.append(x)
    if x == 1:
        g.close()
print(out)

# The value of a return is the StopIteration's value for next(), not for loops.
g = count(2)
print([x for x in g])
g = count(1)
next(g)
try:
    next(g)
except StopIteration as e:
    print("StopIteration", e.value)
