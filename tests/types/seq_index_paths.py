# Item loads and stores by integer index on lists and tuples: every index
# position and kind, deletion through the store form, augmented item
# assignment, and subclasses whose own __getitem__/__setitem__ must win.

def err(f):
    try:
        return f()
    except Exception as e:
        return type(e).__name__


l = [10, 20, 30]
t = (10, 20, 30)
for i in (0, 2, -1, -3, 3, -4, True, False, 2 ** 62 - 1, -(2 ** 62), 1.0, "1"):
    print(repr(i), err(lambda: l[i]), err(lambda: t[i]))


def store(seq, i, v):
    seq[i] = v
    return seq


for i in (0, -1, -3, 3, -4, True, 2 ** 62 - 1, 1.0):
    print(repr(i), err(lambda: store([1, 2, 3], i, "x")), err(lambda: store((1, 2, 3), i, "x")))

# del through an index, then loads see the shorter list
m = [1, 2, 3, 4]
del m[0]
del m[-1]
print(m, m[0], m[-1], err(lambda: m[2]))
del m[1]


def del_at(seq, i):
    del seq[i]


print(m, err(lambda: del_at(m, 5)), err(lambda: del_at(m, -2)), m)
# None is an ordinary item, stored and loaded like any other
m[0] = None
print(m, m[0])

# augmented item assignment on floats and ints, as numeric loops do
b = [1.5, 2, 0.25]
b[0] += 1
b[1] -= 0.5
b[-1] *= b[0]
b[2] /= 2
print(b)


class L(list):
    def __getitem__(self, i):
        return ("L.get", i)

    def __setitem__(self, i, v):
        self.append((i, v))


class T(tuple):
    def __getitem__(self, i):
        return ("T.get", i)


x = L([1, 2, 3])
x[1] = 5
print(x[0], x[-1], x[7], list(x))
y = T((1, 2))
print(y[0], y[5], tuple(y))


# unpacking: tuples of every length, wrong lengths, other sequences, and a
# tuple subclass whose own iteration must be used
def unpack(seq, n):
    if n == 1:
        (a,) = seq
        return a
    if n == 2:
        a, b = seq
        return b, a
    a, b, c = seq
    return c, b, a


class RevT(tuple):
    def __iter__(self):
        return iter([self[i] for i in range(len(self) - 1, -1, -1)])


for seq in ((), (1,), (1, 2), (1, 2, 3), [4, 5], "xy", range(3), RevT((7, 8)), RevT((7, 8, 9))):
    print(repr(seq), [err(lambda: unpack(seq, n)) for n in range(1, 4)])
pairs = [(1.5, 2), (3, 4.5)]
print([b - a for a, b in pairs], [(y, x) for x, y in pairs])
