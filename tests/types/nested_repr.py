# repr and str of nested containers and self-containing ones
print([1, [2, (3, "x")], {"k": [None, True]}, (), (1,), b"b", 1.5, frozenset()])
print(str(("a", ["b"])), repr([["'"], '"']), [set()], ({1},), [frozenset({2})], [(), [()]])
l = [1, 2]
l.append(l)
print(l, repr(l), str(l))
t = (l, 5)
print(t)
d = {"self": None}
d["self"] = d
print(d)
l2 = [d, l]
print(l2)
a = []; b = [a]; a.append(b); print(a, b)
