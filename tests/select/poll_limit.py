# The slot counts are 16 bits: registration stops with ValueError beyond
# 65535 objects instead of wrapping. Plain ints need no open descriptor.
# slow
import select

p = select.poll()
for fd in range(65535):
    p.register(fd + 100000, 0)
try:
    p.register(1, 0)
except ValueError:
    print("ValueError")
p.unregister(100000)
p.register(1, 0)            # the freed slot is reused
print("reused")
