# Forms of the binary types that are this system's own: struct fields of
# the native 'P', 'O' and 'S' codes and their unpacking refusal, packing
# with values missing or extra, half precision saturating to infinity,
# typecode-checked comparisons, raw bytes into arrays, step slices and a
# memoryview that outlives a move of what it views.
import struct
from array import array


def fails(f):
    try:
        f()
    except Exception as e:
        return type(e).__name__
    return 'ok'


print(struct.calcsize('PO'), struct.calcsize('<PS'), len(struct.pack('O', 5)))
print(fails(lambda: struct.unpack('O', b'\x01' * 8)), fails(lambda: struct.unpack_from('<bS', b'\x01' * 9)))
print(fails(lambda: struct.pack('=i', 1)), fails(lambda: struct.calcsize('3')))
print(struct.pack('<3h', 1), struct.pack('<h', 1, 2, 3), struct.unpack('<h', b'\x01\x00\x02'))
print(struct.pack('<e', 1e6), struct.pack('<e', -1e9), struct.pack('<h', 70000))
print(struct.unpack('<P', struct.pack('<P', 2 ** 63)))

print(array('i', [1, 2]) + b'\x03\x00\x00\x00', array('b', [1]) == bytearray(b'\x01'))
print(fails(lambda: array('f') == array('f')), fails(lambda: array('b') < array('b')))
print(fails(lambda: array('i', [1]) == array('h', [1])), array('i', [1]) == 5)
print(array('h', b'\x01\x00\x02'), fails(lambda: array('i', [1])[0:1:2]))
print(fails(lambda: array('O', b'\x01' * 8)), fails(lambda: array('O').extend(b'\x01' * 8)))
o = array('O', [1, 'x', None])
o.append(o)
print(o[3] is o, o[:3], fails(lambda: struct.pack_into('q', o, 0, 1)))
print(fails(lambda: array('i').extend([1])), fails(lambda: bytearray(b'ab').extend([1])))
print(fails(lambda: 1 in bytearray(b'\x01')), b'a' in array('b', [97]), fails(lambda: bytearray(-1)))
b = bytearray(b'abc')
b[0] = 321


def drop():
    del b[0]


print(b, fails(drop))

b = bytearray(b'abc')
m = memoryview(b)
for i in range(300):
    b.append(i & 255)
junk = [bytearray(100) for i in range(100)]
print(bytes(m), len(b), b[:5])
print(fails(lambda: bytes.fromhex('0a 0b')), fails(lambda: bytearray(b'abc').endswith(b'c', 1)))
