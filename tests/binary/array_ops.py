# array.array: construction, append and extend, indexing, slicing, slice
# assignment, concatenation, comparison and repr.
from array import array

a = array('i', [1, 2])
print(a, len(a), a[0], a[-1], bool(a), bool(array('i')))
a.append(3)
a.extend(array('i', [4, 5]))
print(a, list(a))
print(a[1:3], a[:0], a[3:], a[-2:])
a[1:3] = array('i', [7, 8, 9])
print(a)
a[0:4] = array('i')
print(a)
a[1:1] = a
print(a)
a.extend(a)
print(a, len(a))
a[0] = -6
print(a[0], a)
for i in range(10):
    a.append(i)
print(a)
a += array('i', [100])
print(a[-1], len(a))
print(a + array('i', [1]))

print(array('B', b'\x01\x02'), array('h', b'\x01\x00\x02\x00'), array('b', (x for x in (1, -2, 3))))
print(array('d', [0.5, 2]), array('f', [1.5]), array('q', [-2 ** 40]), array('L', [4000000000]))
print(array('i', range(4)) == array('i', [0, 1, 2, 3]), array('B', [1, 2]) < array('B', [1, 3]))
print(array('B', [1]) < array('B', [1, 0]), array('i', [1]) == array('i', [2]))
print([x * 2 for x in array('h', [1, 2, 3])])

try:
    a[99]
except IndexError:
    print('IndexError')
try:
    array('z')
except ValueError:
    print('ValueError')
try:
    array('i', ['x'])
except TypeError:
    print('TypeError')
