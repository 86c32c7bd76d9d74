# Trivial bound toolkit calls: 3,000,000 calls of nuzo.tick_get() (no
# arguments, a 32-bit result) and as many of area.get_width() (a struct
# method, the instance bound), or under python3 the same numbers of calls of
# two C methods that take no further argument.
try:
    import nuzo
    nuzo.init()
    f = nuzo.tick_get
    g = nuzo.area_t({'x1': 1, 'x2': 10}).get_width
except ImportError:
    f = (12345).bit_length
    g = "abc".isdigit

n = 0
for fun in (f, g):
    for i in range(3000000):
        fun()
        n += 1
print(n)
