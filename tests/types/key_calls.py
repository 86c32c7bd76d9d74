# Key functions of sorted, list.sort, min and max: a plain function of one
# parameter is called the short way, every other callable the usual way, with
# the same results, errors and limits. The items' keys are distinct, so the
# order does not depend on the sort's stability.
import _thread

words = ["pear", "fig", "banana", "kiwi", "apple", "cherry", "date"]
big = 2 ** 80


def length(w):
    return len(w) * 1000 + ord(w[0])


def make_closure(table):
    return lambda w: table[w]


def make_wide_closure(a, b, c):
    return lambda w: (w[a % len(w)], w[b % len(w)], w[c % len(w)], w)


def make_counting():
    calls = 0

    def key(w):
        nonlocal calls
        calls += 1
        return (calls * 0 + len(w), w)

    return key, lambda: calls


def make_closure_default(k):
    return lambda w, n=2: w[n:] + w + k


class Holder:
    def __init__(self, n):
        self.n = n

    def key(self, w):
        return w[self.n % len(w)] + w

    def __call__(self, w):
        return w[::-1]


def with_default(w, k=big):
    return k - len(w) * 1000 - ord(w[0])


def star(*a):
    return a[0][1:] + a[0]


def many_locals(w):
    a, b, c, d, e, f, g, h, i, j, k, l = range(12)
    return len(w) * (a + b + c + d + e + f + g + h + i + j + k + l) + ord(w[-1])


def captured(w):
    # Its parameter lives in a cell.
    return (lambda: w[::-1])()


def make_captured(suffix):
    def key(w):
        return (lambda: w[1:] + suffix)()

    return key


def generator_key(w):
    yield w


keys = [
    ("plain", length),
    ("lambda", lambda w: -len(w) * big - ord(w[1])),
    ("closure", make_closure({w: i * 7 % 11 for i, w in enumerate(words)})),
    ("closure of three", make_wide_closure(1, 2, 3)),
    ("counting closure", make_counting()[0]),
    ("closure with a default", make_closure_default("!")),
    ("bound method", Holder(1).key),
    ("instance", Holder(0)),
    ("built-in", str.upper),
    ("class", str),
    ("default", with_default),
    ("star", star),
    ("big frame", many_locals),
    ("parameter in a cell", captured),
    ("closure, parameter in a cell", make_captured("?")),
]
for name, key in keys:
    print(name, sorted(words, key=key), sorted(words, key=key, reverse=True)[:3],
          min(words, key=key), max(words, key=key), max(*words, key=key))
    copy = list(words)
    copy.sort(key=key)
    print(copy == sorted(words, key=key))

key, calls = make_counting()
print(sorted(words, key=key)[0], calls() >= len(words))

# A key of the wrong shape: the usual errors.
for name, key, items in [
    ("two parameters", lambda a, b: a, words),
    ("no parameter", lambda: 0, words),
    ("keyword only", lambda *, w: w, words),
    ("generator", generator_key, words),
    ("raises", lambda w: 1 // (len(w) - 4), words),
    ("not callable", 5, words),
]:
    for fn in (lambda: sorted(items, key=key), lambda: min(items, key=key)):
        try:
            fn()
            print(name, "no error")
        except Exception as exc:
            print(name, type(exc).__name__)

# Results kept alive by their keys' second reference, and big ints made by
# the key.
kept = []


def keep(v):
    k = v * big
    kept.append(k)
    return k


print(sorted([3, -1, 2], key=keep), len(kept) > 0, min(kept), max(kept) == 3 * big)


# A key that recurses through sorted, and one that recurses without end.
def nested(v):
    return sorted([v, -v, 0], key=lambda x: -x)[0] if v < 10 else v


print(sorted(range(-3, 13, 4), key=nested))


def endless(v):
    return sorted([v, v + 1], key=endless)


try:
    sorted([1, 2], key=endless)
except RuntimeError:
    print("recursion stopped")

# A thread started by the key, mid-sort, that sorts with another key.
results, started = [], []
done = _thread.allocate_lock()
done.acquire()


def other():
    results.append(sorted(words, key=length))
    done.release()


def spawn(v):
    if v == 2 and not started:
        started.append(v)
        _thread.start_new_thread(other, ())
        done.acquire()
    return -v


print(sorted(range(6), key=spawn), results)
