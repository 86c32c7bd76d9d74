# Operator methods: binary, reflected, in-place, unary, comparisons,
# truth, hashing, conversions and calls.

class V:
    def __init__(self, x):
        self.x = x
    def __repr__(self):
        return "V(%r)" % (self.x,)
    def __add__(self, o):
        return V(self.x + (o.x if isinstance(o, V) else o))
    def __radd__(self, o):
        return V(o + self.x)
    def __sub__(self, o):
        return V(self.x - o)
    def __rsub__(self, o):
        return V(o - self.x)
    def __mul__(self, o):
        return V(self.x * o)
    def __rmul__(self, o):
        return V(o * self.x * 10)
    def __truediv__(self, o):
        return V(self.x / o)
    def __floordiv__(self, o):
        return V(self.x // o)
    def __mod__(self, o):
        return V(self.x % o)
    def __pow__(self, o):
        return V(self.x ** o)
    def __lshift__(self, o):
        return V(self.x << o)
    def __rshift__(self, o):
        return V(self.x >> o)
    def __and__(self, o):
        return V(self.x & o)
    def __or__(self, o):
        return V(self.x | o)
    def __xor__(self, o):
        return V(self.x ^ o)
    def __neg__(self):
        return V(-self.x)
    def __pos__(self):
        return V(+self.x + 1000)
    def __abs__(self):
        return V(abs(self.x))
    def __invert__(self):
        return V(~self.x)
    def __lt__(self, o):
        return self.x < o.x
    def __le__(self, o):
        return self.x <= o.x
    def __gt__(self, o):
        return self.x > o.x
    def __ge__(self, o):
        return self.x >= o.x
    def __eq__(self, o):
        return isinstance(o, V) and self.x == o.x
    def __hash__(self):
        return hash(self.x)

a, b = V(6), V(4)
print(a + b, a + 1, 1 + a, a - 1, 10 - a, a * 2, 3 * a)
print(a / 4, a // 4, a % 4, a ** 2, a << 2, a >> 1, a & 3, a | 1, a ^ 5)
print(-a, +a, abs(V(-3)), ~a)
print(a < b, a <= b, a > b, a >= b, a == V(6), a != V(6), a == b, a != b)
print(len({V(1), V(1), V(2)}), hash(V(3)) == hash(3))
print(sorted([V(3), V(1), V(2)]))

# In-place: __iadd__ used when present, else the plain operator.
class Acc:
    def __init__(self):
        self.items = []
    def __iadd__(self, o):
        self.items.append(o)
        return self
    def __add__(self, o):
        return "plain add"
acc = Acc()
same = acc
acc += 1
acc += 2
print(acc is same, acc.items)
v = V(1)
v += 5
v -= 2
v *= 3
print(v)

# Truth and length
class Empty:
    def __len__(self):
        return 0
class Truthy:
    def __bool__(self):
        return True
    def __len__(self):
        return 0
class Falsy:
    def __bool__(self):
        return False
print(bool(Empty()), bool(Truthy()), bool(Falsy()), bool(object()), not Falsy())
if Empty():
    print("wrong")
else:
    print("empty is false")

# Conversions
class Num:
    def __int__(self):
        return 42
    def __float__(self):
        return 2.5
print(int(Num()), float(Num()))

# Calls
class Adder:
    def __init__(self, n):
        self.n = n
    def __call__(self, x, y=0, *rest, k=1):
        return self.n + x + y + sum(rest) + k
add = Adder(100)
print(add(1), add(1, 2), add(1, 2, 3, 4), add(1, k=10), callable(add), callable(V(1)))

# Equality without __eq__ is identity; hashing of plain instances works.
class P:
    pass
p, q = P(), P()
print(p == p, p == q, p != q, len({p, q, p}))
d = {p: 1}
print(d[p])

# NotImplemented from one side lets the other side answer.
class Left:
    def __add__(self, o):
        return NotImplemented
class Right:
    def __radd__(self, o):
        return "right answered"
print(Left() + Right())

# __repr__ and __str__
class S:
    def __str__(self):
        return "str-form"
    def __repr__(self):
        return "repr-form"
class OnlyRepr:
    def __repr__(self):
        return "only-repr"
print(S(), str(S()), repr(S()), [S()], OnlyRepr(), str(OnlyRepr()))
print("%s %r" % (S(), S()), "{} {!r}".format(S(), S()))
