# Calls of module functions (module.f(...)) in loops: the module's own
# functions, one replaced and then deleted between calls, names given by the
# module's __getattr__, and names neither holds.
import sys

sys.path.insert(0, "_mods")
import math
import m_funcs

total = 0
for i in range(1, 200):
    total += m_funcs.double(i) + math.floor(math.sqrt(i))
print(total)
orig = m_funcs.double
for i in range(3):
    if i == 1:
        m_funcs.double = lambda x: -x
    print(m_funcs.double(3))
del m_funcs.double
for i in range(2):
    try:
        m_funcs.double(3)
    except AttributeError as e:
        print("AttributeError", e)
    m_funcs.double = orig
print(m_funcs.double(4), [m_funcs.missing_a(i) for i in range(3)], m_funcs.__name__)
for mod, name in ((math, "nosuch"), (m_funcs, "other")):
    try:
        getattr(mod, name)
        mod.nosuch(1) if mod is math else mod.other(1)
    except AttributeError:
        print("AttributeError", name)

# Built-in functions called through their module: of one, two and any number
# of arguments, with a float subclass, and with wrong counts or keywords,
# which raise.
class F(float):
    pass


print(math.sqrt(F(2.25)), math.pow(2, 10), math.log(8, 2), math.log(math.e), math.copysign(1, -0.0),
      math.isclose(1, 1.0000001, rel_tol=1e-3), math.isclose(1, 2))
for call in (lambda: math.sqrt(), lambda: math.sqrt(1, 2), lambda: math.pow(2), lambda: math.sqrt(x=4),
             lambda: math.sqrt("4"), lambda: math.log(), lambda: math.log(1, 2, 3), lambda: math.isclose(1)):
    try:
        call()
    except TypeError:
        print("TypeError")
