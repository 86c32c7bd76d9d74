# Attribute stores on instances: plain classes store into the instance, and
# every class whose stores must run code (properties, descriptors,
# __setattr__, such members added after instances exist) still runs it;
# a delete removes the instance's own value.
class Plain:
    pass


class WithProperty:
    def __init__(self):
        self._v = 0

    @property
    def v(self):
        return self._v

    @v.setter
    def v(self, value):
        self._v = value * 10


class Logged:
    def __setattr__(self, name, value):
        log.append((name, value))


class Late:
    pass


class Sub(list):
    pass


log = []
p = Plain()
p.a = 1
p.a += 1
w = WithProperty()
w.v = 3
g = Logged()
g.x = 5
late = Late()
late.y = 1


def set_y(self, value):
    log.append(("late", value))


Late.y = property(lambda self: "from property", set_y)
late.y = 2
s = Sub([1, 2])
s.tag = "t"
del p.a
print(hasattr(p, "a"), w.v, w._v, g.__dict__, s.tag, len(s), log)
for i in range(3):
    p.b = i
print(p.b, p.__dict__)
