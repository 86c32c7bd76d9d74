# Foreign calls: 1,600,000 calls of a trivial C function (abs of the C
# library), through ffi or, under python3, ctypes.
try:
    import ffi
    absf = ffi.open("libc.so.6").func("i", "abs", "i")
except ImportError:
    import ctypes
    absf = ctypes.CDLL("libc.so.6").abs
    absf.restype = ctypes.c_int
    absf.argtypes = [ctypes.c_int]

total = 0
for i in range(1600000):
    total += absf(-i)
print(total)
