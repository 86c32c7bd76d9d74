# The gc and kelbo modules: collection, heap sizes and the threshold, heap
# locking, constants, the optimisation level and scheduled callbacks.
import gc
import kelbo

print(type(gc.collect()).__name__, gc.collect() >= 0)
free, used = gc.mem_free(), gc.mem_alloc()
print(free > 0, used > 0)
gc.threshold(100)
print(gc.threshold())
gc.threshold(4096)
print(gc.threshold())
gc.threshold(-5)
print(gc.threshold())
gc.disable()
print(gc.isenabled())
gc.enable()
print(gc.isenabled())

print(kelbo.const(5), kelbo.stack_use() > 0)
locked = False
kelbo.heap_lock()
kelbo.heap_lock()
try:
    x = [1, 2, 3]
    print('allocated')
except MemoryError:
    locked = True
print(kelbo.heap_unlock(), kelbo.heap_unlock())
print(locked, [1, 2, 3])

# A float result needs a block too: with the heap locked it raises.
z = 0.25
kelbo.heap_lock()
try:
    w = z * 3.0
    print('float allocated', w)
except MemoryError:
    print('float refused')
kelbo.heap_unlock()
print(z * 3.0)

level = kelbo.opt_level()
kelbo.opt_level(1)
print(level, kelbo.opt_level())
kelbo.opt_level(level)

seen = []
kelbo.schedule(seen.append, 'first')
kelbo.schedule(seen.append, 'second')
print(seen)
for i in range(10):
    pass
print(seen)


# The queue holds 128 entries; map runs the calls without pending checks
# in between, so nothing drains it meanwhile.
try:
    list(map(kelbo.schedule, [len] * 129, [()] * 129))
except RuntimeError as e:
    print(e.args[0])
for i in range(300):
    pass

for call in (lambda: gc.collect(1), lambda: kelbo.const(), lambda: kelbo.schedule(len),
             lambda: kelbo.mem_info(1, 2), lambda: gc.threshold(1, 2)):
    try:
        call()
    except TypeError:
        print('TypeError')
