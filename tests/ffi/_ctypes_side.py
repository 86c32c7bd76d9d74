# python3's side of calls.py: runs the table with ctypes, one repr a line.
import ctypes
import sys
from _calltable import CALLS, show

C = {"b": ctypes.c_int8, "B": ctypes.c_uint8, "h": ctypes.c_int16, "H": ctypes.c_uint16,
     "i": ctypes.c_int32, "I": ctypes.c_uint32, "l": ctypes.c_int64, "L": ctypes.c_uint64,
     "q": ctypes.c_int64, "Q": ctypes.c_uint64, "f": ctypes.c_float, "d": ctypes.c_double,
     "s": ctypes.c_char_p, "P": ctypes.c_void_p, "v": None}
libs = {"test": ctypes.CDLL(sys.argv[1]), "libc": ctypes.CDLL("libc.so.6"), "libm": ctypes.CDLL("libm.so.6")}
keep = []


def arg(code, v):
    if code in "sP" and isinstance(v, str):
        return v.encode()
    if isinstance(v, bytearray):
        buf = (ctypes.c_char * len(v)).from_buffer(v)
        keep.append(buf)
        return ctypes.cast(buf, ctypes.c_void_p)
    if code in "bBhHiIlLqQ" and isinstance(v, int):
        return C[code](v).value   # truncated as the slot is
    return v


with open(sys.argv[2], "w") as out:
    for lib, res, name, codes, args in CALLS:
        f = getattr(libs[lib], name)
        f.restype = C[res]
        f.argtypes = [C[c] for c in codes]
        r = f(*[arg(c, v) for c, v in zip(codes, args)])
        if res == "s" and r is not None:
            r = r.decode()
        out.write(show(r) + "\n")
