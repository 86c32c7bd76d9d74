1import a.b as c, d
from ..m import (x, y as z)
from . import *
global g
assert x, "m"
_C = const(1 << 4)
K = const((1, 2))
x = _C + errno.ENOENT
