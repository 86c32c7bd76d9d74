# int(text, base) for every base with prefixes, underscores, signs and
# white space; the errors; and big integers as text.

digits = "0123456789abcdefghijklmnopqrstuvwxyz"
for base in range(2, 37):
    text = digits[base - 1] * 40 + digits[:base]
    v = int(text, base)
    print(base, v, int(text.upper(), base) == v, int("-" + text, base) == -v, int(" +" + text + "\n", base) == v)
    print(int("1_0_1", base), int(digits[base - 1], base), int("  -0  ", base))

# Prefixes with a matching or a zero base.
for text, base in (("0x1f", 16), ("0X1F", 0), ("0b101", 2), ("0B101", 0), ("0o17", 8), ("0O17", 0),
                   ("-0x_ff", 16), ("0x" + "f" * 30, 16), ("0b" + "1" * 100, 0), ("1_000_000", 10),
                   ("99999999999999999999999999999", 10), ("-4611686018427387904", 10),
                   ("4611686018427387904", 10), ("-9223372036854775809", 10), (b"12345678901234567890123", 10),
                   ("1" * 300, 10), ("zz" * 20, 36)):
    print(int(text, base))

# Errors: bad digits, empty texts, misplaced underscores, bad bases.
for text, base in (("", 10), ("  ", 10), ("-", 10), ("12a", 10), ("2", 2), ("0x", 16), ("1 2", 10),
                   ("12345678901234567890123x", 10), ("0b2", 2),
                   ("9" * 40 + "!", 10), ("10", 1), ("10", 37), ("10", -1)):
    try:
        int(text, base)
        print("no error", text, base)
    except ValueError:
        print("ValueError", repr(text), base)
for args in ((12, 10), (1.5, 10), ([1], 2)):
    try:
        int(*args)
    except TypeError:
        print("TypeError", args)
print(int(), int("  77  "), int(" -12_3 "), int(b"42"), int(bytearray(b"99")), int("٣") if False else 0)

# Big integers printed in the usual bases and forms.
vals = (0, 7, -7, 2**64, -(2**64) + 1, 3**200, -(10**50), 2**62, -(2**62) - 1)
for v in vals:
    print(str(v), repr(v), hex(v), oct(v), bin(v))
    print("%d %x %X %o" % (v, v, v, v), "{:,} {:+d} {:>60}".format(v, v, v))
    print("{:#x}".format(v), "{:#b}".format(v)[:30], f"{v:040d}", f"{v:,}")
print(len(str(7**5000)), str(7**5000)[:50], str(7**5000)[-50:])
print(int(str(3**3000)) == 3**3000, int(hex(5**999), 16) == 5**999, int(bin(-(11**300)), 0) == -(11**300))
