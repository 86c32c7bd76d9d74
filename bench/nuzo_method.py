# A trivial bound struct method: 3,000,000 calls of area.get_width() (the
# instance bound, a 32-bit result), or under python3 the same number of
# calls of a C method of an int that takes no further argument.
try:
    import nuzo
    nuzo.init()
    a = nuzo.area_t({'x1': 1, 'x2': 10})
    f = a.get_width
except ImportError:
    f = (12345).bit_length

n = 0
for i in range(3000000):
    f()
    n += 1
print(n)
