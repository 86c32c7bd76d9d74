# Stores into instances of a class that has a property: names the class has
# no member for go into the instance, and a property or descriptor that comes
# later for such a name, or a __setattr__, takes the next store. No class
# before these has a __setattr__ of its own.
class Desc:
    def __set__(self, obj, value):
        log.append(("desc", value))

    def __get__(self, obj, cls):
        return "desc"


class Mixed:
    @property
    def p(self):
        return "p"

    @p.setter
    def p(self, value):
        log.append(("p", value))

    def method(self):
        return "method"


class Child(Mixed):
    pass


log = []
m = Mixed()
c = Child()
for i in range(3):
    m.a = i
    m.b = i * 2
    c.a = -i
    m.p = i
m.method = "shadowed"
print(m.a, m.b, c.a, m.method, m.p, sorted(m.__dict__), sorted(c.__dict__), log)
log.clear()
Mixed.x = property(lambda self: "x from property", lambda self, v: log.append(("x", v)))
Mixed.y = Desc()
for obj in (m, c):
    obj.x = 10
    obj.y = 20
print(m.x, c.y, sorted(m.__dict__), sorted(c.__dict__), log)
log.clear()


class Watched:
    @property
    def q(self):
        return "q"

    def __setattr__(self, name, value):
        log.append(("setattr", name, value))
        object.__setattr__(self, name, value)


w = Watched()
w.n = 1
m.e = 2
try:
    c.p2 = 3
    Mixed.p2 = property(lambda self: "p2")
    c.p2 = 4
except AttributeError:
    print("AttributeError")
print(w.n, m.e, log)
