# Classes and decorators.
log = []


def deco(tag):
    def wrap(f):
        log.append(tag)

        def inner(*a):
            return (tag, f(*a))
        return inner
    return wrap


@deco("a")
@deco("b")
def f(x):
    return x


print(f(1), log)


class Base:
    kind = "base"

    def __init__(self, v):
        self.v = v

    def show(self):
        return "Base(%d)" % self.v


class Child(Base):
    def __init__(self, v):
        super().__init__(v * 2)

    def show(self):
        return "Child:" + super().show()


print(Child(3).show(), Child.kind, Child.__name__)


def class_deco(cls):
    cls.extra = 1
    return cls


@class_deco
class E():
    pass


print(E.extra)


class Counter:
    count = 0

    @staticmethod
    def s():
        return "static"

    @classmethod
    def c(cls):
        return cls.__name__


print(Counter.s(), Counter.c())
