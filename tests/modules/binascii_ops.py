# binascii against python3: hex and Base64 both ways over every length around
# the group sizes, decoding that skips stray characters, and CRC-32 in one
# call and in pieces split at every point.
import binascii

data = bytes((i * 73 + 41) % 256 for i in range(300))

for n in list(range(0, 20)) + [63, 64, 65, 255, 300]:
    d = data[:n]
    h = binascii.hexlify(d)
    b = binascii.b2a_base64(d)
    print(n, h[:24], binascii.unhexlify(h) == d, binascii.unhexlify(h.upper()) == d,
          b[-8:], binascii.a2b_base64(b) == d, binascii.b2a_base64(d, newline=False) == b[:-1],
          binascii.crc32(d))

print(binascii.hexlify(b"\x00\xff\x10", b":"), binascii.hexlify(bytearray(b"ab"), "-"),
      binascii.hexlify(memoryview(b"xyz")), binascii.hexlify(b""), binascii.hexlify(b"", "-"))
print(binascii.unhexlify("0aFf"), binascii.unhexlify(bytearray(b"00")), binascii.unhexlify(b""))

for text in (b"YWJj", b"YWJjZA==", b"YWJjZGU=", b" Y W\tJ j\r\nZ A = = ", b"YWI=\n", b"Y!W@I#=",
             b"YQ==trailing", b"YWI=YWI=", b"", b"\n", b"!!!", b"YQ=x=", b"YW=I", b"YWI", b"Y",
             b"YQ=", b"YWJ=", "YWJj", bytearray(b"YWJj")):
    try:
        print(text, binascii.a2b_base64(text))
    except ValueError:
        print(text, "ValueError")

for text in (b"1", b"abc", b"0g", b"g0", b"0 ", b" 0", b"zz"):
    try:
        binascii.unhexlify(text)
        print(text, "accepted")
    except ValueError:
        print(text, "ValueError")

whole = binascii.crc32(data)
print(whole, all(binascii.crc32(data[i:], binascii.crc32(data[:i])) == whole for i in range(len(data) + 1)))
for start in (0, 1, 7, -1, 2 ** 32 - 1, 2 ** 32 + 7, 2 ** 40 + 7, 0xDEADBEEF):
    print(start, binascii.crc32(b"abc", start), binascii.crc32(b"", start))
print(binascii.crc32(b"abc"), hex(binascii.crc32(b"The quick brown fox jumps over the lazy dog")),
      binascii.crc32(bytearray(100000)), binascii.crc32(memoryview(data)[3:250]))

for fn in (binascii.hexlify, binascii.unhexlify, binascii.b2a_base64, binascii.a2b_base64, binascii.crc32):
    try:
        fn(12)
    except TypeError:
        print("TypeError")
