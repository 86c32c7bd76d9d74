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
