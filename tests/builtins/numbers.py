# round, pow, divmod, abs, bin, hex, oct, chr, ord
print(round(2.5), round(3.5), round(-2.5), round(0.5), round(1.4999))
print(round(1234, -2), round(1250, -2), round(1350, -2), round(-1250, -2), round(-1351, -2))
print(round(15, -1), round(25, -1), round(7), round(7, 2), round(-7, 0))
print(round(1.25, 1), round(2.665, 2), round(-1.5), round(123.456, -1), round(0.0))
print(round(1.5, 400), round(1e300, 10), round(1.5, -400), round(1e300, -10))
print(round(7.0, None), round(True))
print(isinstance(round(2.5), int), isinstance(round(2.5, 0), float))
print(pow(2, 10), pow(2, -1), pow(2.0, 3), pow(-2, 3))
print(pow(3, 4, 5), pow(2, 100, 7), pow(10, 3, 7))
print(divmod(7, 2), divmod(-7, 2), divmod(7, -2), divmod(7.5, 2))
print(abs(-3), abs(3), abs(-2.5), abs(0), abs(-0.0))
print(bin(5), bin(0), bin(-5), hex(255), hex(0), hex(-255), oct(8), oct(0), oct(-8))
print(chr(65), chr(0x263a), chr(233), chr(0x10FFFF) == '\U0010ffff', len(chr(0x10000)))
print(ord('A'), ord('é'), ord('\u263a'), ord(b'a'), ord('\U0001f600'))
for v in (0x110000, -1):
    try:
        chr(v)
    except ValueError:
        print('ValueError', v)
for v in (b'ab', 'ab', '', b''):
    try:
        ord(v)
    except TypeError:
        print('TypeError', repr(v))
