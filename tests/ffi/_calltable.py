# One table of foreign calls, run by kelbo's ffi and by python3's ctypes:
# (library, result code, function, argument codes, arguments).
CALLS = [
    ("test", "b", "t_b", "b", (5,)), ("test", "b", "t_b", "b", (127,)), ("test", "b", "t_b", "b", (-128,)),
    ("test", "b", "t_b", "b", (300,)), ("test", "b", "t_b", "b", (-1,)),
    ("test", "B", "t_B", "B", (0,)), ("test", "B", "t_B", "B", (255,)), ("test", "B", "t_B", "B", (300,)),
    ("test", "h", "t_h", "h", (32767,)), ("test", "h", "t_h", "h", (-5,)), ("test", "h", "t_h", "h", (70000,)),
    ("test", "H", "t_H", "H", (65535,)), ("test", "H", "t_H", "H", (-2,)),
    ("test", "i", "t_i", "i", (2 ** 31 - 1,)), ("test", "i", "t_i", "i", (-7,)), ("test", "i", "t_i", "i", (2 ** 32 + 5,)),
    ("test", "I", "t_I", "I", (2 ** 32 - 1,)), ("test", "I", "t_I", "I", (-1,)), ("test", "I", "t_I", "I", (5,)),
    ("test", "l", "t_l", "l", (2 ** 40,)), ("test", "l", "t_l", "l", (-2,)), ("test", "l", "t_l", "l", (2 ** 63 - 1,)),
    ("test", "L", "t_L", "L", (2 ** 64 - 1,)), ("test", "L", "t_L", "L", (7,)),
    ("test", "q", "t_q", "q", (2 ** 40,)), ("test", "q", "t_q", "q", (-(2 ** 41),)),
    ("test", "Q", "t_Q", "Q", (2 ** 62,)), ("test", "Q", "t_Q", "Q", (2 ** 63,)), ("test", "Q", "t_Q", "Q", (2 ** 64 - 1,)),
    ("test", "f", "t_f", "f", (1.5,)), ("test", "f", "t_f", "f", (-0.1,)), ("test", "f", "t_f", "f", (3,)),
    ("test", "d", "t_d", "d", (1.0,)), ("test", "d", "t_d", "d", (1e300,)), ("test", "d", "t_d", "d", (-7,)),
    ("test", "s", "t_s", "s", ("hello",)), ("test", "s", "t_s", "s", ("",)), ("test", "s", "t_s", "s", (None,)),
    ("test", "s", "t_s", "s", ("x\u00e9t\u00e9",)),
    ("test", "v", "t_v", "", ()), ("test", "i", "t_void_calls", "", ()),
    ("test", "l", "two_to_32_plus_1", "", ()), ("test", "i", "two_to_32_plus_1", "", ()),
    ("test", "q", "two_to_32_plus_1", "", ()),
    ("test", "d", "mixed", "bdqfH", (-1, 0.5, 10, 0.25, 65537)),
    ("test", "d", "mixed", "bdqfH", (200, -1e10, -(2 ** 50), 1e-3, 3)),
    ("test", "i", "sum_bytes", "Pi", (b"\x01\x02\xff", 3)),
    ("test", "i", "sum_bytes", "Pi", (bytearray(b"\x10\x20"), 2)),
    ("test", "i", "sum_bytes", "Pi", ("AB", 2)),
    ("test", "i", "nop", "i", (-2 ** 31,)),
    ("libc", "i", "abs", "i", (-5,)), ("libc", "i", "abs", "i", (2 ** 31 - 1,)),
    ("libc", "q", "labs", "q", (-(2 ** 40),)),
    ("libc", "L", "strlen", "s", ("hello",)), ("libc", "L", "strlen", "s", ("caf\u00e9",)),
    ("libc", "i", "strcmp", "ss", ("abc", "abd")), ("libc", "i", "atoi", "s", ("-1234x",)),
    ("libm", "d", "cos", "d", (0.5,)), ("libm", "d", "pow", "dd", (2, 0.5)), ("libm", "f", "sqrtf", "f", (2.0,)),
    ("libm", "d", "ldexp", "di", (1.5, -3)),
]


def show(r):
    """A result as text both programs write the same way: floats by their
    bits, str by its UTF-8 bytes."""
    import struct
    if isinstance(r, float):
        return "float " + struct.pack("<d", r).hex()
    if isinstance(r, str):
        return "str " + r.encode().hex()
    return repr(r)
