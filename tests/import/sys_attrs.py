# The sys module of this system (its facts differ from other interpreters,
# hence the .exp file); every check is an assert.
# source only
import sys
import usys

assert usys is sys
assert sys.__name__ == "sys"
assert "%r" % (sys,) == "<module 'sys'>"
assert sys.version == "3.4.0; NUZO Kelbo 1.23.0 on 2024-09-08"
assert sys.version_info == (3, 4, 0)
assert sys.platform == "linux" and sys.byteorder == "little"
assert sys.argv == ["sys_attrs.py"]
assert sys.path[0].endswith("import")
assert type(sys.modules) is dict and "sys" not in sys.modules
assert sys.executable.endswith("kelbo")

impl = sys.implementation
assert impl.name == "kelbo" and impl.version == (1, 23, 0, "")
assert impl._machine == "linux [GCC 13.2.0] version" and impl._kbc == 2822
assert sys.maxsize == 2**63 - 1 and sys.maxsize > 2**62

# path, ps1 and ps2 are settable; deleting one leaves nothing to read.
assert sys.ps1 == ">>> " and sys.ps2 == "... "
sys.ps1 = "$ "
assert sys.ps1 == "$ "
del sys.ps1
try:
    sys.ps1
    raise AssertionError("ps1 after del")
except AttributeError:
    pass
sys.ps1 = ">>> "
try:
    sys.no_such_attribute = 1
    raise AssertionError("sys took an unknown attribute")
except AttributeError:
    pass

# exit raises SystemExit with its argument.
for args in ((), (3,), ("text",)):
    try:
        sys.exit(*args)
    except SystemExit as e:
        assert e.args == args

# exc_info: nothing outside a handler; type, exception, None inside one.
assert sys.exc_info() == (None, None, None)
try:
    raise KeyError
except KeyError as e:
    kind, value, tb = sys.exc_info()
    assert kind is KeyError and value is e and tb is None


# atexit hands back the previous function.
def first():
    pass


assert sys.atexit(first) is None
assert sys.atexit(None) is first
