# Global and built-in names read after every kind of change to the maps
# that hold them: stores, deletes, pop, popitem, clear, the builtins module,
# exec with its own globals, a collection, and a second thread.
import builtins
x = 1
def f():
    return x, len("ab")
r = []
r.append(f())
x = 2
r.append(f())
del x
try:
    f()
except NameError as e:
    r.append(type(e).__name__)
x = 3
r.append(f())
len = lambda s: 99
r.append(f())
del len
r.append(f())
g = globals()
g.pop("x")
try:
    f()
except NameError as e:
    r.append(type(e).__name__)
g["x"] = 4
r.append(f())
h = {"r": r, "y": 1}
code = compile("def k():\n    return y\n", "h", "exec")
exec(code, h)
r.append(h["k"]())
k = h["k"]
while h:
    h.popitem()
try:
    k()
except NameError:
    r.append("popped")
h["y"] = 2
r.append(k())
x = 5
orig_len = builtins.len
builtins.len = lambda s: -1
r.append(f())
builtins.len = lambda s: -2
r.append(f())
builtins.len = orig_len
r.append(f())
d = {"x": 6, "len": lambda s: 7}
d["r"] = r
exec("r.append((x, len('q')))", d)
del d["len"]
exec("r.append((x, len('q')))", d)
exec("r.append(x)", {"r": r, "x": 8})
def final(ff, gg, rr, pr):
    pr(rr)
    gg.clear()
    try:
        ff()
    except NameError as e:
        pr(type(e).__name__)
final(f, g, r, print)

# a collection between uses, then a second thread changing a global mid-run
import gc, _thread
z = 1
def getz():
    return z
a = getz()
gc.collect()
z = 2
done = []
def worker():
    global z
    z = 3
    done.append(1)
before = getz()
_thread.start_new_thread(worker, ())
while not done:
    pass
print(a, before, getz(), len("abc"))

# Names read and bound by module-level code in a loop, while the module's
# dict changes under it: a delete, a pop through globals(), a rebinding
# through the dict, a table that grows, a class body and exec with a locals
# dict of its own that shadow a module name.
seen = []
n = 0
for step in range(8):
    n = n + 1
    if step == 2:
        del n
        n = 100
    if step == 3:
        globals().pop("n")
        try:
            n
        except NameError:
            seen.append("gone")
        n = 200
    if step == 4:
        globals()["n"] = 300
    if step == 5:
        for j in range(40):
            globals()["filler%d" % j] = j
    seen.append(n)
class Scope:
    n = -1
    seen.append(n)
    n = n - 1
    seen.append(n)
seen.append(n)
loc = {"n": 7}
exec("n = n + 1\nseen.append(n)", globals(), loc)
seen.append((n, loc["n"]))
print(seen)
