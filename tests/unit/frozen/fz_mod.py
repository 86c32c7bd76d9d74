# A frozen fixture: constants of every kind the compiler puts in a module's
# constant table, and functions with children of their own.
S = "a frozen text longer than a name, with \u00e9 and \u20ac"
B = b"\x00bytes\xff"
E = b""
BIG = 123456789012345678901234567890
NEG = -98765432109876543210987654321
F = 2.5e-300
NZ = -0.0
INF = 1e999
C = 3.25j
T = (1, "two", (3.0, None, True, False, ...), b"x", 2**70)
EMPTY = ()


def f(x, y=(4, 5)):
    return x * 2 + y[0]


def g():
    yield "gen"
    yield [n * n for n in range(3)]
