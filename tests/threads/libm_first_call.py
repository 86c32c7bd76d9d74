# The first math calls of the process come from four threads at once: each
# must wait for the math library's functions and get the same exact results
# as a single call would.
import _thread
import cmath
import math
import struct

CASES = [
    ("sin", lambda: math.sin(1.0)), ("cos", lambda: math.cos(2.0)), ("tan", lambda: math.tan(0.5)),
    ("asin", lambda: math.asin(0.3)), ("acos", lambda: math.acos(0.3)), ("atan", lambda: math.atan(3.0)),
    ("atan2", lambda: math.atan2(1.0, -2.0)), ("sinh", lambda: math.sinh(1.5)), ("cosh", lambda: math.cosh(1.5)),
    ("tanh", lambda: math.tanh(0.7)), ("asinh", lambda: math.asinh(2.0)), ("acosh", lambda: math.acosh(2.0)),
    ("atanh", lambda: math.atanh(0.5)), ("exp", lambda: math.exp(1.7)), ("expm1", lambda: math.expm1(1e-5)),
    ("log", lambda: math.log(10.0)), ("log2", lambda: math.log2(10.0)), ("log10", lambda: math.log10(7.0)),
    ("pow", lambda: math.pow(2.5, 3.1)), ("**", lambda: 1.1 ** 2.7), ("sqrt", lambda: math.sqrt(2.0)),
    ("erf", lambda: math.erf(0.4)), ("erfc", lambda: math.erfc(0.4)), ("gamma", lambda: math.gamma(4.5)),
    ("lgamma", lambda: math.lgamma(3.3)), ("floor", lambda: math.floor(-2.5)), ("fmod", lambda: math.fmod(7.5, 2.0)),
    ("%", lambda: -7.5 % 2.0), ("frexp", lambda: math.frexp(3.0)), ("ldexp", lambda: math.ldexp(0.75, 5)),
    ("modf", lambda: math.modf(-2.25)), ("round", lambda: round(2.675, 2)), ("round-", lambda: round(1234.5678, -2)),
    ("round0", lambda: round(2.5)), ("cexp", lambda: cmath.exp(1 + 2j)), ("cabs", lambda: abs(3 + 4j)),
]

start = False
lock = _thread.allocate_lock()
results = []
left = [4]
done = _thread.allocate_lock()
done.acquire()


def worker():
    while not start:
        pass
    mine = [(name, f()) for name, f in CASES]
    with lock:
        results.append(mine)
        left[0] -= 1
        if left[0] == 0:
            done.release()


for _ in range(4):
    _thread.start_new_thread(worker, ())
start = True
done.acquire()
single = [(name, f()) for name, f in CASES]
print(len(results), all(r == single for r in results))


def bits(v):
    if isinstance(v, tuple):
        return " ".join(bits(x) for x in v)
    if isinstance(v, complex):
        return bits(v.real) + " " + bits(v.imag)
    return struct.pack("<d", v).hex()


# python3 computes gamma and lgamma itself, not through the math library:
# only their agreement across threads is shown, above.
for name, value in single:
    if name not in ("gamma", "lgamma"):
        print(name, bits(value))
