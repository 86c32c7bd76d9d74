# range: construction, length, items, slices, membership, printing, errors.

def show(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)

print(list(range(10, 0, -3)), list(range(0, -10, -3)), list(range(4)), list(range(2, 2)))
print(len(range(0, 10, 3)), len(range(5, 0)), len(range(0, 10, -1)), len(range(-5, 5, 4)))
print(bool(range(0)), bool(range(3, 4)))
for r in [range(5), range(2, 5), range(2, 5, -1), range(-3, 7, 2), range(9, -1, -1)]:
    print(r, repr(r), r.start, r.stop, r.step, len(r), list(r))

# Items and slices
r = range(3, 30, 5)
print(r[0], r[-1], r[2], r[-6])
print(range(0, 10, 2)[1:4], range(0, 10)[::-1], range(10)[8:2:-2], list(range(10)[8:2:-2]))
print(range(1, 20, 3)[-2:], range(10)[::3], range(10, 0, -2)[1::2], range(10)[5:100])
print(list(range(10)[::-3]), list(range(0, -20, -4)[::-1]), list(range(5)[3:1]))
show(lambda: range(10)[10])
show(lambda: range(10)[-11])
show(lambda: range(10)['a'])
show(lambda: range(10)[::0])

# Membership
print(3 in range(1, 10, 2), 4 in range(1, 10, 2), -3 in range(0, -9, -3), 9 in range(9))
print(0 in range(0), 'a' in range(3), 2.0 in range(3), 10 not in range(0, 20, 5))

# reversed and iteration twice
print(list(reversed(range(1, 8, 3))), list(reversed(range(0))), list(reversed(range(5, 0, -2))))
x = range(3)
print(list(x), list(x), sum(x), [i * i for i in x])
it = iter(range(2))
print(next(it), next(it))
show(lambda: next(it))

# Errors
show(lambda: range(1, 2, 0))
show(lambda: range('a'))
show(lambda: range(1.5))
show(lambda: range())
show(lambda: range(1, 2, 3, 4))
show(lambda: range(3).foo)

# Nested loops and unpacking
total = 0
for i in range(5):
    for j in range(i, 0, -1):
        total += i * j
print(total)
a, b, c = range(3)
print(a, b, c)
print(isinstance(range(1), range), type(range(2)).__name__)
