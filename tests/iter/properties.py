# property: the decorator forms, explicit construction, missing accessors.

def show(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)

class C:
    def __init__(self):
        self._v = 1
    @property
    def v(self):
        return self._v
    @v.setter
    def v(self, value):
        self._v = value * 2
    @v.deleter
    def v(self):
        print('deleting')
        self._v = None

c = C()
print(c.v)
c.v = 5
print(c.v)
del c.v
print(c.v)

class RO:
    @property
    def x(self):
        return 'ro'
r = RO()
print(r.x)
def set_x():
    r.x = 1
def del_x():
    del r.x
show(set_x)
show(del_x)

def get_a(self):
    return self._a
def set_a(self, v):
    self._a = v
class E:
    a = property(get_a, set_a, None, 'the a')
    b = property(fset=set_a) if False else property(None, set_a)
e = E()
e.a = 3
print(e.a)
e.b = 4
print(e.a)
show(lambda: e.b)

p = property(get_a)
q = p.setter(set_a)
print(p is q, type(p).__name__, isinstance(q, property))
g = q.getter(lambda self: 'new')
class F:
    a = p
    b = q
    c = g
f = F()
f._a = 'old'
print(f.a, f.b, f.c)
def set_fa():
    f.a = 1
show(set_fa)
f.b = 'set'
print(f.a, f.c)

class Counter:
    count = 0
    @property
    def next_id(self):
        Counter.count += 1
        return Counter.count
k = Counter()
print(k.next_id, k.next_id, Counter.count)

class Base:
    @property
    def name(self):
        return 'base:' + type(self).__name__
class Derived(Base):
    pass
print(Derived().name)
