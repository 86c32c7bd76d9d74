# struct: sizes, packing and unpacking in both byte orders, alignment,
# offsets into buffers and the failures all implementations share.
import struct


def fails(f):
    try:
        f()
    except Exception:
        return True
    return False


for fmt in ('@bi', '<bi', '>bi', 'll', '<ll', 'bhiq', '<bhiq', 'b3h', '3s2x', 'd', '<e', 'xbx', 'iB', ''):
    print(fmt, struct.calcsize(fmt))

print(struct.pack('<h', -2), struct.pack('>h', -2), struct.pack('>I', 1), struct.pack('!H', 258))
print(struct.pack('<bxh', 1, 2), struct.pack('@bh', 1, 2), struct.pack('@bi', 1, 2))
print(struct.pack('<q', -1), struct.pack('>Q', 2 ** 40 + 5), struct.pack('<L', 4000000000))
print(struct.pack('3s', b'abcdef'), struct.pack('5s', b'ab'), struct.pack('<2s2H', b'xy', 1, 2))
print(struct.pack('<e', 1.0), struct.pack('<e', 65504.0), struct.pack('<e', 1.9999))
print(struct.pack('>e', -2.0), struct.pack('<e', 0.0), struct.pack('<f', 0.5), struct.pack('>d', 0.25))

print(struct.unpack('<h', b'\xfe\xff'), struct.unpack('>h', b'\xfe\xff'), struct.unpack('<H', b'\xfe\xff'))
print(struct.unpack('<bBhHiI', struct.pack('<bBhHiI', -1, 255, -300, 65000, -70000, 4000000000)))
print(struct.unpack('>qQ', struct.pack('>qQ', -2 ** 40, 2 ** 40)))
print(struct.unpack('<e', b'\x00\x3c'), struct.unpack('<e', b'\x01\x00'), struct.unpack('>e', b'\xfb\xff'))
print(struct.unpack('<fd', struct.pack('<fd', 1.5, -0.125)))
print(struct.unpack('@bi', struct.pack('@bi', 7, 8)), struct.unpack('2s3x', b'abcde'))

print(struct.unpack_from('<h', b'\x00\x01\x02', -2), struct.unpack_from('<h', b'\x00\x01\x02', 1))
print(struct.unpack_from('<h', b'\x00\x01\x02'), struct.unpack_from('>H', bytearray(b'\x01\x02\x03')))
print(fails(lambda: struct.unpack_from('<h', b'\x00\x01\x02', -4)))
print(fails(lambda: struct.unpack_from('<i', b'\x00\x01\x02')))

buf = bytearray(8)
print(struct.pack_into('<h', buf, 2, 0x0102), buf)
struct.pack_into('>i', buf, -4, -2)
print(buf)
print(fails(lambda: struct.pack_into('<i', buf, 6, 1)), fails(lambda: struct.pack_into('<h', b'abcd', 0, 1)))
print(fails(lambda: struct.calcsize('y')), fails(lambda: struct.unpack('<h', 5)))
