# Every record of deflate_cases.bin decoded here and by python3's zlib: the
# same data, or a refusal by both (OSError/EOFError here, zlib.error or an
# unfinished stream there). Each record is read by another method in turn
# (read(), read(n), readinto, readline), from a seekable and a non-seekable
# source.
import hashlib
import struct

try:
    import deflate
    import io

    class Pipe(io.IOBase):
        # A source without seek: read one byte at a time.
        def __init__(self, data):
            self.data = data
            self.pos = 0

        def readinto(self, buf):
            n = min(len(buf), len(self.data) - self.pos)
            buf[:n] = self.data[self.pos:self.pos + n]
            self.pos += n
            return n

        def rest(self):
            return self.data[self.pos:]

    def decode(blob, fmt, turn):
        src = io.BytesIO(blob) if turn % 2 == 0 else Pipe(blob)
        d = deflate.DeflateIO(src, fmt, 15 if fmt == 1 else 0)
        how = turn % 5
        out = bytearray()
        try:
            if how == 0:
                out += d.read()
            elif how == 1:
                n = 1
                while True:
                    part = d.read(n)
                    if not part:
                        break
                    out += part
                    n = n * 7 % 5000 + 1
            elif how == 2:
                buf = bytearray(4096)
                while True:
                    n = d.readinto(buf)
                    if not n:
                        break
                    out += buf[:n]
            elif how == 3:
                while True:
                    line = d.readline()
                    if not line:
                        break
                    out += line
            else:
                buf = bytearray(65536)
                n = d.readinto(buf, 300)
                out += buf[:n]
                out += d.read()
            assert d.read(10) == b""
        except (OSError, EOFError) as e:
            if isinstance(e, OSError):
                assert e.errno == 22, e
            return None, None
        rest = src.read() if turn % 2 == 0 else src.rest()
        return bytes(out), rest
except ImportError:
    import zlib

    def decode(blob, fmt, turn):
        d = zlib.decompressobj({0: 47, 1: -15, 2: 15, 3: 31}[fmt])
        try:
            out = d.decompress(blob)
        except zlib.error:
            return None, None
        if not d.eof:
            return None, None
        return out, d.unused_data

with open("deflate_cases.bin", "rb") as f:
    blob = f.read()
pos = 0
turn = 0
while pos < len(blob):
    n = blob[pos]
    name = blob[pos + 1:pos + 1 + n].decode()
    size = struct.unpack("<I", blob[pos + 1 + n:pos + 5 + n])[0]
    data = blob[pos + 5 + n:pos + 5 + n + size]
    pos += 5 + n + size
    if name == "orig":
        continue
    kind = name.split("-")[0]
    fmts = {"raw": (1,), "zlib": (2, 0), "gzip": (3, 0)}[kind]
    for fmt in fmts:
        for seekable in (0, 1):
            out, rest = decode(data, fmt, turn * 2 + seekable)
            if out is None:
                print(name, fmt, "refused")
            else:
                print(name, fmt, len(out), hashlib.sha256(out).digest().hex()[:16], rest[:20])
        turn += 1
