# Methods of built-in types looked up and called at one call site: the same
# name on several types in turn, subclasses whose own methods shadow, bound
# methods taken as values, calls with wrong counts or keywords, and a second
# thread calling methods while the first goes on.
import _thread

# One site, one name, many types: each must get its own type's method.
for x, a, b in [("abcab", "a", "b"), (b"abcab", b"a", b"b"), (bytearray(b"abcab"), b"a", b"b"),
                ([97, 98, 97], 97, 98), ((97, 98, 97), 97, 98)]:
    print(type(x).__name__, x.count(a), x.index(b))
for x in [{1: 2}, {1, 2}, frozenset({1}), [1, 2], "ab", b"ab"]:
    c = x.copy() if hasattr(x, "copy") else None
    print(type(x).__name__, c == x, c is not x or type(x) is frozenset)
for x in [5, 2 ** 100, -(2 ** 70), True]:
    print(x.bit_length(), x.to_bytes(16, "big", signed=True)[-2:], x.__class__.__name__)


class Shout(str):
    def upper(self):
        return "shout:" + super().upper()


class Quiet(str):
    pass


class Log(list):
    def append(self, v):
        super().append(v * 10)


for s in ["ab", Shout("ab"), Quiet("ab"), "ab"]:
    print(type(s).__name__, s.upper(), s.split("b"), s.__class__.__name__)
for l in [[], Log(), []]:
    l.append(1)
    l.append(2)
    print(type(l).__name__, l)

# Bound methods as values keep their self.
pieces = []
add = pieces.append
words = "one two three".split
for w in words():
    add(w.upper())
print(pieces, words.__self__ if hasattr(words, "__self__") else "one two three")
print((5).__class__(7), "x".__class__("y"), [].__class__((1, 2)))

# Errors: counts, keywords, missing names and wrong selves.
cases = [
    lambda: "a b".split(" ", 1, 2),
    lambda: "ab".strip("a", "b"),
    lambda: [].append(),
    lambda: [].append(1, 2),
    lambda: "ab".lower(1),
    lambda: {}.get(),
    lambda: {}.get(1, 2, 3),
    lambda: "ab".startswith(),
    lambda: "ab".strip(chars="a"),
    lambda: [].append(x=1),
    lambda: "ab".nosuch(),
    lambda: (1).nosuch(),
    lambda: str.upper(5),
    lambda: "ab".join([1]),
]
for f in cases:
    try:
        f()
        print("no error")
    except (TypeError, AttributeError) as e:
        print(type(e).__name__)
try:
    "ab".nosuch()
except AttributeError as e:
    print(e)
print({}.get(1), {1: 2}.get(1, 0), "ab".startswith("a", 1), "a,b".split(",", 0))

# A second thread started mid-run calls the same methods.
lock = _thread.allocate_lock()
done = _thread.allocate_lock()
done.acquire()
results = []


def worker():
    total = 0
    for i in range(3000):
        line = "a b c %d" % i
        total += len(line.split()) + line.count("b") + [i].count(i)
    with lock:
        results.append(total)
    done.release()


_thread.start_new_thread(worker, ())
total = 0
for i in range(3000):
    d = {}
    d[i] = d.get(i, 0) + 1
    total += len(("x y %d" % i).split()) + d.get(i)
done.acquire()
print(total, results)
