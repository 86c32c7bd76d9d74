# Texts built by `s += x` and `s = s + x` in a function: every value a
# script kept along the way keeps its own text, whatever is added later.

def kept_by_name():
    s = ''
    kept = []
    for i in range(30):
        s += 'ab%d' % i
        if i % 7 == 0:
            t = s
            kept.append(t)
    return s, kept


def kept_in_list():
    s = 'start'
    out = []
    for i in range(40):
        s += '-' + str(i)
        out.append(s)
    return [len(x) for x in out], out[3], out[-1][-10:]


def kept_as_key():
    s = ''
    d = {}
    for i in range(20):
        s += chr(97 + i)
        d[s] = i
    return sorted(d.items())[:3], d.get('abc'), d.get('abcdefghijklmnopqrst')


def added_to_itself():
    s = 'xy'
    for _ in range(5):
        s += s
    t = 'q'
    t = t + t
    t = t + t
    return s, t


def two_builders():
    a = ''
    b = ''
    for i in range(50):
        a += 'a%d,' % i
        b = b + 'b%d;' % i
    return len(a), len(b), a[-8:], b[-8:]


def walrus_in_piece():
    s = 'base'
    s += 'x'
    s += (s := 'other') + '!'
    return s


def raising_piece():
    s = ''
    for i in range(10):
        s += 'p%d' % i
    try:
        s += 1
    except TypeError as e:
        err = type(e).__name__
    try:
        s += undefined_name
    except NameError:
        pass
    s += '.end'
    return s, err


def changes_type():
    s = ''
    s += 'abc'
    s = 5
    s += 2
    s = [1]
    keep = s
    s += [2]
    s = s + [3]
    return s, keep


def grows_bytes():
    s = b''
    parts = []
    for i in range(200):
        s += bytes([65 + i % 26]) * 3
        if i % 50 == 0:
            parts.append(s)
    s = s + b'!'
    return len(s), s[:9], s[-4:], [len(p) for p in parts]


def mixes_kinds():
    s = ''
    s += 'text'
    try:
        s += b'bytes'
    except TypeError:
        s += '+'
    u = ''
    u += 'é'
    for _ in range(100):
        u += 'ü€'
    return s, len(u), u[:3].encode(), u[-2:].encode()


class Piece(str):
    pass


def subclass_pieces():
    s = ''
    s += Piece('sub')
    s += 'x'
    s = s + Piece('y')
    return s, type(s).__name__


def in_generator():
    s = ''
    for i in range(6):
        s += str(i)
        yield s
    s += 'done'
    yield s


def recursive(n, s=''):
    if n == 0:
        return s
    s += str(n)
    inner = recursive(n - 1, s)
    s += '|'
    return s + inner


def long_text():
    s = ''
    for i in range(20000):
        s += 'line %d\n' % i
    lines = s.split('\n')
    return len(s), lines[0], lines[19999], hash(s) == hash(''.join('line %d\n' % i for i in range(20000)))


def closure_cell():
    s = ''
    def add(x):
        nonlocal s
        s += x
    for i in range(5):
        add(str(i))
    return s


def loop_with_len():
    s = ''
    while len(s) < 100:
        s += 'abc'
        first = s[:3]
    return len(s), first


print(kept_by_name())
print(kept_in_list())
print(kept_as_key())
print(added_to_itself())
print(two_builders())
print(walrus_in_piece())
print(raising_piece())
print(changes_type())
print(grows_bytes())
print(mixes_kinds())
print(subclass_pieces())
print(list(in_generator()))
print(recursive(6))
print(long_text())
print(closure_cell())
print(loop_with_len())


def whole_slices():
    # A whole slice of a text being grown is the text as it is then.
    s = ''
    kept = []
    for i in range(6):
        s += 'q%d' % i
        kept.append(s[:])
        kept.append(s[0:len(s)])
    s += 'end'
    return s, kept


print(whole_slices())
