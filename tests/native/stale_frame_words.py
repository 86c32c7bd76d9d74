# A large object made by one call is garbage once the call is over: a later
# call at the same depth, which collects before its frame has been written
# all over, finds only what is live. Each way a function is entered is tried:
# bound by position, bound by the runtime, viper.
import gc
import kelbo

SIZE = 1 << 20


def make(n):
    return len(bytearray(n)) + len(bytes(n))


def by_position(a, b, c):
    gc.collect()
    return gc.mem_alloc()


def by_runtime(a, b=2, *, c=3):
    gc.collect()
    return gc.mem_alloc()


@kelbo.viper
def viper(a: int, b: int, c: int):
    gc.collect()
    return gc.mem_alloc()


print("by position", [make(SIZE) == 2 * SIZE and by_position(1, 2, 3) < SIZE for _ in range(3)])
print("by the runtime", [make(SIZE) == 2 * SIZE and by_runtime(1, c=4) < SIZE for _ in range(3)])
print("viper", [make(SIZE) == 2 * SIZE and viper(1, 2, 3) < SIZE for _ in range(3)])
