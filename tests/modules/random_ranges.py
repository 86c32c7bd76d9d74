# random: every drawing function stays in its range and spreads evenly over
# it (each of ten buckets within 5% of its share), also for widths of 2^32
# and more; a seed gives one sequence. The output does not depend on the
# generator, so python3 prints the same.
import random

N = 50000
random.seed(12345)


def check(name, draw, lo, hi, buckets=10):
    """draw() gives ints in [lo, hi]; counts per bucket of equal width."""
    counts = [0] * buckets
    width = hi - lo + 1
    bad = 0
    for _ in range(N):
        x = draw()
        if not lo <= x <= hi or type(x) is not int:
            bad += 1
            continue
        counts[(x - lo) * buckets // width] += 1
    spread = max(abs(c * buckets - N) for c in counts) / N
    print(name, "out of range:", bad, "even:", spread < 0.05)


def check_float(name, draw, lo, hi):
    counts = [0] * 10
    bad = 0
    for _ in range(N):
        x = draw()
        if not (lo <= x < hi) or type(x) is not float:
            bad += 1
            continue
        counts[int((x - lo) * 10 / (hi - lo))] += 1
    spread = max(abs(c * 10 - N) for c in counts) / N
    print(name, "out of range:", bad, "even:", spread < 0.05)


check_float("random", random.random, 0.0, 1.0)
check_float("uniform", lambda: random.uniform(-3, 5), -3.0, 5.0)
check_float("uniform reversed", lambda: 5 - random.uniform(5, -3) + -3, -3.0, 5.0)
check("randrange 1", lambda: random.randrange(10), 0, 9)
check("randrange 2", lambda: random.randrange(-7, 13), -7, 12)
check("randrange step", lambda: (random.randrange(3, 100, 7) - 3) // 7, 0, 13, 14)
check("randrange down", lambda: (random.randrange(50, -50, -10) - 50) // -10, 0, 9)
check("randrange 2**40", lambda: random.randrange(2 ** 40), 0, 2 ** 40 - 1)
check("randrange 2**32", lambda: random.randrange(2 ** 32), 0, 2 ** 32 - 1)
check("randrange big", lambda: random.randrange(-2 ** 70, 2 ** 70), -2 ** 70, 2 ** 70 - 1)
check("randrange big step", lambda: (random.randrange(0, 3 ** 50, 3 ** 45)) // 3 ** 45, 0, 242, 11)
check("randint", lambda: random.randint(1, 6), 1, 6, 6)
check("randint 64", lambda: random.randint(-2 ** 63, 2 ** 63), -2 ** 63, 2 ** 63)
check("randint 2**32", lambda: random.randint(0, 2 ** 32 - 1), 0, 2 ** 32 - 1)
check("randint one", lambda: random.randint(7, 7), 7, 7, 1)
check("choice", lambda: random.choice(range(100, 120)), 100, 119)
check("choice list", lambda: random.choice([0, 1, 2, 3, 4]), 0, 4, 5)
for k in (1, 7, 31, 32):
    check("getrandbits %d" % k, lambda: random.getrandbits(k), 0, 2 ** k - 1, min(8, 2 ** k))
print(random.getrandbits(0))

# One sequence per seed.
def sequence():
    return [random.random(), random.randint(0, 1000), random.getrandbits(32), random.choice("abcdef"),
            random.randrange(2 ** 40)]

for s in (0, 1, 2 ** 31, -5, 2 ** 100):
    random.seed(s)
    a = sequence()
    random.seed(s)
    print("seed", s, a == sequence())
random.seed(1)
x = sequence()
random.seed(2)
print("seeds differ", x != sequence())

# Refused ranges.
for args in ((0,), (-3,), (5, 5), (5, 1), (0, 10, 0), (0, 10, -1), (10, 0, 1), (2 ** 70, 2 ** 69)):
    try:
        random.randrange(*args)
        print("randrange", args, "accepted")
    except ValueError:
        print("randrange", args, "ValueError")
for args in ((1, 0), (2 ** 64, 0)):
    try:
        random.randint(*args)
    except ValueError:
        print("randint", args, "ValueError")
for seq in ([], "", ()):
    try:
        random.choice(seq)
    except IndexError:
        print("choice IndexError")
for bad in (1.5, "3", None):
    try:
        random.randrange(bad)
    except (TypeError, ValueError):
        print("refused")
