# Data nested deeper than the C stack allows ends every recursive operation
# on it (printing, hashing, comparing, containment) with RuntimeError, not a
# crash.
import _thread


class Wrap:
    # Recurses through the inner value for repr, == and hash.
    def __init__(self, inner):
        self.inner = inner

    def __repr__(self):
        return "W(" + repr(self.inner) + ")"

    def __eq__(self, other):
        return self.inner == other.inner

    def __hash__(self):
        return 7


def nest(kind, depth):
    x = None
    for _ in range(depth):
        if kind == "tuple":
            x = (x,)
        elif kind == "list":
            x = [x]
        elif kind == "dict":
            x = {0: x}
        elif kind == "set":
            x = {(x,)} if x is None else {Wrap(x)}
        elif kind == "frozenset":
            x = frozenset([Wrap(x)])
        else:
            x = Wrap(x)
    return x


OPS = [
    ("repr", repr),
    ("str", str),
    ("hash", hash),
    ("dict key", lambda x: {x: 1}),
    ("set item", lambda x: set([x])),
    ("%s", lambda x: "%s" % (x,)),
    ("format", lambda x: "{}".format(x)),
    ("==", lambda x: x == nest_other),
    ("in", lambda x: nest_other in [x]),
]


# Whether the operation gets through or ends in the error depends on how much
# stack a build's frames take; either is fine, a crash or another error not.
def outcome(op, x):
    try:
        op(x)
        return "fine"
    except RuntimeError as e:
        return "fine" if str(e) == "maximum recursion depth exceeded" else "other " + str(e)
    except TypeError:
        return "unhashable"


def table():
    global nest_other
    for kind in ("tuple", "list", "dict", "set", "frozenset", "class"):
        x = nest(kind, 1500)
        nest_other = nest(kind, 1500)
        print(kind, [outcome(op, x) for name, op in OPS])
        x = nest_other = None
    done.release()


# On a thread with a small stack, so that the depth needed stays small.
done = _thread.allocate_lock()
done.acquire()
_thread.stack_size(65536)
_thread.start_new_thread(table, ())
done.acquire()

# Frozensets that hold frozensets are hashed through each level while they
# are built: the building itself ends in the error.
result = []


def build():
    f = frozenset()
    try:
        while True:
            f = frozenset([f])
    except RuntimeError as e:
        result.append(str(e))
    done.release()


_thread.stack_size(65536)
_thread.start_new_thread(build, ())
done.acquire()
_thread.stack_size(0)
print(result)

# Source nested past the parser's bound is a SyntaxError; a little less parses.
for depth in (200, 3000):
    try:
        exec("x = " + "(" * depth + "1" + ")" * depth)
        print(depth, x)
    except SyntaxError as e:
        print(depth, "SyntaxError", e.args[0])
