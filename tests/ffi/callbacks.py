# Callbacks: qsort with a Python comparator, narrow and wide arguments at
# their declared width and sign, a callback held only by C surviving
# collections, closures in memory the program mapped; errors of the module.
import ffi
import gc
import struct
import sys

lib = ffi.open(sys.executable.rsplit("/", 1)[0] + "/libkelbo_ffitest.so")
libc = ffi.open(None)

values = [5, -3, 2 ** 31 - 1, 0, -(2 ** 31), 17, -3, 9]
arr = bytearray(struct.pack("<8i", *values))
calls = [0]


def compare(pa, pb):
    calls[0] += 1
    a = struct.unpack("<i", ffi.as_bytearray(pa, 4))[0]
    b = struct.unpack("<i", ffi.as_bytearray(pb, 4))[0]
    return (a > b) - (a < b)


cmp = ffi.callback("i", compare, "PP")
qsort = libc.func("v", "qsort", "PLLP")
print(qsort(arr, 8, 4, cmp))
print(list(struct.unpack("<8i", arr)) == sorted(values), calls[0] > 0)

seen = []
narrow = ffi.callback("i", lambda a, b, c, d: seen.append((a, b, c, d)) or a + b + c + d, "bhiB")
call_narrow = lib.func("i", "call_narrow", "Pbhib")
for args in [(-1, -2, -3, 200), (-128, -32768, -(2 ** 31), 255), (127, 32767, 2 ** 31 - 1, 0)]:
    print(call_narrow(narrow, *args), seen[-1])
wide = ffi.callback("q", lambda a, b: seen.append((a, b)) or a - 1, "qQ")
print(lib.func("q", "call_wide", "PqQ")(wide, -(2 ** 40), 2 ** 64 - 1), seen[-1])


def twice(bits):
    x = struct.unpack("<d", struct.pack("<q", bits))[0]   # doubles arrive as their bits
    return x * 2


print(lib.func("d", "call_double", "Pd")(ffi.callback("d", twice, "d"), 1.25))
# None and an exception both return 0 to C; the exception is printed.
print(lib.func("i", "call_twice", "Pi")(ffi.callback("i", lambda x: None, "i"), 5))
print(lib.func("i", "call_twice", "Pi")(ffi.callback("i", lambda x: [][x], "i"), 5))

# From a thread the interpreter does not know: nothing runs, C gets 0.
print(lib.func("i", "call_in_thread", "Pi")(ffi.callback("i", lambda x: x + 1, "i"), 5))

# Held only by C: the closure's memory keeps the callback alive.
lib.func("v", "keep", "P")(ffi.callback("i", lambda x: x * 10 + 1, "i"))
for i in range(200):
    junk = [bytearray(100) for j in range(20)]
gc.collect()
gc.collect()
print(lib.func("i", "call_kept", "i")(4))

# The closure lies in an anonymous region the program mapped itself,
# readable, writable and executable at once.
code = cmp.cfun()
with open("/proc/self/maps") as f:
    for line in f:
        parts = line.split()
        lo, hi = [int(x, 16) for x in parts[0].split("-")]
        if lo <= code < hi:
            print(parts[1], len(parts) == 5 or parts[5].startswith("["))

print(str(lib).startswith("<ffimod "), str(lib.func("i", "nop", "i")).startswith("<ffifunc "),
      str(cmp).startswith("<fficallback "))
var = lib.var("i", "counter")
print(var.get(), str(var).endswith(": 0x29>"))
var.set(-1)
print(var.get(), str(var).endswith(": 0xffffffff>"), lib.func("i", "nop", "i")(var.get()))
buf = bytearray(8)
view = ffi.as_bytearray(lib.addr("counter"), 4)
print(view)
var.set(0x01020304)
print(view)
lib.func("v", "fill", "PiB")(buf, 3, 0xab)
print(buf)

closed = ffi.open(None)
closed.close()
for what, fn in [
    ("too few", lambda: lib.func("i", "nop", "i")()),
    ("too many", lambda: lib.func("i", "nop", "i")(1, 2)),
    ("bad code", lambda: lib.func("i", "nop", "z")),
    ("bad result code", lambda: lib.func("", "nop", "i")),
    ("bad argument", lambda: lib.func("i", "nop", "i")([1])),
    ("missing symbol", lambda: lib.func("i", "no_such_function", "")),
    ("missing variable", lambda: lib.var("i", "no_such_variable")),
    ("missing library", lambda: ffi.open("/nonexistent/libnothing.so")),
    ("not UTF-8", lambda: lib.func("s", "not_utf8", "")()),
    ("negative size", lambda: ffi.as_bytearray(0, -1)),
    ("closed library", lambda: closed.func("i", "abs", "i")),
]:
    try:
        fn()
        print(what, "no error")
    except Exception as e:
        print(what, type(e).__name__, e.args[0] if isinstance(e, OSError) else "")
print(ffi.func("i", libc.addr("abs"), "i")(-9), ffi.open(None).func("i", "abs", "i")(-5))
