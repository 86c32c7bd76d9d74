# int.to_bytes and int.from_bytes: both byte orders, signed values with
# two's complement over the whole length, the limits of each length.

vals = (0, 1, 127, 128, 255, 256, -1, -128, -129, -256, 2**63 - 1, -2**63, 2**64 - 1, 2**70 + 5, -(2**70),
        -(2**70) - 1, 2**62, -(2**62) - 1, 0x0102030405060708090A)
for v in vals:
    for n in (1, 2, 8, 9, 10, 16):
        for order in ("little", "big"):
            for signed in (False, True):
                try:
                    b = v.to_bytes(n, order, signed=signed)
                except OverflowError:
                    print(v, n, order, signed, "OverflowError")
                    continue
                back = int.from_bytes(b, order, signed=signed)
                print(v, n, order, signed, b, back == v)

print((-1).to_bytes(10, "little", signed=True), (-(2**70)).to_bytes(10, "little", signed=True))
print((256).to_bytes(2, "big"), (0).to_bytes(0, "big"), (5).to_bytes(length=3, byteorder="little"))
print(int.from_bytes(b"\xff\xff", "big"), int.from_bytes(b"\xff" * 8, "big"), int.from_bytes(b"\x00" * 9, "big"))
print(int.from_bytes(b"\xff" * 8, "little", signed=True), int.from_bytes(b"\x80" + b"\x00" * 15, "big", signed=True))
print(int.from_bytes(b"", "big"), int.from_bytes(b"", "little", signed=True), int.from_bytes(bytearray(b"\x01\x02"), "big"))
print(int.from_bytes(b"\x01\x02\x03\x04\x05\x06\x07\x08\x09", "little"), int.from_bytes(bytes(range(1, 40)), "big"))
for bad in (lambda: (1).to_bytes(-1, "big"), lambda: (1).to_bytes(2, "middle"), lambda: int.from_bytes(b"1", "wrong")):
    try:
        bad()
    except ValueError:
        print("ValueError")
for bad in (lambda: int.from_bytes(12, "big"), lambda: int.from_bytes("ab", "big")):
    try:
        bad()
    except TypeError:
        print("TypeError")
print(True.to_bytes(2, "little"), True.bit_length(), False.bit_length(), (-5).bit_length())
