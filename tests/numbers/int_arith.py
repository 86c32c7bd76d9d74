# Big-integer arithmetic, promotion out of the small-int range, shifts and
# bitwise operations on negatives, floor division and divmod of mixed signs.

def show(*a):
    print(*a)

# Promotion at the edges of the small-int range and back.
lo, hi = -2**62, 2**62 - 1
show(hi + 1, lo - 1, lo // -1, divmod(lo, -1), -lo, abs(lo), lo * -1)
show((hi + 1) - 1 == hi, type(hi + 1 - 1).__name__, (2**64 - 2**64) == 0, 2**64 - 2**64 + 5)
show(hi * hi, lo * lo, hi * lo, (hi + 1) * 2 // 2 == hi + 1)
acc = 1
for i in range(1, 40):
    acc *= i
show(acc, acc // (2**30), acc % 1000003, acc >> 100, acc.bit_length())

# Augmented forms and comparisons across the edges of the small-int range
# (each operator has its own quick path).
for a, b in ((hi, 1), (lo, -1), (hi, -lo), (lo, hi), (2**31, 2**31), (-(2**31), 2**32), (hi + 1, -1)):
    x = a
    x += b
    y = a
    y -= b
    z = a
    z *= b
    show(x, y, z, a < b, a > b, a <= b, a >= b, a == b, a != b, a + b == b + a)

# Mixed signs: floor division, modulo and divmod; one-word divisors up to
# the full word, against numerators of one to many words.
for a in (7, -7, 10**30 + 7, -(10**30 + 7), 2**64, -2**64, 3**200, -(3**200) + 1):
    for b in (2, -2, 10**20 + 3, -(10**20 + 3), 3**50, 57121, 2**64 - 1, -(2**63 + 5), 2**63):
        q, r = divmod(a, b)
        show(a // b, a % b, q * b + r == a, abs(r) < abs(b))

# Shifts: floor semantics for negatives, huge counts.
for v in (-1, -4, -5, -(2**70), -(2**70) - 1, 2**70 + 12345):
    show(v >> 1, v >> 3, v >> 64, v >> 100, v >> 1000, v << 3, v << 65)
show((-1) >> (2**70), 5 >> (2**70), 0 << (2**70))
for bad in (lambda: 1 << -1, lambda: (2**70) >> -1, lambda: (2**70) << -5):
    try:
        bad()
    except ValueError as e:
        show("ValueError")

# Two's-complement bitwise operations of unlimited width.
vals = (0, 1, -1, 255, -256, 2**70, -(2**70), 2**70 - 1, -(2**70) + 1, 0x123456789ABCDEF0123, -0xFEDCBA9876543210FED)
for a in vals:
    show(~a, [a & b for b in vals], [a | b for b in vals], [a ^ b for b in vals])

# Products with a factor of magnitude one (a copy or a sign change), on
# either side, in place, and with a bool.
big = 3**90
for f in (1, -1, True):
    x = big
    x *= f
    show(big * f, f * big, -big * f, f * -big, x, big)

# Powers, negative exponents, zero division.
show(3**100, (-3)**101, (2**70)**3, 0**0, (10**20)**0, 7**-1 == 1 / 7, 2**-2)
for bad in (lambda: (2**70) // 0, lambda: (2**70) % 0, lambda: divmod(2**70, 0), lambda: (2**70) / 0,
            lambda: 5 // 0, lambda: 0 ** -1):
    try:
        bad()
    except ZeroDivisionError:
        show("ZeroDivisionError")

# Three-argument pow.
show(pow(3, 10**20, 10**9 + 7), pow(2**100, 2**80 + 1, 3**40), pow(-5, 3, 7), pow(5, 3, -7), pow(-5, 3, -7))
show(pow(12345, 0, 1), pow(12345, 0, 7), pow(0, 5, 3), pow(3, -1, 7), pow(3, -5, 10**9 + 7), pow(True, 2, 3))
for args in ((3, 2, 0), (2, -1, 4), (2**70, 5, 0)):
    try:
        pow(*args)
    except ValueError:
        show("ValueError", args)
try:
    pow(2, 3, 1.5)
except TypeError:
    show("TypeError")

# True division of large operands.
show(2**70 / 2, (10**400) / (10**399), 1 / 10**400, 10**22 / 10**21)
# Quotients shown through their exact integer values: correctly rounded.
show([int(a / b) for a, b in ((2**60 + 1, 3), (-(10**30), 7), (3**100, 7**20), (2**1100, 3**600), (-1, -(10**20)))])

# Comparisons across int, bool and float.
big = 2**80
show(big > 1.5, big < float("inf"), big == 2.0**80, big != 2.0**80, -big < -1e20, True < 2**70, 2**70 > False)
show(sorted([2**70, -2**70, 1.5, True, 0, -1, 3**40]))
show(1 == 1.0, 2**53 == 2.0**53, (2**62) == 4611686018427387904.0, 10**400 > 1e308, 1e308 < 10**400, 1e308 > -10**400)
show(2.0**70 == 2**70, 1.5 < 2**70, 2.0**70 > 2**69, 1.0 == 10**400, 2**70 + 1.5 == 1.5 + 2**70, -2**70 < -1e20)

# Hashing: equal values are equal keys across int, float and bool.
d = {}
for k in (1, 1.0, True, 2**64, 2.0**64, 2**100, 2**62, -2**62, -2**63, 2.0**63, 0, False, 0.0):
    d[k] = d.get(k, 0) + 1
show(sorted(d.items()))
show(hash(2**64) == hash(2.0**64), hash(-2**63) == hash(-2.0**63), hash(True) == hash(1), hash(2**62) == hash(2.0**62))
s = {2**70 + i for i in range(5)} | {2**70 + 0.0}
show(len(s), 2**70 in s, float(2**70) in s)

# Conversions.
show(int(3.9), int(-3.9), int(1e20), int(-1.5e30), int(2**70), int(True), float(2**70) == 2.0**70, int(float(-(3**40))))
for bad, exc in ((lambda: int(float("inf")), OverflowError), (lambda: int(float("nan")), ValueError)):
    try:
        bad()
    except exc:
        show(exc.__name__)
show([0, 1, 2, 3][2**70 - 2**70 + 2], "ab" * (2**70 - 2**70 + 3), 3 * "xy", [7] * 2, bool(2**70), bool(2**70 - 2**70))
show(abs(-2**70), -(-2**70), +(2**70), ~(2**70), (2**70).bit_length(), (-2**70).bit_length(), (0).bit_length())
# int to float rounds once, to nearest even.
show(float(2**80 + 2**27 + 1) == 2.0**80 + 2.0**28, float(2**80 + 2**27) == 2.0**80, float(-(2**64 - 1)) == -2.0**64,
     int(float(3**100)), int(float(-(7**200))), float(2**1024 - 2**971) == 2.0**1023 * (2 - 2.0**-52))
