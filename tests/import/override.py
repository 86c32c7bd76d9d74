# Files on the search path replace the overridable built-in modules but not
# the others; a "u" prefix always names the built-in module.
import sys

sys.path.insert(0, "_over")
import errno

assert errno.OVERRIDDEN and "%r" % (errno,) == "<module 'errno' from '_over/errno.py'>"
import uerrno

assert uerrno is not errno and uerrno.ENOENT == 2 and "%r" % (uerrno,) == "<module 'errno'>"
import sys as again

assert again is sys and "%r" % (again,) == "<module 'sys'>"

# With an empty search path the loaded file module is passed over.
saved = sys.path
sys.path = []
import errno as plain

assert plain is uerrno
sys.path = saved
import errno as loaded

assert loaded.OVERRIDDEN
