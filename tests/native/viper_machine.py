# Viper results python3 cannot give: 64-bit wrapping, unsigned words and
# memory through pointers; and the compile-time errors of viper code.
import array


@kelbo.viper
def wrap(a: int, b: int):
    return (a + b, a * b, a - b, a << 1)


@kelbo.viper
def unsigned(a: uint, b: uint):
    return (a + b, a - b, a >> 60, a > b)


@kelbo.viper
def signed_shift(a: int) -> int:
    return a >> 60


@kelbo.viper
def to_uint(x) -> uint:
    return uint(x)


@kelbo.viper
def poke(buf, words):
    p8 = ptr8(buf)
    p16 = ptr16(buf)
    p32 = ptr32(buf)
    p8[0] = 0x1FF
    p16[1] = 0xABCD
    p32[1] = 0x01020304
    q = ptr32(words)
    q[2] = q[0] + q[1]
    return (p8[1], p16[1], p32[1], q[2], p8[3])


big = 2 ** 62
print(wrap(big, big), wrap(-2 ** 63, -1), wrap(2 ** 63 - 1, 1))
print(unsigned(0, 1), unsigned(2 ** 64 - 1, 2 ** 63), signed_shift(-2 ** 63), signed_shift(2 ** 63 - 1))
print(to_uint(-1), to_uint(2 ** 64 + 7), wrap(2 ** 64 + 3, 0)[0])
b = bytearray(8)
a = array.array("I", [40000, 2000, 0])
print(poke(b, a), b, a)

# Compile-time errors: the type and the names in the message.
SOURCES = [
    "def f(x: int):\n    y = x\n    y = [y]\n",
    "def f():\n    return z + 1\n    z = 1\n",
    "def f(a: int, b: uint):\n    return a < b\n",
    "def f(a: uint, b: uint):\n    return a // b\n",
    "def f(a: int, b: int):\n    return a / b\n",
    "def f(a: int):\n    return not a\n",
    "def f(p: ptr8):\n    return p + 1\n",
    "def f(x: int) -> uint:\n    return x\n",
    "def f(b):\n    p = ptr(b)\n    return p[0]\n",
    "def f(b, x: int):\n    p = ptr8(b)\n    p[0] = b\n",
    "def f():\n    yield 1\n",
    "def f(a, b):\n    return int(a, b)\n",
]
for src in SOURCES:
    try:
        exec("@kelbo.viper\n" + src)
        print("compiled")
    except (ViperTypeError, NotImplementedError) as e:
        print(type(e).__name__ + ":", e)
