# Where classes here follow their own rules.

# The lookup order is depth first, left to right: in a diamond the shared
# base is searched with the first branch, before the second branch.

class A:
    def who(self):
        return "A"
    def only_a(self):
        return "only A"
class B(A):
    pass
class C(A):
    def who(self):
        return "C"
class D(B, C):
    pass
print(D().who(), D().only_a(), C().who())

# Two bases that share a base derived from a built-in type clash.
class Base(list):
    pass
class L1(Base):
    pass
class L2(Base):
    pass
try:
    class Both(L1, L2):
        pass
    print("created")
except TypeError:
    print("TypeError")

# An __init__ that does not call the base's: the list is built from the
# construction arguments afterwards.
class Lazy(list):
    def __init__(self, items):
        self.note = "noted"
lz = Lazy([5, 6])
print(len(lz), lz.note, lz[1])

# A property (or any accessor) cannot be added to a class once another class
# derives from it.
def get_y(self):
    return "y"
class Parent:
    pass
class Kid(Parent):
    pass
try:
    Parent.y = property(get_y)
    print("added")
except AttributeError:
    print("AttributeError")
