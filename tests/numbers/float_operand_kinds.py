# Every operator over floats paired with floats, small ints on either side,
# ints near and beyond 2**53, big ints and bools, in plain and augmented
# form; a float subclass on the left keeps its own operators.

from _outcome import err

OPS = [
    ("+", lambda a, b: a + b), ("-", lambda a, b: a - b), ("*", lambda a, b: a * b),
    ("/", lambda a, b: a / b), ("**", lambda a, b: a ** b), ("//", lambda a, b: a // b),
    ("%", lambda a, b: a % b), ("<", lambda a, b: a < b), (">", lambda a, b: a > b),
    ("==", lambda a, b: a == b), ("<=", lambda a, b: a <= b), (">=", lambda a, b: a >= b),
    ("!=", lambda a, b: a != b),
]


def aug(op, a, b):
    if op == "+": a += b
    elif op == "-": a -= b
    elif op == "*": a *= b
    elif op == "/": a /= b
    elif op == "**": a **= b
    elif op == "//": a //= b
    elif op == "%": a %= b
    return a


def show(r):
    # Twelve digits: the shortest round-trip text is not what is tested here.
    if type(r) is float:
        return "%.12g" % r
    if type(r) is complex:
        return "complex"
    return repr(r)


def huge(v):
    return v == v and abs(v) != inf and abs(v) > 1e6


inf, nan = float("inf"), float("nan")
FLOATS = [2.5, -0.5, 0.0, -0.0, 1e300, inf, -inf, nan]
OTHERS = [3, -2, 0, 1.5, -4.0, 2 ** 53, 2 ** 53 + 1, -(2 ** 53) - 1, 2 ** 62 - 1, 2 ** 70, True]
for a in FLOATS:
    for b in OTHERS:
        for name, f in OPS:
            if name == "**" and (huge(a) or huge(b)):
                continue  # a finite power beyond the doubles is inf here, not an error
            r1, r2 = err(lambda: f(a, b)), err(lambda: f(b, a))
            line = [name, repr(a), repr(b), show(r1), show(r2)]
            if name in "+-*/**//%":
                line.append(show(err(lambda: aug(name, a, b))))
                line.append(show(err(lambda: aug(name, b, a))))
            print(" ".join(line))

# exact comparisons at the edge of exact conversion
big = float(2 ** 53)
print(big == 2 ** 53, big + 1 == big, big + 2, big == 2 ** 53 + 2, big - 1 == 2 ** 53 - 1)
# a negative base to a fractional power is complex, zero to a negative one an error
print(type((-8.0) ** 0.5).__name__, type(-8 ** 0.5).__name__, err(lambda: 0.0 ** -2), err(lambda: 0 ** -2.0))
x = 9.0
x **= 0.5
print(x, show(2 ** 0.5), 0.5 ** 2, 1e308 * 10, -1e308 * 10)


class F(float):
    def __add__(self, other):
        return "F.add"

    def __radd__(self, other):
        return "F.radd"

    def __lt__(self, other):
        return "F.lt"

    def __truediv__(self, other):
        return "F.div"


f = F(1.5)
print(f + 1.0, f + 2, 2 + f, f < 3.0, f / 0.0, f * 2.0, type(f * 2.0).__name__)

# results are new floats: the operands are left as they were
a = 1.25
b = a
a += 1
c = [0.5]
d = c[0]
c[0] *= 4
print(a, b, c, d, show(0.1 + 0.2), 0.1 + 0.2 == 0.3, 1 / 3, 2 / 3 * 3)

# a float made by one operation and taken by the next is still a value of
# its own wherever it was also bound
u, v, w = 1.5, 2.0, 0.25
p = [u * v]
q = w + p[0]
r = (s := u * v) + w
k = w * (s2 := u - v)
n1 = -(s3 := u * v)
n2 = -(-(u * v) * w)
print(p, q, r, s, k, s2, n1, s3, n2, -u, u)
acc = []
x = 0.5
for i in range(4):
    x = w + (x if i % 2 else u * v)
    acc.append(x)
print(acc, x)


class Keep:
    def __init__(self):
        self.kept = []

    def __add__(self, other):
        self.kept.append(other)
        return other


# a float one run of an operator handed to user code is left as it was when
# a later run of the same operator meets it again
keep = Keep()
vals = []
for i in range(3):
    left = keep if i == 0 else 1.0
    vals.append(left + (keep.kept[0] if i else u * v))
print(keep.kept, vals)


class KeepRight:
    def __init__(self):
        self.kept = []

    def __radd__(self, other):
        self.kept.append(other)
        return other


def left_fresh(u, v, w):
    # the same with the new float on the left of a local or a constant
    kr = KeepRight()
    vals = []
    for i in range(3):
        right = kr if i == 0 else 1.0
        vals.append((kr.kept[0] if i else u * v) + right)
    print(kr.kept, vals)
    c0, c1, c2, xv = 0.5, -1.5, 2.0, 3.0
    print(c2 * xv + c1, (c2 * xv + c1) * xv + c0, u * v * 2 - 1, u * 2.0 + w, xv, c0, c1, c2)


left_fresh(u, v, w)
