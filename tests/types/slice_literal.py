# Slices written in place (x[a:b], x[a:b] = y, del x[a:b]) on lists and
# tuples, with bounds beyond the small ints, bools or negative; a list subclass whose __getitem__ and __setitem__ keep the
# slice objects they get; and errors raised inside the slicing.
a = list(range(10))
t = tuple(a)
big = 2 ** 62
print(a[1:big], a[-big:3], a[big:], a[::-1], a[8:2:-2], a[True:3], a[2:-2], a[::3])
print(t[1:big], t[-big:3], t[-big:4], t[:], t[5:1])
k = 3
a[:k + 1] = a[k::-1]
print(a)
a[2:4] = a
print(a, len(a))
del a[1:big]
print(a)
a[False:False] = (7, 8)
print(a)


class Keep(list):
    def __init__(self, *args):
        super().__init__(*args)
        self.seen = []

    def __getitem__(self, i):
        self.seen.append(i)
        return len(self.seen)

    def __setitem__(self, i, v):
        self.seen.append(i)


m = Keep(range(6))
x = m[1:4]
m[0:2] = [9]
y = m[::-1]
print(x, y, list(m), m.seen, [(s.start, s.stop, s.step) for s in m.seen])

for f in (lambda: a[::0], lambda: a["x":], lambda: t[1:"y"], lambda: a[1.5:]):
    try:
        f()
        print("no error")
    except (ValueError, TypeError) as e:
        print(type(e).__name__)
try:
    t[1:2] = (1,)
except TypeError:
    print("TypeError tuple store")
try:
    a[0:1] = 5
except TypeError:
    print("TypeError list store")
print(a)
