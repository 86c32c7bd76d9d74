# Stand-in for kelbo's own module when the benchmarks run under python3:
# the code-emitter decorators return the function unchanged.
def native(f):
    return f


def viper(f):
    return f


def bytecode(f):
    return f


uint = int


def ptr8(buf):
    return buf
