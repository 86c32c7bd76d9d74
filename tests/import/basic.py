# Modules, packages, submodules and relative imports from the fixture
# directory _mods; every check is an assert.
import sys

sys.path.insert(0, "_mods")

import m_simple

assert m_simple.X == 1 and m_simple.f() == 2
assert sys.modules["m_simple"] is m_simple
import m_simple as again

assert again is m_simple

# A module's attributes can be set and deleted; its __dict__ is its globals.
m_simple.extra = 5
assert m_simple.__dict__["extra"] == 5
del m_simple.extra
assert "extra" not in m_simple.__dict__
try:
    del m_simple.extra
    raise AssertionError("deleting a missing attribute")
except (KeyError, AttributeError):
    pass
assert m_simple.__name__ == "m_simple"

# import a.b.c binds a; the submodules become attributes of their packages.
import pkg.deep.leaf

assert pkg.INIT == "pkg"
assert pkg.deep.leaf.LEAF == (41, 41)
assert pkg.deep.D == 41
assert sys.modules["pkg.deep.leaf"] is pkg.deep.leaf
assert pkg.helper.H == 41  # loaded by the relative import of pkg.deep

import pkg.sub as s

assert s is sys.modules["pkg.sub"] and s.VAL == 42 and s.SAME

from pkg import sub, helper

assert sub is s and helper.H == 41
from pkg.deep import leaf

assert leaf is pkg.deep.leaf

# A directory without __init__.py is an empty package.
import nsdir

assert nsdir.__path__
from nsdir import inner

assert inner.Y == 5 and nsdir.inner is inner
import nsdir.inner

assert nsdir.inner.Y == 5

# Circular imports see the partly made module.
import circ_a

assert circ_a.get() == 2
import circ_b

assert circ_b.get() == 1

# A module that raises while importing is not kept, and the next import
# runs it again.
import counter

for attempt in (1, 2):
    try:
        import bad_mod
        raise AssertionError("bad_mod imported")
    except ValueError:
        pass
    assert "bad_mod" not in sys.modules
    assert counter.n == attempt

try:
    import bad_pkg
    raise AssertionError("bad_pkg imported")
except KeyError:
    pass
assert "bad_pkg" not in sys.modules

# Names that are not there.
for name in ("no_such_module", "pkg.no_such_sub", "m_simple.not_a_package"):
    try:
        __import__(name)
        raise AssertionError(name)
    except ImportError:
        pass
try:
    from pkg import no_such_name
    raise AssertionError("no_such_name")
except ImportError:
    pass
