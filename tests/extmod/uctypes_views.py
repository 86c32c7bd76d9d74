# uctypes views: bit fields, byte arrays sharing memory, bounds, pointers
# into bytearrays (reads and stores), the buffer of a struct, errors, and a
# descriptor that holds itself.
import struct
import uctypes

U = uctypes
print(U.sizeof({"a": 0 | U.UINT8, "b": 4 | U.UINT32}), U.sizeof({"a": 0 | U.UINT8, "b": 4 | U.UINT32}, U.LITTLE_ENDIAN))
print(U.sizeof({"a": 0 | U.UINT8, "b": 1 | U.UINT32}, U.LITTLE_ENDIAN), U.sizeof({"a": 0 | U.UINT8, "b": 1 | U.UINT32}))
print(U.sizeof((0 | U.ARRAY, 3 | U.UINT16)), U.sizeof({"p": (2 | U.PTR, U.UINT8)}), U.sizeof(bytearray(7)))

b = bytearray(b"\xf0\x00")
bf = {"f": 0 | 4 << U.BF_POS | 3 << U.BF_LEN | U.BFUINT8, "g": 0 | 4 << U.BF_POS | 4 << U.BF_LEN | U.BFINT8,
      "h": 0 | 2 << U.BF_POS | 10 << U.BF_LEN | U.BFUINT16}
s = U.struct(U.addressof(b), bf, U.LITTLE_ENDIAN)
print(s.f, s.g, s.h)
s.f = 0
print(b.hex(), s.g)
s.h = 0xFFFF
print(b.hex())
print(U.struct(U.addressof(b), bf, U.BIG_ENDIAN).h)

b = bytearray(b"\x01\x02\x03\x04\x05\x06\x07\x08")
desc = {"arr": (0 | U.ARRAY, 4 | U.UINT8), "w": (0 | U.ARRAY, 2 | U.UINT16), "x": 0 | U.UINT16,
        "sub": (2, {"y": 0 | U.UINT16}), "recs": (0 | U.ARRAY, 2, {"a": 0 | U.UINT8, "b": 1 | U.UINT16})}
s = U.struct(U.addressof(b), desc, U.BIG_ENDIAN)
arr = s.arr
arr[0] = 0x11
print(type(arr).__name__, arr, b[0], s.x, s.sub.y, s.w[1], s.recs[1].b)
s.w[0] = 0xABCD
print(b.hex())
for i in (2, -1, 100):
    try:
        s.w[i]
    except IndexError as e:
        print("IndexError", i, e)
try:
    s.recs[2]
except IndexError as e:
    print("IndexError", e)
n = U.struct(U.addressof(b), desc, U.NATIVE)
print(n.x, n.sub.y, n.recs[1].b, n.recs[1].a)

# Pointers: to scalars and to structures; stores go through the pointer.
target = bytearray(16)
holder = bytearray(8)
struct.pack_into("<Q", holder, 0, U.addressof(target))
p = U.struct(U.addressof(holder), {"p16": (0 | U.PTR, U.UINT16), "ps": (0 | U.PTR, {"a": 0 | U.UINT16, "b": 2 | U.INT8})})
v = p.p16
print(int(v) == U.addressof(target), str(v).split()[:2])
v[1] = 0xBEEF
v[7] = 0x1234
p.ps[1].b = -2
print(target.hex(), v[1], p.ps[0].a, p.ps[1].b, p.ps[3].a)
print(str(s).split()[:2], str(U.struct(0, (1 | U.ARRAY, 2 | U.UINT8))).split()[:2],
      str(U.struct(0, (3 << 29, 1))).split()[:2], str(U.struct(0, 5)).split()[:2])

# Buffer protocol; bytes_at copies, bytearray_at shares.
mem = bytearray(b"abcdefgh")
s = U.struct(U.addressof(mem), {"a": 1 | U.UINT32})
print(bytes(s), len(memoryview(s)), U.bytes_at(U.addressof(mem) + 1, 3))
shared = U.bytearray_at(U.addressof(mem) + 2, 2)
shared[0] = 0x5A
print(mem, U.sizeof(s))
wide = bytearray(16)
w = U.struct(U.addressof(wide), {"u": 0 | U.UINT64, "i": 8 | U.INT64})
w.u = -1
w.i = 2 ** 63
print(w.u, w.i, wide.hex())
w.u = 2 ** 70 + 5
print(w.u)

# Errors.
def err(f):
    try:
        f()
    except (TypeError, KeyError, RuntimeError, IndexError) as e:
        print(type(e).__name__, e)

err(lambda: s.missing)
err(lambda: U.sizeof(5))
err(lambda: U.sizeof(s, 1))
err(lambda: U.sizeof("x"))
err(lambda: U.sizeof({"a": "x"}))
err(lambda: s[0])
err(lambda: U.struct(0, (0 | U.ARRAY, 2 | U.UINT8)).a)
err(lambda: setattr(U.struct(U.addressof(b), desc), "sub", 1))
loop = {"n": 0 | U.UINT8}
loop["self"] = (0, loop)
t = U.struct(U.addressof(b), loop)
print(t.self.self.self.n)
err(lambda: U.sizeof(loop))
err(lambda: bytes(t))
