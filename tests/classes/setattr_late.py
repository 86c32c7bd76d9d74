# A __setattr__ or __delattr__ that a class gets after instances of classes
# with properties have stored attributes (which then needed no lookup of
# __setattr__) is called from then on, also for subclasses made before.
log = []


class Base:
    @property
    def twice(self):
        return 2 * self.v


class Sub(Base):
    pass


b, s = Base(), Sub()
b.v = 1
s.v = 2
print(b.twice, s.twice, b.__dict__, s.__dict__)


def logged_set(self, name, value):
    log.append((type(self).__name__, name, value))
    object.__setattr__(self, name, value * 10)


Base.__setattr__ = logged_set
b.v = 3
s.v = 4
s.w = 5
print(b.twice, s.twice, sorted(s.__dict__.items()), log)

Made = type("Made", (Base,), {"__delattr__": lambda self, name: log.append(("del", name))})
m = Made()
m.v = 6
del m.v
print(m.v, log[-2:])


class Plain:
    pass


p = Plain()
p.a = 1
del p.a
try:
    del p.a
except AttributeError:
    print("AttributeError")
print(p.__dict__)
