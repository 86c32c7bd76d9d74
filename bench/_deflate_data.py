#!/usr/bin/env python3
"""Writes the inputs of bench/inflate.py into bench/_data (once, with
python3's zlib): 50 MB of word text with numbers and repeats, as a gzip file
and a zlib file at the default level."""
import os
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "_data")
SIZE = 50 * 1000 * 1000


def text():
    words = [w.encode() for w in (
        "the of and to in is that for it as with was on be by this are from at or an have not "
        "stream window block deflate match literal code table length distance header trailer "
        "checksum buffer source read chunk bytes data file member level").split()]
    out = bytearray()
    x = 987654321
    while len(out) < SIZE:
        x = (x * 6364136223846793005 + 1442695040888963407) & (2 ** 64 - 1)
        r = x >> 33
        out += words[r % len(words)]
        if r % 17 == 0:
            out += b" %d" % (r % 100000)
        out += b"\n" if r % 13 == 0 else b" "
        if r % 997 == 0 and len(out) > 5000:
            start = len(out) - 4000 - r % 1000
            out += out[start:start + 300 + r % 700]
    return bytes(out[:SIZE])


def main():
    os.makedirs(OUT, exist_ok=True)
    data = None
    for name, wbits in (("text50.gz", 31), ("text50.zlib", 15)):
        path = os.path.join(OUT, name)
        if os.path.exists(path):
            continue
        if data is None:
            data = text()
        c = zlib.compressobj(6, zlib.DEFLATED, wbits)
        with open(path, "wb") as f:
            f.write(c.compress(data) + c.flush())


if __name__ == "__main__":
    main()
