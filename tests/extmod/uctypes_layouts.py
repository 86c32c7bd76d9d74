# One table of structure layouts, built as ctypes Structure and
# BigEndianStructure under python3 and as uctypes descriptors here (offsets
# worked out by the C rules below): sizes, offsets and field values over
# bytes written by struct.pack, and stores seen in the bytes, must agree.
import struct

TYPES = {"u8": "B", "i8": "b", "u16": "H", "i16": "h", "u32": "I", "i32": "i",
         "u64": "Q", "i64": "q", "f32": "f", "f64": "d"}
SIZES = {t: struct.calcsize("<" + c) for t, c in TYPES.items()}

# Sizes are multiples of the largest field: uctypes rounds only NATIVE sizes
# (and strides of arrays of structures) up, ctypes every one.
INNER = [("p", "s", "u16"), ("q", "s", "u8"), ("r", "s", "i8")]
LAYOUTS = [
    ("scalars", [("a", "s", "u8"), ("b", "s", "u32"), ("c", "s", "i16"), ("d", "s", "u64"),
                 ("e", "s", "i8"), ("f", "s", "f32"), ("g", "s", "f64"), ("h", "s", "i64"),
                 ("i", "s", "i32")], None),
    ("arrays", [("n", "s", "u16"), ("arr", "a", "u32", 3), ("raw", "a", "u8", 5), ("t", "s", "i64"),
                ("sh", "a", "i16", 2)], None),
    ("bits", [("x", "b", "u8", 3), ("y", "b", "u8", 5), ("z", "b", "u16", 9), ("w", "b", "u16", 7),
              ("q", "b", "u32", 20), ("r", "b", "u32", 12)], None),
    ("nested", [("h", "s", "u8"), ("inner", "n", INNER), ("after", "s", "u8"), ("items", "an", INNER, 3),
                ("tail", "s", "u16")], None),
    ("packed", [("a", "s", "u8"), ("x", "s", "u32"), ("y", "s", "i64"), ("f", "s", "f64"), ("s", "s", "i16"),
                ("z", "s", "u8")], 1),
]


def value_for(t, k):
    if t[0] == "f":
        return 1.5 + k if t == "f32" else -2.25e100 + k
    bits = SIZES[t] * 8
    if t[0] == "u":
        return (1 << bits) - 3 - k
    return -(1 << (bits - 1)) + 7 + k


try:
    import uctypes

    def c_layout(shape, pack, big):
        # (name, offset, bit position, field) in order; size and alignment.
        out, off, align, run = [], 0, 1, None
        for f in shape:
            name, kind, t = f[0], f[1], f[2]
            if kind == "b":
                size = SIZES[t]
                if run and run[0] == size and run[2] + f[3] <= size * 8:
                    pos = run[2]
                    run[2] += f[3]
                else:
                    off = (off + size - 1) // size * size
                    run = [size, off, f[3]]
                    pos = 0
                    off += size
                align = max(align, size)
                out.append((name, run[1], size * 8 - pos - f[3] if big else pos, f))
                continue
            run = None
            if kind in ("n", "an"):
                _, isize, ialign = c_layout(t, pack, big)
                a, size = ialign, isize * (f[3] if kind == "an" else 1)
            else:
                a = SIZES[t]
                size = SIZES[t] * (f[3] if kind == "a" else 1)
            if pack:
                a = min(a, pack)
            off = (off + a - 1) // a * a
            out.append((name, off, 0, f))
            off += size
            align = max(align, a)
        return out, (off + align - 1) // align * align, align

    def descriptor(shape, pack, big):
        d = {}
        for name, off, pos, f in c_layout(shape, pack, big)[0]:
            kind, t = f[1], f[2]
            if kind == "s":
                d[name] = off | getattr(uctypes, t.replace("u", "UINT").replace("i", "INT").replace("f", "FLOAT"))
            elif kind == "a":
                code = getattr(uctypes, t.replace("u", "UINT").replace("i", "INT"))
                d[name] = (off | uctypes.ARRAY, f[3] | code)
            elif kind == "b":
                code = getattr(uctypes, "BF" + t.replace("u", "UINT"))
                d[name] = off | pos << uctypes.BF_POS | f[3] << uctypes.BF_LEN | code
            elif kind == "n":
                d[name] = (off, descriptor(t, pack, big))
            else:
                d[name] = (off | uctypes.ARRAY, f[3], descriptor(t, pack, big))
        return d

    def build(shape, pack, big, buf):
        desc = descriptor(shape, pack, big)
        layout = uctypes.BIG_ENDIAN if big else uctypes.NATIVE
        s = uctypes.struct(uctypes.addressof(buf), desc, layout)
        offsets = [(n, o) for n, o, p, f in c_layout(shape, pack, big)[0]]
        return s, offsets, uctypes.sizeof(desc, layout)
