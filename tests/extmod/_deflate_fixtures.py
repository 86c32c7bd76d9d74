#!/usr/bin/env python3
"""Writes the compressed fixtures of the deflate tests (run once with
python3; the output files are committed):

deflate_cases.bin: records of (name, stream) made with python3's zlib and
gzip, hand-built streams (bad codes, too-far distances, bad blocks) and
damaged copies; the test decodes each one and python3 decodes the same
record with zlib, so both must agree on data and refusals.
"""
import gzip
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def original():
    # Text with long repeats (matches up to 32 KiB back) and noisy bytes.
    words = [b"deflate", b"window", b"stream", b"match", b"literal", b"huffman", b"block"]
    out = bytearray()
    x = 12345
    for i in range(400):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out += words[x % 7] + b" "
        if x % 11 == 0:
            out += b"\n"
        if x % 13 == 0:
            out += bytes((x >> k) & 255 for k in range(0, 24, 3))
    out += out[:2000]          # a repeat about 4 KB back
    out += bytes(range(256)) * 2
    return bytes(out)


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, count):        # extra bits and header fields, LSB first
        for i in range(count):
            self.acc |= ((value >> i) & 1) << self.n
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = self.n = 0

    def code(self, code, length):       # Huffman codes, most significant bit first
        for i in range(length - 1, -1, -1):
            self.put((code >> i) & 1, 1)

    def done(self):
        if self.n:
            self.out.append(self.acc)
        return bytes(self.out)


def fixed_lit(b, sym):
    if sym < 144:
        b.code(0x30 + sym, 8)
    elif sym < 256:
        b.code(0x190 + sym - 144, 9)
    elif sym < 280:
        b.code(sym - 256, 7)
    else:
        b.code(0xC0 + sym - 280, 8)


def fixed_stream(items):
    # items: ints (literals) or (length symbol, extra, extra bits, distance symbol, extra, bits)
    b = Bits()
    b.put(1, 1)
    b.put(1, 2)
    for it in items:
        if isinstance(it, int):
            fixed_lit(b, it)
        else:
            lsym, lx, lxb, dsym, dx, dxb = it
            fixed_lit(b, lsym)
            b.put(lx, lxb)
            b.code(dsym, 5)
            b.put(dx, dxb)
    fixed_lit(b, 256)
    return b.done()


def dynamic_stream(clen_lengths, steps, hlit=0, hdist=0):
    # clen_lengths: lengths of the code-length code in the fixed order;
    # steps: (code, length, extra, extra bits) of the code-length symbols,
    # then raw (code, length) pairs of the data symbols.
    b = Bits()
    b.put(1, 1)
    b.put(2, 2)
    b.put(hlit, 5)
    b.put(hdist, 5)
    b.put(len(clen_lengths) - 4, 4)
    for l in clen_lengths:
        b.put(l, 3)
    for step in steps:
        code, length, extra, nbits = step
        b.code(code, length)
        b.put(extra, nbits)
    return b


def wrap_zlib(raw, data):
    return b"\x78\x9c" + raw + struct.pack(">I", zlib.adler32(data))


