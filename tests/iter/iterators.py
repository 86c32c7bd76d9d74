# enumerate, zip, map, filter, reversed and the getitem iterator.

def show(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)

print(list(enumerate('ab', 5)), list(enumerate([7, 8], start=-1)), list(enumerate(iterable='x')))
print(list(enumerate([])), dict(enumerate('xyz')))
show(lambda: enumerate())
show(lambda: enumerate([], 'a'))
show(lambda: enumerate(5))

print(list(zip([1, 2], 'ab', [True])), list(zip()), list(zip([])))
print(list(zip(range(3), 'abcd')), dict(zip('ab', range(2))))
show(lambda: zip(1))
show(lambda: list(zip([1], 2)))

print(list(map(pow, [2, 3], [2, 2])), list(map(str, range(3))), list(map(len, [])))
print(list(map(lambda *a: a, [1, 2], 'xyz', (5, 6, 7), range(9), 'ab', 'cd', 'ef', 'gh', 'ij')))
show(lambda: map(len))
show(lambda: list(map(len, [1])))

print(list(filter(None, [0, 1, '', 'a', [], [0]])), list(filter(lambda x: x % 3, range(7))))
print(list(filter(str.isdigit, 'a1b2')))
show(lambda: filter(None))
show(lambda: filter(None, 3))

print(list(reversed([1, 2, 3])), list(reversed('abc')), list(reversed(())), list(reversed(b'ab')))
show(lambda: reversed(5))
show(lambda: reversed([1], [2]))

class R:
    def __reversed__(self):
        return 'from __reversed__'
print(reversed(R()))

class Seq:
    def __len__(self):
        return 3
    def __getitem__(self, i):
        return i * 10
print(list(reversed(Seq())))

# Iterators are their own iterators and stay exhausted.
e = enumerate('abc')
print(next(e), list(e), list(e), iter(e) is e)
z = zip('ab', 'cd')
print([t for t in z], [t for t in z])
m = map(len, ['a'])
print(next(m))
show(lambda: next(m))
f = filter(None, [0])
show(lambda: next(f))
print(list(enumerate(zip(map(len, ['a', 'bb']), filter(None, [0, 'x', 'y'])))))

# Laziness: nothing is taken before it is asked for.
log = []
def tap(x):
    log.append(x)
    return x
m = map(tap, [1, 2, 3])
print(log, next(m), log)

# zip stops at the shortest; items already taken from earlier ones are lost.
a = iter([1, 2, 3])
print(list(zip(a, [10])), list(a))

# The getitem iterator
class G:
    def __init__(self, n, exc):
        self.n, self.exc = n, exc
    def __getitem__(self, i):
        if i >= self.n:
            raise self.exc
        return i * i
print(list(G(3, IndexError)), list(G(2, StopIteration)), 4 in G(3, IndexError))
for v in G(2, IndexError):
    print('item', v)
show(lambda: list(G(1, KeyError)))
show(lambda: list(G(1, ValueError('x'))))
a, b = G(2, IndexError)
print(a, b, sorted(G(3, IndexError), reverse=True))
