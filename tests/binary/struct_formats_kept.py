# struct formats are parsed once and kept: the same text reached through
# different objects, more formats than are kept at once, formats too long to
# keep, bad formats raising every time, and two threads changing the kept
# formats under each other.
import struct
import _thread

FORMATS = ['<hIq', '>hIq', '@hIq', 'hIq', '<bBhH', '>iI', '@bi', '<bi', 'bhiq', '<3sx2H', '>d', '<e',
           '2x3s', '<qQ', '>ll', '@ll', '<fd', '!HH', '=', '<', 'xbx', '@b3h']


def values(fmt, i):
    out = []
    for c in fmt.lstrip('<>@=!').replace('3h', 'hhh').replace('2H', 'HH'):
        if c in 'bB':
            out.append((i % 100) if c == 'B' else -(i % 100))
        elif c in 'hH':
            out.append((i * 7) % 30000)
        elif c in 'iIlL':
            out.append(i * 1001)
        elif c in 'qQ':
            out.append(i * 2 ** 40 + 3)
        elif c in 'fde':
            out.append(i + 0.5)
        elif c == 's':
            out.append(b'ab%d' % (i % 10))
    return out


def round_trip(i):
    bad = 0
    for fmt in FORMATS:
        v = values(fmt, i)
        p = struct.pack(fmt, *v)
        if len(p) != struct.calcsize(fmt):
            bad += 1
        got = struct.unpack(fmt, p)
        want = tuple(x[:3] if isinstance(x, bytes) else x for x in v)
        if got != want:
            bad += 1
    return bad


# The same text built anew each time gives the same results.
for i in range(3):
    fmt = '<' + 'hI' + 'q' * (i % 2 + 1)
    print(fmt, struct.calcsize(fmt), struct.pack(fmt, *range(1, len(fmt))), struct.unpack(fmt, bytes(range(len(fmt) * 8))[:struct.calcsize(fmt)]))

# More formats than are kept: results stay right as they replace each other.
print([round_trip(i) for i in range(5)])
print([(f, struct.calcsize(f)) for f in FORMATS])

# Formats too long to keep, by text and by number of fields.
long_fmt = '<' + 'bH' * 20
vals = [x % 100 for x in range(40)]
print(struct.calcsize(long_fmt), struct.unpack(long_fmt, struct.pack(long_fmt, *vals)) == tuple(vals))
many = '<bhbhbhbhbhbhbhbhq'
print(struct.calcsize(many), struct.unpack(many, struct.pack(many, *range(17))))
print(struct.pack('@' + 'b' * 13 + 'i', *range(14)))
buf = bytearray(64)
struct.pack_into('>' + 'H' * 15, buf, 2, *range(100, 115))
print(bytes(buf[:34]), struct.unpack_from('>' + 'H' * 15, buf, 2))

# Bad formats are never kept: each use raises.
for _ in range(3):
    for bad in ('<hy', 'y', '<' + 'h' * 20 + 'y'):
        try:
            struct.calcsize(bad)
            print('no error', bad)
        except Exception:
            print('raised', bad[-3:])


# Values of int subclasses and of the full 64-bit range in kept formats.
class Count(int):
    pass


print(struct.pack('<iQq', Count(-5), 2 ** 64 - 1, -2 ** 63), struct.unpack('<Qq', struct.pack('<Qq', 2 ** 64 - 1, -2 ** 63)))

# A second thread, started after the formats were kept, replaces them while
# this one uses them.
lock = _thread.allocate_lock()
done = _thread.allocate_lock()
done.acquire()
results = []


def worker():
    bad = 0
    for i in range(150):
        bad += round_trip(i + 7)
    with lock:
        results.append(bad)
    done.release()


_thread.start_new_thread(worker, ())
bad = 0
for i in range(150):
    bad += round_trip(i)
done.acquire()
print(results, bad)

# Packed bytes hash and compare as the same bytes made any other way.
p = struct.pack('<hI', 1, 2)
print(hash(p) == hash(b'\x01\x00\x02\x00\x00\x00'), {p: 'k'}[b'\x01\x00\x02\x00\x00\x00'], p in {b'\x01\x00\x02\x00\x00\x00'})
