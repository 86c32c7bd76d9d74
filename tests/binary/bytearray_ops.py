# bytearray: construction, indexing, slicing and slice assignment, append
# and extend, and the methods it shares with bytes.
print(bytearray(), bytearray(3), bytearray([65, 66]), bytearray(b'ab'), bytearray('h\xe9', 'utf-8'))
print(bytearray(b'a\'"\n\x00\xff'))
try:
    bytearray('abc')
except TypeError:
    print('TypeError')

b = bytearray(b'hello')
b[1:3] = b'EY'
print(b, len(b))
b[0] = 72
print(b[0], b[-1], b[1:3], b[3:], b[:0])
b.append(33)
b.extend(b'??')
b.extend(bytearray(b'..'))
print(b)
b[2:4] = b''
print(b)
b[0:0] = b'>>'
print(b)
b[1:2] = b
print(b)

b = bytearray(b'  Hello, World  ')
print(b.find(b'o'), b.rfind(b'o'), b.index(b'W'), b.rindex(b'l'), b.count(b'l'), b.find(b'zz'))
print(b.strip(), b.lstrip(), b.rstrip(), b.strip(b' H'))
print(b.split(), b.split(b','), b.rsplit(b'l', 1), b.split(b'l', 1))
print(b.replace(b'l', b'L'), b.replace(b'l', b'', 2), b.lower(), b.upper())
print(b.startswith(b'  H'), b.endswith(b'  '), b.partition(b','), b.rpartition(b'o'))
print(bytearray(b'-').join([b'a', bytearray(b'b'), b'c']), bytearray(b'ab').center(6))
print(bytearray(b' \t').isspace(), bytearray(b'ab').isalpha(), bytearray(b'12').isdigit())
print(bytearray(b'AB').isupper(), bytearray(b'ab').islower(), bytearray(b'').isalpha())
print(b.decode(), bytearray(b'h\xc3\xa9').decode('utf-8'), bytearray(b'\x01\xab').hex())
print(type(b.strip()).__name__, type(b.split()[0]).__name__, type(b.lower()).__name__)

c = b.strip(b'#')
c.append(65)
print(len(b), len(c))
print(b'lo' in b, b'zz' in b, bytes(bytearray(b'xy')), b'xy' == bytearray(b'xy'))
print(bytearray(b'xy') == b'xy', bytearray(b'a') < bytearray(b'b'), bytearray(b'ab') + b'c')
print(b'x' + bytearray(b'y'), list(bytearray(b'AZ')), [x for x in bytearray(b'\x00\x01')])
s = bytearray(b'ab')
s += b'cd'
print(s)
print(bytes.fromhex('0a0B'), bytearray.fromhex('ff00'), type(bytearray.fromhex('')).__name__)
print(bytearray(b'\x01\xab').hex(':'), bytearray().hex(), b'\x01\xab'.hex())
for bad in ('abc', 'zz'):
    try:
        bytearray.fromhex(bad)
    except ValueError:
        print('ValueError')

# Arrays grown step by step (append, extend, +=) keep their contents
# through every growth, with slice stores and a self-extend along the way.
import array
b = bytearray()
a = array.array("i")
for i in range(5000):
    b.append(i & 255)
    b.extend(b"xy")
    b += bytes([i % 7])
    a.append(i)
    a.extend(array.array("i", [-i]))
    if i == 2000:
        b[10:12] = b"LONGER"
        b[0:4] = b""
        a[3:5] = array.array("i", [9, 9, 9])
    if i == 4000:
        b.extend(b[:100])
print(len(b), bytes(b[:16]), bytes(b[-8:]), sum(b) % 100003)
print(len(a), list(a[:8]), list(a[-3:]), sum(a))
