# Big integers: digits of pi by the unbounded spigot, factorials and their
# decimal text, modular powers.
def pi_digits(n):
    q, r, t, k, m, x = 1, 0, 1, 1, 3, 3
    out = []
    while len(out) < n:
        if 4 * q + r - t < m * t:
            out.append(m)
            q, r, m = 10 * q, 10 * (r - m * t), (10 * (3 * q + r)) // t - 10 * m
        else:
            q, r, t, k, m, x = q * k, (2 * q + r) * x, t * x, k + 1, (q * (7 * k + 2) + r * x) // (t * x), x + 2
    return out


def factorials(n):
    f = 1
    total = 0
    for i in range(1, n + 1):
        f *= i
        if i % 100 == 0:
            total += len(str(f))
    return f, total


digits = pi_digits(3000)
f, total = factorials(1500)
p = 2**521 - 1
print("".join(str(d) for d in digits[-20:]), total, f % 1000000007, pow(3, p - 1, p), len(str(f)))
