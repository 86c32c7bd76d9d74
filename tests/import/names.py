# Import names: refused texts, relative imports at the top level, the search
# path and the builtins module; every check is an assert.
import sys
import builtins

sys.path.insert(0, "_mods")


def raises(kind, fn, *args):
    try:
        fn(*args)
    except kind:
        return
    raise AssertionError("no %s" % kind.__name__)


# A name never reaches a file outside the search path.
for bad in ("a/b", "../_mods/m_simple", "/etc/passwd", "m_simple\0", "a..b", ".m_simple", "m_simple."):
    raises(ImportError, __import__, bad)
raises(ValueError, __import__, "")
raises(ValueError, __import__, "m_simple", None, None, None, -1)

# A relative import with no package to walk back into.
try:
    from . import m_simple
    raise AssertionError("relative import at the top level")
except ValueError:
    pass

import m_simple

assert "%r" % (m_simple,) == "<module 'm_simple' from '_mods/m_simple.py'>"
assert m_simple.__file__ == "_mods/m_simple.py"

# With an empty search path, modules from files are not found even when
# loaded; built-in modules still are.
saved = sys.path
sys.path = []
raises(ImportError, __import__, "m_simple")
import errno

assert errno.ENOENT == 2
sys.path = saved
assert __import__("m_simple") is m_simple

# __import__ gives the top module without a fromlist, the leaf with one.
import pkg.sub

assert __import__("pkg.sub") is pkg
assert __import__("pkg.sub", None, None, ("VAL",)) is pkg.sub

# Stores into builtins go to the override dictionary that name lookup sees.
builtins.kelbo_test_name = 17
assert kelbo_test_name == 17
del builtins.kelbo_test_name
raises(NameError, lambda: kelbo_test_name)
