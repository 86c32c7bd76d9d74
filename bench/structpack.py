# Binary packing: struct pack/unpack in a loop, with the results summed and
# a bytearray and an array filled along the way.
import struct
from array import array


def run():
    total = 0
    buf = bytearray(16)
    out = bytearray()
    arr = array('i')
    for i in range(900000):
        p = struct.pack('<hIq', i & 0x7fff, i * 3, -i)
        a, b, c = struct.unpack('<hIq', p)
        total += a + b + c
        struct.pack_into('>HH', buf, 4, i & 0xffff, 7)
        total += struct.unpack_from('>H', buf, 4)[0]
        if i % 16 == 0:
            out.extend(p)
            arr.append(i)
    return total, len(out), sum(arr)


print(run())
