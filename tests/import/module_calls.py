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
