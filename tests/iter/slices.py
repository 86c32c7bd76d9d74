# slice objects: attributes, indices, printing.

def show(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)

print(slice(None, None, -1).indices(5), slice(1, 100).indices(5), slice(-100, -2, 2).indices(5))
print(slice(10, -100, -3).indices(5), slice(None).indices(0), slice(-1, None, -1).indices(0))
print(slice(2, 1).indices(10), slice(-3, None).indices(2))
s = slice(1, 'x', None)
print(s.start, s.stop, s.step)
print(slice(4), slice(1, 2, 3), repr(slice('a', None)))
show(lambda: slice(0, 1, 0).indices(3))
show(lambda: slice(0, 1).indices(-1))
show(lambda: slice(1, 'a').indices(3))
show(lambda: slice())
def set_start():
    s = slice(1, 2)
    s.start = 3
show(set_start)

class Cap:
    def __getitem__(self, k):
        return k
c = Cap()
print(c[1:2], c[::3], c[:], c[1:2:None], c[1:2, 3])
print(c[2:7].indices(5), type(c[1:]).__name__)
print([1, 2, 3, 4, 5][slice(1, None, 2)], 'hello'[slice(None, 3)])
