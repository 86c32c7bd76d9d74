# list and tuple slicing with steps, slice assignment and deletion; stores
# and deletes with a step other than 1, and tuple loads with one, are not
# supported and raise NotImplementedError
def attempt(f):
    try:
        return f()
    except NotImplementedError:
        return "NotImplementedError"

l = list(range(10))
t = tuple(l)
for s in (slice(2, 5), slice(None, 3), slice(7, None), slice(None, None, 2), slice(1, None, 3), slice(None, None, -1),
          slice(None, None, -3), slice(8, 2, -2), slice(-2, -8, -1), slice(100, None), slice(-100, 3), slice(5, 2),
          slice(2, 8, 100), slice(None, None, -100), slice(None, None, 1), slice(3, 1, -1)):
    print(l[s], attempt(lambda: t[s]))
for seq in (l, t):
    for i in (10, -11):
        try:
            seq[i]
        except IndexError:
            print("IndexError", i)
    try:
        seq[::0]
    except (ValueError, NotImplementedError):
        print("error step 0")
    try:
        seq["a"]
    except TypeError:
        print("TypeError index")
print(l[-1], l[-10], t[3], t[-3], t[1:4], t[-3:], t[:-8])
l[2:5] = ["a", "b"]; print(l)
l[:0] = [-2, -1]; print(l)
l[len(l):] = [99]; print(l)
l[1:3] = []; print(l)
l[3:3] = ("x", "y"); print(l)
l[-2:] = [7]; print(l)
l[:] = [0, 1, 2, 3, 4, 5]; print(l)
l[1:2] = l; print(l)
try:
    l[0:1] = 5
except TypeError:
    print("TypeError slice store")

def store_step():
    l[::2] = ["e0", "e2", "e4"]
def store_back():
    l[::-2] = [50, 30, 10]
def del_step():
    del l[::2]
for f in (store_step, store_back, del_step):
    print(attempt(f), l)
del l[0]; print(l)
del l[-1]; print(l)
del l[1:3]; print(l)
del l[:]; print(l)
m = list(range(5)); del m[10:]; del m[:0]; del m[3:1]; print(m)
m = list(range(5)); m[-1] = "z"; m[0] = "a"; print(m)
try:
    m[5] = 1
except IndexError:
    print("IndexError store")
try:
    del m[9]
except IndexError:
    print("IndexError del")
try:
    t[0] = 1
except TypeError:
    print("TypeError tuple store")
