# changing a container while a for loop walks it never crashes: the walk
# sees the changes or ends
d = {i: i for i in range(8)}
n = 0
try:
    for k in d:
        n += 1
        if n < 50:
            d[k + 1000] = 0
        if n > 5000:
            break
except RuntimeError as e:
    print("RuntimeError")
print("dict ok")
d = {i: i for i in range(100)}
for k in d:
    d.clear()
print("clear ok")
s = set(range(8))
try:
    for x in s:
        s.add(x + 1000)
        if len(s) > 2000: break
except RuntimeError:
    pass
print("set ok")
s = set(range(100))
for x in s:
    s.clear()
print("set clear ok")
from collections import deque
q = deque(range(5), 5)
c = 0
for x in q:
    q.append(x)
    c += 1
    if c > 100: break
print("deque ok")
l = list(range(10))
for x in l:
    if len(l) < 1000: l.append(x)
print(len(l))
l = list(range(10))
for x in l:
    l.clear()
print("list clear ok")
d = {1: 2}
v = d.values(); it = iter(d.items()); d.clear(); print(list(v), list(it))
