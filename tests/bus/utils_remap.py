# lcd_utils; under python3 the same lines come from a model that rounds
# every step to single precision, and the outputs are compared.
try:
    import lcd_utils
    remap, conv = lcd_utils.remap, lcd_utils.int_float_converter
except ImportError:
    import ctypes
    import struct

    def f32(x):
        return ctypes.c_float(x).value

    def remap(value, old_min, old_max, new_min, new_max):
        args = (value, old_min, old_max, new_min, new_max)
        for a in args:
            if not isinstance(a, (int, float)):
                raise TypeError("can't convert to int")
        any_float = any(isinstance(a, float) for a in args)
        v, lo, hi, nlo, nhi = [f32(float(a)) for a in args]
        try:
            q = f32(f32(v - lo) * f32(nhi - nlo)) / f32(hi - lo)
        except ZeroDivisionError:
            q = float("nan")
        r = f32(f32(q) + nlo)
        if any_float:
            return r
        return int(r) if -2**31 <= r < 2**31 else -2**31

    def conv(v):
        if isinstance(v, float):
            return struct.unpack("<I", bytes(ctypes.c_float(v)))[0]
        return struct.unpack("<f", struct.pack("<I", v & 0xFFFFFFFF))[0]

cases = [
    (5, 0, 10, 0, 100), (5.0, 0, 10, 0, 100), (3, 0, 4, 0, 10), (-3, 0, 4, 0, 10),
    (16777217, 0, 1, 0, 1), (0.1, 0, 0.3, 0, 1), (1 / 3, 0.0, 1, 100, 200.5),
    (2000, 200, 3900, 0, 480), (True, 0, 2, 0, 10), (1e30, 0, 1e-10, 0, 1),
    (1, 0, 0, 0, 1), (3e9, 0, 1, 0, 1.0), (3000000000, 0, 1, 0, 1),
]
for c in cases:
    got = remap(*c)
    print(c, got, type(got).__name__)
print(remap(value=1, old_min=0, old_max=2, new_min=0, new_max=9), remap(1, 0, 2, new_max=9, new_min=0))
for bad in (("1", 0, 1, 0, 1), (None, 0, 1, 0, 1), (1, 0, 2, 0)):
    try:
        remap(*bad)
    except TypeError:
        print("TypeError")

for v in (1.0, -2.0, 0.1, 1e40, -0.0, 1065353216, 3221225472, -1, 2**32 + 1065353216, 0x7F800000, 1):
    print(v, conv(v))
