# float arithmetic with exactly representable results: mixed int/float
# operands, floor division and modulo of mixed signs, powers, comparisons,
# hashing alongside ints, and the errors.

from _outcome import err

print(1.5 + 2, 2 + 1.5, 1.5 - 4, 4 - 1.5, 2.5 * 4, 4 * 2.5, 7 / 2, 7.0 / 2.0, 1 / 4.0)
print(True + 1.5, 1.5 * False, -2.5, +2.5, abs(-2.5), abs(2.5), abs(-0.0))
x = 1.5
x += 1
x *= 2
x -= 0.5
x /= 2
print(x)

# floor division, modulo and divmod: every sign combination
for a in (7.5, -7.5, 7.0, -7.0, 0.0, -0.0):
    for b in (2, -2, 2.5, -2.5):
        print(a, b, a // b, a % b, divmod(a, b))
print(7 // 2.0, -7 // 2.0, 7 % -2.0, divmod(-7, 2.0), divmod(7.0, -2))
print(0.0 % -2, -0.0 % 2, 5.0 % float("inf"), -5.0 % float("inf"))
print(err(lambda: 1.0 / 0), err(lambda: 1 / 0.0), err(lambda: 1.0 // 0.0), err(lambda: 1.0 % 0),
      err(lambda: divmod(1.0, 0.0)), err(lambda: 5 % 0.0))

# powers
print(2.0 ** 3, 2 ** -1, 2.0 ** -2, 4.0 ** 0.5, (-2.0) ** 3, (-2.0) ** -2, 1.5 ** 0, 0.0 ** 0)
print(0.0 ** float("-inf"), err(lambda: 0.0 ** -1), err(lambda: 0.0 ** -1.5), float("inf") ** -1)
print(type((-8.0) ** (1 / 3)).__name__, type((-8.0) ** 2.0).__name__)

# comparisons, also with ints and bools
print(1.5 < 2, 2 < 1.5, 1.0 == 1, 1 == 1.0, 1.0 != 1, True == 1.0, 2.5 >= 2.5, -0.0 == 0.0)
print(2 ** 70 == 2.0 ** 70, 2 ** 53 < 2.0 ** 54, 10 ** 20 < 1e21)
nan = float("nan")
print(nan == nan, nan != nan, nan < 1, nan > 1, nan <= nan, nan >= 1)
print(sorted([3.5, 1, -2.25, 2, 0.5]), max(1.5, 2), min(-0.5, 0))

# hashing: equal ints and floats hash alike and meet as dict keys
print(hash(2.0) == hash(2), hash(-3.0) == hash(-3), hash(0.0) == hash(-0.0) == hash(0))
print(hash(2.0 ** 62) == hash(2 ** 62), hash(-(2.0 ** 70)) == hash(-(2 ** 70)))
d = {1: "int", 2.5: "float"}
d[1.0] = "float one"
d[True] = "true"
print(len(d), d[1], d[2.5], {0.0, 0, -0.0, False})

# truth, conversions
print(bool(0.0), bool(-0.0), bool(0.1), bool(nan), int(3.9), int(-3.9), int(1e20), float(7), float(True))
print(err(lambda: int(float("inf"))), err(lambda: int(nan)), float(2 ** 70) == 2.0 ** 70)
print(float(), float(2.5), float(-0.0), float(10 ** 30) == 1e30)
