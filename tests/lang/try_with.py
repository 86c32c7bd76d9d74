# try/except/else/finally and with.
def t(kind):
    out = []
    try:
        if kind == 1:
            raise ValueError("v")
        if kind == 2:
            raise KeyError("k")
        out.append("body")
    except ValueError as e:
        out.append("value " + str(e))
    except (KeyError, IndexError):
        out.append("lookup")
    else:
        out.append("else")
    finally:
        out.append("finally")
    return out


for k in range(3):
    print(t(k))


def unbound():
    try:
        raise ValueError
    except ValueError as e:
        pass
    try:
        e
    except NameError:
        return "e unbound"


print(unbound())


def ret_in_finally():
    for i in range(3):
        try:
            if i == 1:
                return i
        finally:
            print("finally", i)


print(ret_in_finally())


class CM:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow

    def __enter__(self):
        print("enter", self.name)
        return self.name

    def __exit__(self, t, v, tb):
        print("exit", self.name, t.__name__ if t else None)
        return self.swallow


with CM("a") as a, CM("b") as b:
    print("inside", a, b)
with CM("c", True):
    raise ValueError
try:
    with CM("d"):
        raise KeyError
except KeyError:
    print("propagated")
for i in range(2):
    with CM(str(i)):
        if i == 0:
            continue
        break
try:
    try:
        raise ValueError("inner")
    except ValueError as e:
        raise KeyError("outer") from e
except KeyError as e:
    print("chained", e.args[0])
