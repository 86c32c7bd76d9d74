# inet_pton / inet_ntop over one table; the output is compared with python3's.
import socket

CASES = [
    (socket.AF_INET, "127.0.0.1"), (socket.AF_INET, "0.0.0.0"), (socket.AF_INET, "255.255.255.255"),
    (socket.AF_INET, "1.2.3"), (socket.AF_INET, "1.2.3.256"), (socket.AF_INET, ""),
    (socket.AF_INET, "01.2.3.4"), (socket.AF_INET, "::1"),
    (socket.AF_INET6, "::1"), (socket.AF_INET6, "::"), (socket.AF_INET6, "fe80::1:2"),
    (socket.AF_INET6, "2001:db8:0:0:1:0:0:1"), (socket.AF_INET6, "::ffff:1.2.3.4"),
    (socket.AF_INET6, "1::2::3"), (socket.AF_INET6, "127.0.0.1"), (socket.AF_INET6, "12345::"),
]
for fam, text in CASES:
    try:
        packed = socket.inet_pton(fam, text)
    except OSError as e:
        print(fam, repr(text), "OSError")
        continue
    print(fam, repr(text), packed, socket.inet_ntop(fam, packed))

for fam, packed in [(socket.AF_INET, b"\x01\x02\x03"), (socket.AF_INET, b"\x01\x02\x03\x04\x05"),
                    (socket.AF_INET6, b"\x00" * 15), (socket.AF_INET6, bytearray(16)),
                    (socket.AF_INET, bytearray(b"\x0a\x00\x00\x01"))]:
    try:
        print(socket.inet_ntop(fam, packed))
    except ValueError:
        print("ValueError", len(packed))
