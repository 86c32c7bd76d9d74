# Calls of bound toolkit functions: the start guard, the argument count and
# keyword checks, integer narrowing to the C parameter's width, and results
# of each integer width and of bool.
import nuzo


def err(f, *args, **kw):
    try:
        r = f(*args, **kw)
    except Exception as e:
        return type(e).__name__
    return r


# Before the toolkit starts only the start and the query may run.
print(err(nuzo.tick_get), nuzo.is_initialized())
nuzo.init()
nuzo.init()
print(nuzo.is_initialized())

# The keyword check comes first, whatever the count.
print(err(nuzo.tick_inc, x=1), err(nuzo.tick_inc), err(nuzo.tick_inc, 1, 2), err(nuzo.tick_get, 1))

# Values that an integer parameter cannot take.
for v in (1.5, "1", None, [], 2**70, -2**70):
    print(repr(v)[:8], err(nuzo.trigo_sin, v))

# Narrowing without a range check: the low bits of the value arrive, and
# bool gives 0 or 1.
for f, bits, args in ((nuzo.trigo_sin, 16, (90,)), (nuzo.color_16_16_mix, 8, (0xFFFF, 0, 100)),
                      (nuzo.atan2, 32, (3, 4)), (nuzo.fs_is_ready, 8, (65,))):
    wide = args[:-1] + (args[-1] + (1 << bits),)
    neg = args[:-1] + (args[-1] - (1 << bits),)
    print(f(*args), f(*args) == f(*wide) == f(*neg))
print(nuzo.color_16_16_mix(0xFFFF, 0, True) == nuzo.color_16_16_mix(0xFFFF, 0, 1))
print(nuzo.trigo_sin(False), nuzo.trigo_sin(2**40 + 90))

# The tick: a uint32 parameter takes -1 as 2**32 - 1, so adding it counts
# back by one; the result stays unsigned.
t = nuzo.tick_get()
nuzo.tick_inc(1000)
print(nuzo.tick_elaps(t))
nuzo.tick_inc(-1)
print(nuzo.tick_elaps(t), nuzo.tick_elaps(t + 2000))

# Signed and unsigned results, 64-bit results and bools.
print(nuzo.map(5, 0, 10, 0, -100), nuzo.pow(-3, 39), nuzo.pow(2, 62))
print(nuzo.text_is_cjk(0x4E2D), nuzo.text_is_cjk(0x41), nuzo.color_format_has_alpha(nuzo.COLOR_FORMAT.ARGB8888))
print(nuzo.text_utf8_pack(0x20AC) == int.from_bytes("\u20ac".encode(), "little"))

# Enumerations are types whose members are the toolkit's values.
print(nuzo.ALIGN.DEFAULT, nuzo.ALIGN.CENTER, nuzo.ALIGN.OUT_RIGHT_BOTTOM, nuzo.RESULT.OK)
print(err(lambda: nuzo.ALIGN.NOWHERE))

# A function object stands for its C pointer as a read-only buffer.
m = memoryview(nuzo.tick_get)
print(len(m), int.from_bytes(bytes(m), "little") != 0)


def store():
    m[0] = 1


print(err(store))
print(type(nuzo.tick_get).__name__, type(nuzo.tick_get) is type(nuzo.tick_inc))

nuzo.deinit()
print(nuzo.is_initialized(), err(nuzo.tick_get))
