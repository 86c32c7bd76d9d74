# Big-integer arithmetic around 64-bit word boundaries: operands of lengths
# just below, at and above multiples of 64 bits, multipliers and divisors of
# one word, quotient estimates that need correcting, and decimal text at the
# boundaries of the chunks it is produced in.

M = 2**61 - 1


def digest(v):
    # Value modulo a large prime with its length and sign: compact, and a
    # wrong result almost surely changes it.
    return (v % M, v.bit_length(), v < 0)


seed = 20261221


def rand_bits(bits):
    global seed
    v = 0
    for _ in range((bits + 63) // 64):
        seed = (seed * 6364136223846793005 + 1442695040888963407) % 2**64
        v = (v << 64) | seed
    return v >> ((bits + 63) // 64 * 64 - bits)


def operands():
    out = []
    for bits in (1, 16, 17, 63, 64, 65, 127, 128, 129, 191, 192, 193, 255, 256, 257, 1000, 3001):
        out.append((1 << bits) - 1)                      # all ones: longest carries
        out.append(1 << (bits - 1))                      # one top bit: longest borrows
        out.append(rand_bits(bits) | (1 << (bits - 1)))
    return out


# Every operator over pairs of the table, both signs.
vals = operands()
for i, a in enumerate(vals):
    for b in vals[i % 3::7]:
        for x, y in ((a, b), (-a, b), (a, -b)):
            res = [x + y, x - y, y - x, x * y, y * x, x // y, x % y, y // x, y % x]
            q, r = divmod(x * y + (y >> 1), y)
            res += [q, r, (x * y + r) // y == x + (r + (y >> 1)) // y]
            print(digest(x), [digest(v) if not isinstance(v, bool) else v for v in res])

# Destination and operand the same object, and running totals.
for a in (2**64 - 1, 2**128 + 1, 3**200, -(7**150)):
    x = a
    x *= x
    y = a
    y += y
    z = a
    z -= z
    w = a
    w //= w
    s = a * a - x
    print(digest(x), digest(y), z, w, s, digest(a * a * a), digest(x % a), digest((x + 1) % a))

# Shifts by counts around digit and word sizes, in place and apart; the
# right shift of a negative number rounds toward minus infinity.
for a in (2**64 - 1, 2**127 + 12345, 3**300, (1 << 1000) - 1):
    for x in (a, -a):
        row = []
        for n in (0, 1, 15, 16, 17, 63, 64, 65, 129, 1000):
            b = x
            b <<= n
            c = x
            c >>= n
            row.append((digest(x << n), digest(x >> n), b == x << n, c == x // (1 << n), (x << n) >> n == x))
        print(row)

# One-word multipliers and divisors, with the small operand on either side.
big = rand_bits(2000) | (1 << 1999)
for small in (0, 1, -1, 2, 10, 65535, 65536, 2**32 - 1, 2**32 + 1, 2**62 - 1, 2**63, 2**64 - 1, -(2**64 - 1)):
    row = [digest(big * small), digest(small * big), digest(-big * small)]
    if small:
        row += [digest(big // small), big % small, digest(-big // small), -big % small, (big // small) * small + big % small == big]
    row += [small // big, small % big == small if small >= 0 else True]
    print(small, row)

# Quotient estimates that come out one too large and need the divisor added
# back, shifted so that every normalisation amount is used, and an estimate
# whose top words are equal.
for u, v in ((2**192, 2**191 + 1), (2**255, 2**191 + 1), ((2**63 - 1) << 192, 2**191 + 1),
             (2**191, 2**191 + 1), ((2**191 + 1) * (2**64 - 1) + 5, 2**191 + 1),
             ((2**128 - 1) << 128, 2**128 - 1)):
    for k in (0, 1, 17, 63, 64, 100):
        for mult in (1, 3, 2**64 - 1):
            a, b = (u * mult) << k, v << k
            q, r = divmod(a, b)
            print(k, mult, digest(q), digest(r), divmod(-a, b) == (-q - (r != 0), (b - r) % b), 0 <= r < b)
# The same with numerator and divisor of equal word counts (a one-word
# quotient), the divisor's top word not filled.
for x, y in ((0xa59db5c4f79516c1df345547b0f1896dafcecf86fd554d48, 0x14dd719bd69fe29d76d4330f1446beab0c11fdecb91ce37),
             (0x64fea79f0122cef7b746bba3396e8c794ed85edab251a620, 0x6939192460831ef21cd0c151258170f9e6e053f7),
             (0x70ada1f8b3c35b88ee3fc158d4bb137a1241b4e318bd7f0d, 0x3856d0fc59e1adc4771fe0ac6a5d89bd0920da718c5ebf87),
             (0xcedf33a3217a2d02ab1eae735a3ae5c12dd38ad36c9a544a, 0x1f7cea56e32fbfa70f50be2717a1eb92d)):
    for a, b in ((x, y), (x + 1, y), (-x, y), (x, -y), (-x - 1, -y)):
        print(a // b, a % b, divmod(a, b), (a // b) * b + a % b == a)

# Decimal text at the edges of the chunks it is produced in, other bases,
# grouping, and parsing the text back.
for k in (8, 9, 10, 18, 19, 27, 36, 100, 1000):
    for v in (10**k - 1, 10**k, 10**k + 1, -(10**k) - 7):
        t = str(v)
        print(len(t), t[:12], t[-12:], int(t) == v, int(hex(v), 16) == v, int(oct(v), 8) == v, int(bin(v), 2) == v)
        print(f"{v:,}"[-20:], hex(v)[-20:], oct(v)[-20:], bin(v)[-20:], int(f"{v:,}".replace(",", "_")) == v)
for base in (2, 3, 7, 10, 16, 36):
    t = "z9y8x7w6v5u4t3s2r1q0" * 7
    t = "".join(c for c in t if int(c, 36) < base)
    v = int(t, base)
    print(base, len(t), digest(v), int("-" + t, base) == -v, int(t.upper(), base) == v)
