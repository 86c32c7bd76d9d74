# memoryview: indexing, slices that share memory, writes through a view of
# a bytearray or array, and the refusals of read-only views.
from array import array

m = memoryview(b'abc')
print(len(m), m[0], m[-1], list(m), bytes(m), bytes(m[1:]), m.hex())
try:
    m[0] = 1
except TypeError:
    print('TypeError')

b = bytearray(b'abc')
m = memoryview(b)
print(memoryview(bytearray(b'abc'))[1:][0])
m[0] = 65
print(b)
t = m[1:]
t[0:2] = b'XY'
print(b, bytes(t), len(t), t[1], t.hex())
print(bytes(memoryview(t)[1:]))
try:
    t[0:2] = b'x'
except ValueError:
    print('ValueError')

a = array('h', [1, -2, 3])
v = memoryview(a)
print(v[1], len(v), len(v[1:]), v[1:][1], list(v))
v[2] = 9
print(a)
print(bytes(memoryview(array('h', [1, 256]))))
print(bytearray(memoryview(b'xyz')[1:]))
