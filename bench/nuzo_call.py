# A trivial bound toolkit call: 3,000,000 calls of nuzo.tick_get() (no
# arguments, a 32-bit result), or under python3 the same number of calls of
# a C method that takes no arguments.
try:
    import nuzo
    nuzo.init()
    f = nuzo.tick_get
except ImportError:
    f = (12345).bit_length

n = 0
for i in range(3000000):
    f()
    n += 1
print(n)
