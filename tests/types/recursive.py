# comparing self-containing containers ends with the recursion error
a = []; a.append(a)
b = []; b.append(b)
for x, y in ((a, b), ((a,), (b,))):
    try:
        print(x == y)
    except RuntimeError as e:
        print("RuntimeError", e)
try:
    print(a < b)
except RuntimeError as e:
    print("RuntimeError", e)
d = {}; d[1] = d
e = {}; e[1] = e
try:
    print(d == e)
except RuntimeError as ex:
    print("RuntimeError", ex)
print(a == a, [a] == [a], d == d)
print(a, d, [a, d])
# a dict that holds one of its own views
s = {1: None}
s[1] = s.values()
print(s, s.values())
t = {}
t["k"] = t.items()
print(t, t.keys())
l = [1]
tp = (l,)
l.append(tp)
print(l, tp)
# deep nesting without a cycle gives a result or the recursion error,
# never a crash
deep = []
for i in range(10000):
    deep = [deep]
for f in (lambda: repr(deep), lambda: deep == [deep], lambda: str({1: deep})):
    try:
        f()
    except RuntimeError as e:
        pass
    print("ok")
