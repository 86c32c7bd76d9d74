# Functions compiled to machine code against the same code run as bytecode
# (the .exp file is python3's output with the decorators left out).
import gc


@kelbo.native
def defaults(a, b=2, *args, c=3, d, **kw):
    return (a, b, args, c, d, sorted(kw.items()))


print(defaults(1, d=4))
print(defaults(1, 5, 6, 7, d=8, c=9, z=10))
try:
    defaults()
except TypeError:
    print("missing arguments")


@kelbo.native
def make_counter(start):
    n = start

    def step(by=1):
        nonlocal n
        n += by
        return n

    return step


c = make_counter(10)
print(c(), c(5), [f() for f in [make_counter(i) for i in range(3)]])


@kelbo.native
def raiser(kind):
    if kind == 0:
        raise ValueError("native raise")
    if kind == 1:
        return {}["missing"]
    return bytecode_raiser()


def bytecode_raiser():
    raise KeyError("from bytecode")


def bytecode_catcher(kind):
    try:
        raiser(kind)
    except (ValueError, KeyError) as e:
        return "caught %s %r" % (type(e).__name__, e.args)


for k in range(3):
    print(bytecode_catcher(k))


@kelbo.native
def native_catcher():
    out = []
    try:
        try:
            bytecode_raiser()
        finally:
            out.append("finally")
    except KeyError as e:
        out.append(e.args[0])
    try:
        try:
            1 / 0
        except ZeroDivisionError:
            out.append("inner")
            raise
    except ZeroDivisionError:
        out.append("reraised")
    else:
        out.append("not here")
    return out


print(native_catcher())


class Swallow:
    def __init__(self, log):
        self.log = log

    def __enter__(self):
        self.log.append("enter")
        return self

    def __exit__(self, t, v, tb):
        self.log.append("exit %s" % (t.__name__ if t else None))
        return t is KeyError


@kelbo.native
def with_forms():
    log = []
    with Swallow(log) as s:
        log.append(s is not None)
    with Swallow(log):
        raise KeyError("gone")
    try:
        with Swallow(log):
            raise ValueError("kept")
    except ValueError:
        log.append("passed on")
    for i in range(3):
        with Swallow(log):
            if i == 1:
                continue
            if i == 2:
                break
            log.append(i)
    return log


print(with_forms())


@kelbo.native
def leave_finally():
    out = []
    for i in range(5):
        try:
            if i == 1:
                continue
            if i == 3:
                break
            out.append(i)
        finally:
            out.append("f%d" % i)
    try:
        return out
    finally:
        out.append("after return")


print(leave_finally())


@kelbo.native
def gen_native(n):
    try:
        for i in range(n):
            got = yield i
            if got is not None:
                yield "got %s" % got
    finally:
        print("gen_native cleanup")
    return "done"


def gen_bytecode():
    r = yield from gen_native(2)
    yield r


@kelbo.native
def delegate():
    r = yield from gen_bytecode()
    return r


g = gen_native(5)
print(next(g), g.send("x"), next(g), next(g))
try:
    g.throw(IndexError("thrown"))
except IndexError as e:
    print("throw came back", e)
g = gen_native(5)
next(g)
g.close()
print(list(delegate()), list(gen_bytecode()))


@kelbo.native
def holds_only_in_frame():
    keep = [str(i) * 3 for i in range(50)]
    for _ in range(20):
        junk = [[i] * 10 for i in range(200)]
        gc.collect()
    return keep[49], len(keep)


print(holds_only_in_frame())


class Mixed:
    @kelbo.native
    def fast(self, x):
        return x * 2

    def slow(self, x):
        return self.fast(x) + 1


print(Mixed().slow(20), Mixed().fast(y := 3), y)
