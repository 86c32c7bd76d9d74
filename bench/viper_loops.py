# Integer loops as viper code (python3 runs them undecorated through the
# stand-in module): sum of squares, Collatz steps and a byte checksum.
import kelbo

try:
    from kelbo import ptr8  # python3's stand-in; a cast of viper code here
except ImportError:
    pass


@kelbo.viper
def sum_squares(n: int) -> int:
    s = 0
    i = 0
    while i < n:
        s += i * i
        i += 1
    return s


@kelbo.viper
def collatz_total(limit: int) -> int:
    total = 0
    k = 1
    while k < limit:
        n = k
        while n != 1:
            if n & 1:
                n = 3 * n + 1
            else:
                n = n >> 1
            total += 1
        k += 1
    return total


@kelbo.viper
def checksum(data, rounds: int) -> int:
    p = ptr8(data)
    n = int(len(data))
    s = 0
    r = 0
    while r < rounds:
        i = 0
        while i < n:
            s = (s * 31 + p[i]) & 0xFFFFFFFF
            i += 1
        r += 1
    return s


data = bytes(range(256)) * 16
print(sum_squares(3000000), collatz_total(100000), checksum(data, 200))
