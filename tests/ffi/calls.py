# One table of calls into the test library, libc and libm, run here and by
# python3's ctypes on the same libraries: the results agree.
import ffi
import os
import sys
from _calltable import CALLS, show

here = sys.executable.rsplit("/", 1)[0]
path = here + "/libkelbo_ffitest.so"
libs = {"test": ffi.open(path), "libc": ffi.open("libc.so.6"), "libm": ffi.open("libm.so.6")}
mine = [show(libs[lib].func(res, name, codes)(*args)) for lib, res, name, codes, args in CALLS]
out = "/tmp/kelbo-ctypes-" + os.urandom(6).hex()
os.system("python3 _ctypes_side.py %s %s" % (path, out))
with open(out) as f:
    theirs = f.read().split("\n")[:-1]
os.remove(out)
print(len(mine), "calls")
for call, a, b in zip(CALLS, mine, theirs):
    if a != b:
        print("differs:", call[2], call[4], a, b)
print("agree" if mine == theirs else "disagree")
