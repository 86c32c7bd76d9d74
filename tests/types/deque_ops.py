# deque: a bounded ring buffer with an optional raise-on-overflow flag
from collections import deque
d = deque((), 3)
for i in range(1, 5):
    d.append(i)
print(list(d), len(d), bool(d), d[0], d[-1], d[1])
d.appendleft(0); print(list(d))
d[0] = "a"; d[-1] = "z"; print(list(d))
print(d.pop(), d.popleft(), list(d), d.pop(), len(d), bool(d))
for f in (d.pop, d.popleft):
    try:
        f()
    except IndexError:
        print("IndexError empty")
for i in (0, -1):
    try:
        d[i]
    except IndexError:
        print("IndexError index")
e = deque([1, 2], 5); e.extend(range(3, 9)); print(list(e), [x for x in e])
f = deque((), 3, 1)
f.append(1); f.append(2); f.append(3)
try:
    f.append(4)
except IndexError as ex:
    print("IndexError", ex)
try:
    f.appendleft(0)
except IndexError as ex:
    print("IndexError", ex)
print(list(f))
z = deque((), 0); z.append(1); z.appendleft(2); print(len(z), list(z))
for args in ((), ([],), ([], -1)):
    try:
        deque(*args)
    except (TypeError, ValueError) as ex:
        print(type(ex).__name__)
r = deque(range(5), 5)
for i in range(100):
    r.append(i)
    r.popleft()
    r.append(-i)
print(list(r), len(r))
