# Viper functions against the same functions run by python3 undecorated (with
# uint and ptr8 standing for int and the buffer): values within 64 bits agree.


@kelbo.viper
def arith(a: int, b: int):
    return (a + b, a - b, a * b, a // b, a % b, a & b, a | b, a ^ b, -a, ~b, +a)


@kelbo.viper
def shifts(a: int, n: int):
    return (a << n, a >> n)


@kelbo.viper
def compare(a: int, b: int):
    return (a < b, a > b, a == b, a <= b, a >= b, a != b)


@kelbo.viper
def ucompare(a: uint, b: uint):
    return (a < b, a > b, a == b, a <= b, a >= b, a != b)


@kelbo.viper
def sum_squares(n: int) -> int:
    s = 0
    i = 0
    while i < n:
        s += i * i
        i += 1
    return s


@kelbo.viper
def collatz(n: int) -> int:
    steps = 0
    while n != 1:
        if n & 1:
            n = 3 * n + 1
        else:
            n = n >> 1
        steps += 1
    return steps


@kelbo.viper
def checksum(data) -> int:
    p = ptr8(data)
    s = 0
    for i in range(len(data)):
        s = (s * 31 + p[i]) & 0xFFFFFFFF
    return s


@kelbo.viper
def with_objects(items, scale: int):
    out = []
    for x in items:
        out.append(int(x) * scale)
    return out


@kelbo.viper
def flags(a: int, b: int) -> bool:
    ok = a > 0
    if ok and b > 0:
        return True
    return not ok


@kelbo.viper
def casts(x):
    return (int(x), bool(x))


for a, b in [(7, 2), (-7, 2), (7, -2), (-7, -2), (12345, 678), (0, 5)]:
    print(arith(a, b), compare(a, b), compare(b, a))
for a, n in [(1, 0), (5, 3), (-5, 1), (-1024, 4), (3, 60)]:
    print(shifts(a, n))
print(ucompare(3, 5), ucompare(5, 5))
print(sum_squares(1000), [collatz(n) for n in (1, 6, 7, 27, 97)])
print(checksum(b"viper checksum"), checksum(bytearray(range(256))))
print(with_objects([1, -2, True], 3), flags(1, 1), flags(1, -1), flags(-1, 0))
print(casts(7), casts(0), casts(True))
try:
    arith(1, 0)
except ZeroDivisionError:
    print("floor division by zero")
try:
    arith(1, 2, 3)
except TypeError:
    print("argument count")
