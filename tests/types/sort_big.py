# sorting 100,000 sorted, reversed, all-equal and few-distinct items must
# stay fast (a quadratic sort would run for minutes)
# slow

n = 100000

a = list(range(n)); a.sort(); print(a[:3], a[-1])
del a
b = list(range(n, 0, -1)); b.sort(); print(b[:3], b[-1], b == list(range(1, n + 1)))
del b
c = [7] * n; c.sort(); print(len(c), c[0], c[-1])
del c
d = [i % 3 for i in range(n)]; d.sort(); print(d[0], d[n // 3 - 1], d[n // 3], d[-1])
del d
e = [(i * 7919) % n for i in range(n)]; e.sort(reverse=True); print(e[:2], e[-1])
del e
f = list(range(n)); f.sort(reverse=True); print(f[:2])
del f
g = [i // 2 if i % 2 else n - i for i in range(n)]; g.sort(key=lambda x: -x); print(g[:2], g[-1])
del g
h = [str(i % 100) for i in range(20000)]; h.sort(); print(h[0], h[-1])

