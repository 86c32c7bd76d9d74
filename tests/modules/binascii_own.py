# binascii's own forms: the first character of a longer separator, the
# newline flag by position, and the error messages.
import binascii

print(binascii.hexlify(b"\x01\xab\x02", "::"), binascii.hexlify(b"\x01\xab", b"-+"), binascii.hexlify(b"\x01", ""))
print(binascii.b2a_base64(b"ab", False), binascii.b2a_base64(b"ab", True))
for fn, arg in ((binascii.unhexlify, b"1"), (binascii.unhexlify, b"0g"), (binascii.a2b_base64, b"YWI")):
    try:
        fn(arg)
    except ValueError as e:
        print(type(e).__name__, e)
print(binascii.hexlify("é"), binascii.crc32("abc"))
