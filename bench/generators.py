# Generators: yield in loops, generator expressions, yield from.
def count_up(n):
    i = 0
    while i < n:
        yield i
        i += 1


def chain(n):
    yield from count_up(n)
    yield from count_up(n // 2)


def pipeline(n):
    squares = (x * x for x in count_up(n))
    odd = (x for x in squares if x & 1)
    return sum(odd)


print(pipeline(2700000), sum(chain(1800000)), max(x % 1000 for x in range(1800000)))
