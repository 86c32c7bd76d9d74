# The toolkit's memory functions from a script: copies and fills stay inside
# the buffer or heap block their pointer lies in and never touch constant
# data; free and realloc never release a block that may still be in use.
import gc
import nuzo

nuzo.init()


def run(f, *args):
    try:
        r = f(*args)
        return r if r is None or isinstance(r, (int, str)) else type(r).__name__
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)


buf = bytearray(8)
blk = nuzo.malloc(16)
ref = nuzo.area_t()
view = memoryview(buf)[2:6]
ro = memoryview(b"abcdefgh")
zero = nuzo.malloc(0)


class NuzoUser:
    pass


# (call, arguments) whose outcome is printed; buffers are shown afterwards.
cases = [
    (nuzo.memset, buf, 0x41, 8),
    (nuzo.memset, buf, 0x41, 9),
    (nuzo.memset, buf, 0, -1),
    (nuzo.memset, view, 0x42, 4),
    (nuzo.memset, view, 0x42, 5),
    (nuzo.memset, b"constant", 0, 1),
    (nuzo.memset, "text", 0, 1),
    (nuzo.memset, ro, 0, 1),
    (nuzo.memset, nuzo.label_class, 0, 4),
    (nuzo.memset, zero, 0, 1),
    (nuzo.memset, None, 0, 0),
    (nuzo.memset, None, 0, 1),
    (nuzo.memset, 5, 0, 1),
    (nuzo.memset, {}, 0, 8),
    (nuzo.memcpy, NuzoUser(), b"12345678", 8),
    (nuzo.memset, blk, 0x43, 16),
    (nuzo.memset, blk, 0x43, 33),
    (nuzo.memset, ref, 0xFF, 16),
    (nuzo.memzero, ref, 4),
    (nuzo.memzero, ref, 100),
    (nuzo.memcpy, buf, b"12345678", 8),
    (nuzo.memcpy, buf, b"123", 5),
    (nuzo.memcpy, buf, blk, 9),
    (nuzo.memcpy, blk, buf, 8),
    (nuzo.memcpy, b"xx", buf, 1),
    (nuzo.memmove, view, buf, 4),
    (nuzo.memmove, buf, view, 5),
    (nuzo.strcpy, buf, "1234567"),
    (nuzo.strcpy, buf, "12345678"),
    (nuzo.strcpy, buf, bytearray(b"abc")),
    (nuzo.strcpy, "abc", "x"),
    (nuzo.strcpy, buf, None),
    (nuzo.strncpy, buf, "a long text", 8),
    (nuzo.strncpy, buf, "a long text", 9),
    (nuzo.strncpy, buf, bytearray(b"ab"), 8),
    (nuzo.strncpy, buf, "ab", 0),
    (nuzo.strncpy, b"constant", "x", 2),
]
names = {nuzo.memset: 'memset', nuzo.memzero: 'memzero', nuzo.memcpy: 'memcpy', nuzo.memmove: 'memmove',
         nuzo.strcpy: 'strcpy', nuzo.strncpy: 'strncpy'}
for c in cases:
    print(names[c[0]], run(*c))
print(buf, bytes(ro), ref.x1, ref.y1, ref.x2)

# free and free_core leave the block to the collector: the memoryview over
# it and the toolkit's copy stay readable.
b = nuzo.malloc(32)
nuzo.memset(b, 0x55, 32)
m = b.__dereference__(32)
print(run(nuzo.free, b), run(nuzo.free_core, b), run(nuzo.free, None), run(nuzo.free, 3.5))
for i in range(200):
    nuzo.malloc(32)
gc.collect()
print(m[0], m[31], run(nuzo.memset, b, 0x66, 32), m[0])

# realloc copies into a new block and leaves the old one alone; only the
# start of a heap block may be given.
old = nuzo.malloc(8)
nuzo.memset(old, 7, 8)
om = old.__dereference__(8)
new = nuzo.realloc(old, 64)
nm = new.__dereference__(64)
print(bytes(nm[:9]), bytes(om), new == old)
smaller = nuzo.realloc_core(new, 4)
print(bytes(smaller.__dereference__(4)), nm[5])
print(run(nuzo.realloc, buf, 8), run(nuzo.realloc, nuzo.label_class, 8), run(nuzo.realloc, None, 4))
print(run(nuzo.realloc_core, new, 0), run(nuzo.realloc, new, 0), bytes(nm[:2]))
