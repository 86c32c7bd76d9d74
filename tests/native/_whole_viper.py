# Run with -X emit=viper: every function with plain positional parameters is
# viper code, with no decorator.
def mul_wrap(a: int, b: int) -> int:
    return a * b


def low_byte(buf, i: int) -> int:
    return ptr8(buf)[i]


def greet(name):
    return "hello " + name


print(mul_wrap(2 ** 62, 4), low_byte(b"\x01\xfe", 1), greet("viper"))
