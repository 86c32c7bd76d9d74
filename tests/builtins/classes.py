# builtins over user classes: the class statement, attribute functions, dir
class A:
    def __init__(self):
        self.v = 1
    def who(self):
        return 'A'
class B(A):
    def who(self):
        return 'B<' + super().who() + '>'
    def me(self):
        return __class__.__name__
b = B()
print(b.who(), b.me(), isinstance(b, A), issubclass(B, A))
print(getattr(b, 'v'), getattr(b, 'missing', 'dflt'), hasattr(b, 'who'), hasattr(b, 'nope'))
print(getattr(b, 'who')())
setattr(b, 'w', 5)
print(b.w, hasattr(b, 'w'))
delattr(b, 'w')
print(hasattr(b, 'w'))
try:
    delattr(b, 'w')
except AttributeError:
    print('AttributeError')
class D:
    def __dir__(self):
        return ['zz', 'aa']
print(sorted(dir(D())))
print('who' in dir(b), 'v' in dir(b))
class G:
    def __getattr__(self, name):
        if name == 'boom':
            raise KeyError(name)
        return name * 2
g = G()
print(getattr(g, 'ab'), hasattr(g, 'x'))
try:
    hasattr(g, 'boom')
except KeyError:
    print('KeyError passes through hasattr')
try:
    getattr(g, 'boom', None)
except KeyError:
    print('KeyError passes through getattr')
class Num:
    def __init__(self, n):
        self.n = n
    def __abs__(self):
        return 'abs' + str(self.n)
    def __hash__(self):
        return 42
    def __lt__(self, other):
        return self.n < other.n
    def __gt__(self, other):
        return self.n > other.n
    def __repr__(self):
        return 'Num(%d)' % self.n
    def __add__(self, other):
        return Num(self.n + (other if isinstance(other, int) else other.n))
    def __radd__(self, other):
        return Num(self.n + other)
print(abs(Num(3)), hash(Num(1)), repr(Num(2)))
nums = [Num(3), Num(1), Num(2)]
print(min(nums), max(nums), sorted(nums), sum(nums), sum(nums, Num(10)))
class It:
    def __init__(self):
        self.i = 0
    def __iter__(self):
        return self
    def __next__(self):
        self.i += 1
        if self.i > 3:
            raise StopIteration
        return self.i
print(list(It()), next(It()), sum(It()), max(It()), any(It()), all(It()))