def gzip_member(data, flags=0, extra=b"", name=b"", comment=b"", level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    raw = c.compress(data) + c.flush()
    head = b"\x1f\x8b\x08" + bytes([flags]) + b"\0\0\0\0\0\x03"
    if flags & 4:
        head += struct.pack("<H", len(extra)) + extra
    if flags & 8:
        head += name + b"\0"
    if flags & 16:
        head += comment + b"\0"
    if flags & 2:
        head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
    return head + raw + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def cases():
    data = original()
    yield "orig", data
    # Every level in the zlib container; the container does not depend on
    # the level, so raw and gzip at a few.
    for kind, wbits, levels in (("raw", -15, (0, 1, 6, 9)), ("zlib", 15, range(10)), ("gzip", 31, (0, 1, 6, 9))):
        for level in levels:
            c = zlib.compressobj(level, zlib.DEFLATED, wbits)
            yield "%s-%d" % (kind, level), c.compress(data) + c.flush()
    for wbits in (9, 12):
        c = zlib.compressobj(9, zlib.DEFLATED, wbits)
        yield "zlib-w%d" % wbits, c.compress(data) + c.flush()
    c = zlib.compressobj(6, zlib.DEFLATED, -15, 9, zlib.Z_FIXED)
    yield "raw-fixed", c.compress(data) + c.flush()
    yield "zlib-empty", zlib.compress(b"")
    yield "gzip-module", gzip.compress(data, mtime=0)
    yield "gzip-fname", gzip_member(data, 8, name=b"data.txt")
    yield "gzip-fextra", gzip_member(data, 4, extra=b"AB\x04\0xyzw")
    yield "gzip-fcomment", gzip_member(data, 16, comment=b"a comment")
    yield "gzip-all", gzip_member(data, 2 | 4 | 8 | 16, extra=b"x", name=b"n", comment=b"c")
    yield "gzip-two", gzip_member(data[:500]) + gzip_member(b"second member")
    # Hand-built raw streams.
    yield "raw-far1", fixed_stream([97, (257, 0, 0, 4, 0, 1)])        # distance 5 after 1 byte
    yield "raw-far2", fixed_stream([97, 98, (258, 0, 0, 1, 0, 0)])    # distance 2 after 2 bytes: fine
    yield "raw-lit286", fixed_stream([97, 286])
    yield "raw-dist30", fixed_stream([97, (257, 0, 0, 30, 0, 0)])
    yield "raw-type3", bytes([0x07, 0, 0])
    yield "raw-stored", bytes([0x01, 3, 0, 0xFC, 0xFF]) + b"abc"
    yield "raw-stored-nlen", bytes([0x01, 3, 0, 0xFC, 0xFE]) + b"abc"
    # Code-length code over-subscribed (three codes of one bit), incomplete
    # (one code of one bit).
    yield "raw-clen-over", dynamic_stream([1, 1, 1, 0], []).done() + bytes(8)
    yield "raw-clen-incomplete", dynamic_stream([0, 0, 0, 1], []).done() + bytes(8)
    # Literal/length sets: code-length code 18 -> 0 (1 bit), 0 -> 10, 1 -> 110, 2 -> 111.
    def lit_set(len97, len256, dist_len=0, hdist=0):
        c18, c0, c1, c2 = (0, 1), (2, 2), (6, 3), (7, 3)
        lens = {1: c1, 2: c2}
        steps = [c18 + (97 - 11, 7), lens[len97] + (0, 0), c18 + (127, 7), c18 + (20 - 11, 7),
                 lens[len256] + (0, 0)]
        steps += [(lens[dist_len] if dist_len else c0) + (0, 0)] * (hdist + 1)
        # in the order 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1
        clen = [0, 0, 1, 2] + [0] * 11 + [3, 0, 3]
        return dynamic_stream(clen, steps, 0, hdist)
    b = lit_set(1, 1)
    b.code(0, 1)    # 'a'
    b.code(1, 1)    # end
    yield "raw-lit-complete", b.done()
    b = lit_set(2, 2)
    b.code(0, 2)
    b.code(1, 2)
    yield "raw-lit-incomplete", b.done()
    b = lit_set(1, 1, dist_len=2)
    b.code(0, 1)
    b.code(1, 1)
    yield "raw-dist-incomplete", b.done()
    b = lit_set(1, 1, dist_len=1)
    b.code(0, 1)
    b.code(1, 1)
    yield "raw-dist-single", b.done()
    b = dynamic_stream([0] * 19, [], hlit=30)
    yield "raw-hlit287", b.done() + bytes(8)
    # Damaged copies of good streams.
    z = zlib.compress(data[:1500], 9)
    g = gzip_member(data[:1500], 8, name=b"x")
    for pos in (0, 1, 2, 5, 40, len(z) // 2, len(z) - 6, len(z) - 2):
        for bit in (0, 3, 7):
            d = bytearray(z)
            d[pos] ^= 1 << bit
            yield "zlib-flip-%d-%d" % (pos, bit), bytes(d)
    for pos in (0, 1, 2, 3, 9, 12, len(g) - 8, len(g) - 3):
        d = bytearray(g)
        d[pos] ^= 0x10
        yield "gzip-flip-%d" % pos, bytes(d)
    for cut in (0, 1, 2, 5, len(z) // 3, len(z) - 4, len(z) - 1):
        yield "zlib-cut-%d" % cut, z[:cut]
    for cut in (3, 10, 13, len(g) - 5, len(g) - 1):
        yield "gzip-cut-%d" % cut, g[:cut]
    yield "zlib-fdict", bytes([0x78, 0xBB]) + z[2:]
    yield "zlib-cm7", bytes([0x77, 0x85]) + z[2:]
    yield "zlib-cinfo8", bytes([0x88, 0x98]) + z[2:]
    yield "gzip-cm7", g[:2] + b"\x07" + g[3:]
    yield "gzip-reserved", g[:3] + b"\x28" + g[4:]


def main():
    with open(os.path.join(HERE, "deflate_cases.bin"), "wb") as f:
        for name, blob in cases():
            n = name.encode()
            f.write(bytes([len(n)]) + n + struct.pack("<I", len(blob)) + blob)


if __name__ == "__main__":
    main()
