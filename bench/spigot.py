# Big integers in a loop: pi to a few thousand digits in fixed point by
# Machin's formula, each arctangent series summed term by term.
def arctan_inv(x, one):
    total = term = one // x
    x2 = x * x
    k = 1
    sign = -1
    while term:
        term //= x2
        k += 2
        total += sign * (term // k)
        sign = -sign
    return total


def pi_digits(n):
    one = 10 ** (n + 10)
    pi = 4 * (4 * arctan_inv(5, one) - arctan_inv(239, one))
    return str(pi // 10 ** 10)


s = ""
for rnd in range(40):
    s = pi_digits(4000 + rnd % 5)
print(s[:20], s[-20:], len(s), sum(int(c) for c in s))
