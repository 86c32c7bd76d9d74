# slow
# A gzip stream of 100 MB (decompressed) read in 64 KiB chunks: the data's
# SHA-256 equals python3's, and the heap in use stays flat. The stream is one
# fixed-code block built here: per segment four literals, then matches at
# distance 4 (python3 decodes the same bytes with zlib).
import hashlib
import io

SEGMENTS = 400
SEGMENT = 250000
CRC = 0xF94A8D1D


def rev(code, n):
    r = 0
    for i in range(n):
        r |= ((code >> i) & 1) << (n - 1 - i)
    return r


def lit(b):
    return (rev(0x30 + b, 8), 8) if b < 144 else (rev(0x190 + b - 144, 9), 9)


def build():
    out = bytearray(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03")
    acc = 1 | 1 << 1       # final block, fixed codes
    n = 3
    dist4 = rev(3, 5)
    m258 = rev(0xC5, 8) | dist4 << 8                  # length 258, distance 4
    m252 = rev(0xC4, 8) | 25 << 8 | dist4 << 13       # length 252 (227 + 25), distance 4
    full = (SEGMENT - 4) // 258
    for i in range(SEGMENTS):
        for b in ((i * 7 + 1) & 255, (i * 13 + 2) & 255, (i * 29 + 3) & 255, (i * 31 + 4) & 255):
            v, k = lit(b)
            acc |= v << n
            n += k
        for j in range(full):
            acc |= m258 << n
            n += 13
            while n >= 8:
                out.append(acc & 255)
                acc >>= 8
                n -= 8
        acc |= m252 << n
        n += 18
        while n >= 8:
            out.append(acc & 255)
            acc >>= 8
            n -= 8
    n += 7                  # end of block: seven zero bits
    while n > 0:
        out.append(acc & 255)
        acc >>= 8
        n -= 8
    total = SEGMENTS * SEGMENT
    out += bytes([CRC & 255, CRC >> 8 & 255, CRC >> 16 & 255, CRC >> 24])
    out += bytes([total & 255, total >> 8 & 255, total >> 16 & 255, total >> 24 & 255])
    return bytes(out)


blob = build()
h = hashlib.sha256()
total = 0
try:
    import deflate
    import gc

    d = deflate.DeflateIO(io.BytesIO(blob))
    buf = bytearray(65536)
    used = []
    while True:
        n = d.readinto(buf)
        if n == len(buf):
            h.update(buf)
        elif n:
            h.update(buf[:n])
        else:
            break
        total += n
        if total % (1 << 22) == 0:
            used.append(gc.mem_alloc())
    flat = max(used) - min(used) < 4096
except ImportError:
    import zlib

    d = zlib.decompressobj(31)
    for i in range(0, len(blob), 65536):
        part = d.decompress(blob[i:i + 65536])
        h.update(part)
        total += len(part)
    assert d.eof
    flat = True
print(total, h.digest().hex(), flat)
