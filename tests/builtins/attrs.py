# getattr, hasattr, setattr, delattr, dir, callable, hash, id, iter, next
print(getattr(1, 'x', None), getattr([], 'nope', 'dflt'))
try:
    getattr(1, 'x')
except AttributeError:
    print('AttributeError')
app = getattr([], 'append')
print(callable(app))
lst = [1]
getattr(lst, 'append')(2)
print(lst)
print(hasattr([], 'append'), hasattr([], 'nope'), hasattr(1, '__class__'))
for args in ((1, 2), (1, 2, 3)):
    try:
        getattr(*args)
    except TypeError:
        print('TypeError')
def f():
    pass
print(callable(print), callable(1), callable(f), callable(lambda: 0), callable(int), callable('s'))
print(hash(1) == hash(1), hash('abc') == hash('abc'), hash(5))
print(id(lst) == id(lst), id(lst) != id([]))
print('append' in dir([]), 'keys' in dir({}), 'nope' in dir([]))
it = iter([10, 20])
print(next(it), next(it))
try:
    next(it)
except StopIteration:
    print('StopIteration')
try:
    next(iter([]))
except StopIteration:
    print('StopIteration')
def gen():
    yield 1
    return 9
g = gen()
print(next(g))
try:
    next(g)
except StopIteration as e:
    print('StopIteration', e.args)
print(next(iter('ab')), next(iter(range(3))))
x = 1
print('x' in dir(), 'scope' in dir())
