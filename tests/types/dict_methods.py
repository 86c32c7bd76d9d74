# dict methods of the member table, operators and errors; outputs that
# depend on slot order are sorted
d = {"a": 1, "b": 2}
d["c"] = 3
print(sorted(d), sorted(d.keys()), sorted(d.values()), sorted(d.items()), len(d), "a" in d, "z" in d, bool({}))
print(d.get("a"), d.get("z"), d.get("z", 0), d["b"], d.__getitem__("c"))
print(d.setdefault("a", 9), d.setdefault("x", 7), d["x"], d.setdefault("y"), d["y"])
print(d.pop("x"), d.pop("zz", 5), d.pop("y"), len(d))
for f in (lambda: d.pop("zz"), lambda: d["zz"], lambda: d.__delitem__("zz")):
    try:
        f()
    except KeyError as e:
        print("KeyError", repr(e.args[0]))
d.__setitem__("q", 0); del d["q"]; d.__delitem__("c"); print(sorted(d.items()))
c = d.copy(); c["new"] = 1; print(len(d), len(c), c is d)
k, v = c.popitem(); print(k in ("a", "b", "new"), len(c))
c.clear(); print(c, len(c))
try:
    c.popitem()
except KeyError:
    print("KeyError popitem")
print(sorted(dict.fromkeys("abc").items()), sorted(dict.fromkeys([1, 2], 0).items()), {}.fromkeys(()))
u = {}
u.update({"a": 1}); u.update([("b", 2), ["c", 3]]); u.update(d=4); u.update({"a": 0}, e=5); print(sorted(u.items()))
try:
    u.update([(1, 2, 3)])
except ValueError:
    print("ValueError update element")
try:
    u.update({}, {})
except TypeError:
    print("TypeError two positionals")
print(sorted(dict([(1, 2), (3, 4)]).items()), dict(a=1), dict(), sorted(dict({"x": 1}, y=2).items()))
print({1: "a", True: "b"}, {1: "a", 1.0: "c"}, {(1, 2): 3}[(1, 2)])
print({"a": 1} == {"a": 1}, {"a": 1} == {"a": 2}, {"a": 1} != {"b": 1}, {} == {}, {"a": 1} == [("a", 1)], {1: 2} == {1: 2, 3: 4})
m = {"a": 1} | {"b": 2}; print(sorted(m.items()))
m |= {"c": 3}; m |= [("d", 4)]; print(sorted(m.items()))
try:
    {} | [1]
except TypeError:
    print("TypeError or")
try:
    {[1]: 2}
except TypeError:
    print("TypeError unhashable")
try:
    {"a": 1} < {"b": 2}
except TypeError:
    print("TypeError compare")
print(repr({}.keys()), repr({}.values()), repr({}.items()), {"a": 1}.keys(), {"a": 1}.values(), {"a": 1}.items())
print("a" in {"a": 1}.keys(), list({"a": 1}.items()))
it = {5: 6}
for key in it:
    print(key, it[key])
big = {}
for i in range(1000):
    big[i] = i * i
for i in range(0, 1000, 2):
    del big[i]
print(len(big), sum(big), big[999], sorted(big)[:3])

# A new dict from a dict gets the same entries (the table is copied whole)
# and is a dict of its own; from an instance of a dict subclass it gets
# that dict's entries, not the letters of its keys.
src = {"k%d" % i: i for i in range(300)}
del src["k7"]
cp = dict(src)
cp["new"] = -1
print(len(src), len(cp), "new" in src, cp["k299"], "k7" in cp, sorted(cp.items()) == sorted(list(src.items()) + [("new", -1)]))
print(dict({}), dict({1: 2}, z=3) == {1: 2, "z": 3}, dict(cp) == cp)


class Sub(dict):
    pass


sub = Sub({"ab": 1, "cd": 2})
into = {}
into.update(sub)
print(sorted(into.items()), sorted(dict(sub).items()), type(Sub(sub)).__name__, sorted(Sub(sub).items()))
sub.update(sub)
print(sorted(sub.items()))