except ImportError:
    import ctypes

    CT = {"u8": ctypes.c_uint8, "i8": ctypes.c_int8, "u16": ctypes.c_uint16, "i16": ctypes.c_int16,
          "u32": ctypes.c_uint32, "i32": ctypes.c_int32, "u64": ctypes.c_uint64, "i64": ctypes.c_int64,
          "f32": ctypes.c_float, "f64": ctypes.c_double}

    def ctype(shape, pack, big):
        fields = []
        for f in shape:
            kind, t = f[1], f[2]
            if kind == "s":
                fields.append((f[0], CT[t]))
            elif kind == "a":
                fields.append((f[0], CT[t] * f[3]))
            elif kind == "b":
                fields.append((f[0], CT[t], f[3]))
            elif kind == "n":
                fields.append((f[0], ctype(t, pack, big)))
            else:
                fields.append((f[0], ctype(t, pack, big) * f[3]))
        ns = {"_fields_": fields}
        if pack:
            ns["_pack_"] = pack
        return type("S", (ctypes.BigEndianStructure if big else ctypes.Structure,), ns)

    def build(shape, pack, big, buf):
        cls = ctype(shape, pack, big)
        s = cls.from_buffer(buf)
        offsets = [(f[0], getattr(cls, f[0]).offset) for f in shape]
        size = ctypes.sizeof(cls)
        if big:     # uctypes does not round a non-native size up
            types = {f[0]: f[1] for f in cls._fields_}
            size = max(getattr(cls, f[0]).offset + ctypes.sizeof(types[f[0]]) for f in shape)
        return s, offsets, size


def fill(shape, s, offsets, buf, big):
    # Values through struct.pack at each scalar's offset, then read back.
    order = ">" if big else "<"
    k = 0
    for (name, off), f in zip(offsets, shape):
        if f[1] == "s":
            struct.pack_into(order + TYPES[f[2]], buf, off, value_for(f[2], k))
        elif f[1] == "a":
            for j in range(f[3]):
                struct.pack_into(order + TYPES[f[2]], buf, off + j * SIZES[f[2]], value_for(f[2], k + j))
        k += 1


def show(shape, s):
    out = []
    for f in shape:
        v = getattr(s, f[0])
        if f[1] == "a":
            v = [v[j] for j in range(f[3])]
        elif f[1] == "n":
            v = (v.p, v.q, v.r)
        elif f[1] == "an":
            v = [(v[j].p, v[j].q, v[j].r) for j in range(f[3])]
        out.append((f[0], v))
    return out


for name, shape, pack in LAYOUTS:
    for big in (False, True):
        if pack and big:
            continue
        buf = bytearray(200)
        s, offsets, size = build(shape, pack, big, buf)
        print(name, "big" if big else "native", size, offsets)
        if name in ("bits", "nested"):
            for i in range(len(buf)):
                buf[i] = (i * 37 + 11) & 255
        else:
            fill(shape, s, offsets, buf, big)
        print(" ", show(shape, s))
        # Stores: every scalar and bit field gets a new value.
        for f in shape:
            if f[1] in ("s", "b"):
                v = 3.75 if f[2][0] == "f" else (0x5A5A5A5A5A5A5A5A & ((1 << (f[3] if f[1] == "b" else SIZES[f[2]] * 8)) - 1))
                setattr(s, f[0], v)
            elif f[1] == "a":
                getattr(s, f[0])[1] = 77
        print(" ", bytes(buf[:size]).hex())
        print(" ", show(shape, s))
