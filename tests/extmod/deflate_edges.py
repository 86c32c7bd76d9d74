# DeflateIO's arguments, window sizes, container checks, the end of the
# stream, close, and the failed state after any exception.
import deflate
import io
import struct

records = {}
offsets = {}
with open("deflate_cases.bin", "rb") as f:
    blob = f.read()
pos = 0
while pos < len(blob):
    n = blob[pos]
    name = blob[pos + 1:pos + 1 + n].decode()
    size = struct.unpack("<I", blob[pos + 1 + n:pos + 5 + n])[0]
    offsets[name] = pos + 5 + n
    records[name] = blob[pos + 5 + n:pos + 5 + n + size]
    pos += 5 + n + size
orig = records["orig"]


def attempt(f):
    try:
        r = f()
        print("ok", len(r) if isinstance(r, bytes) else r if isinstance(r, int) else type(r).__name__)
    except (OSError, ValueError, TypeError, EOFError) as e:
        print(type(e).__name__, e.errno if isinstance(e, OSError) else e)


def whole(data, *args):
    return deflate.DeflateIO(io.BytesIO(data), *args).read()


print(deflate.AUTO, deflate.RAW, deflate.ZLIB, deflate.GZIP)
s = io.BytesIO(records["zlib-6"])
for args in ((4,), (-1,), (0, 16), (0, 4), (0, -1), (0, 5, False)):
    attempt(lambda: deflate.DeflateIO(s, *args))
attempt(lambda: deflate.DeflateIO())

# Window: a 32 KiB stream whose matches reach back more than 512 bytes.
for wbits in (0, 15, 9):
    d = deflate.DeflateIO(io.BytesIO(records["zlib-9"]), deflate.ZLIB, wbits)
    got = 0
    try:
        while d.read(1):
            got += 1
        print(wbits, "decoded", got)
    except OSError as e:
        print(wbits, "failed after", got, e.errno)
# A stream made with a 512-byte window decodes with wbits 9; raw streams
# get 256 bytes unless wbits says otherwise.
print(whole(records["zlib-w9"], deflate.ZLIB, 9) == orig)
attempt(lambda: whole(records["raw-9"], deflate.RAW))
print(whole(records["raw-9"], deflate.RAW, 15) == orig)
print(whole(records["raw-far2"], deflate.RAW))

# Container kinds.
attempt(lambda: whole(records["gzip-6"], deflate.ZLIB))
attempt(lambda: whole(records["zlib-6"], deflate.GZIP))
print(whole(records["gzip-6"]) == orig, whole(records["zlib-6"]) == orig)
bad = bytearray(records["gzip-6"])
bad[-6] ^= 1
d = deflate.DeflateIO(io.BytesIO(bad))
chunks = 0
try:
    while d.read(1000):
        chunks += 1
except OSError as e:
    print("crc refused after", chunks, "chunks", e.errno)

# Only the first gzip member; the source is left just after it, also a file
# read in blocks.
two = records["gzip-two"]
src = io.BytesIO(two)
print(deflate.DeflateIO(src).read() == orig[:500], src.read()[:4])
with open("deflate_cases.bin", "rb") as f:
    f.seek(offsets["gzip-two"])
    d = deflate.DeflateIO(f, deflate.GZIP)
    print(len(d.read()), d.read(), f.tell() - offsets["gzip-two"] == two.index(b"\x1f\x8b\x08", 1))
    print(deflate.DeflateIO(f).read())

# End, truncation, close.
d = deflate.DeflateIO(io.BytesIO(records["zlib-1"]))
print(len(d.read()), d.read(), d.read(5), d.readinto(bytearray(4)))
attempt(lambda: whole(records["zlib-1"][:-10]))
attempt(lambda: whole(records["zlib-1"][:3]))
attempt(lambda: whole(b""))
d = deflate.DeflateIO(io.BytesIO(records["zlib-1"]))
d.read(10)
d.close()
d.close()
attempt(d.read)
src = io.BytesIO(records["zlib-1"])
with deflate.DeflateIO(src, 0, 0, True) as d:
    print(d.readline())
attempt(src.read)
src = io.BytesIO(records["zlib-1"])
deflate.DeflateIO(src, 0, 0, False).close()
print(len(src.read()))
attempt(lambda: deflate.DeflateIO(b"x\x9c").read())

# Any exception out of the engine leaves the object failed.
class Flaky(io.IOBase):
    def __init__(self, data, stop):
        self.data = data
        self.pos = 0
        self.stop = stop

    def readinto(self, buf):
        if self.pos == self.stop:
            self.stop = -1
            return None          # would block once
        buf[0] = self.data[self.pos]
        self.pos += 1
        return 1

d = deflate.DeflateIO(Flaky(records["zlib-6"], 100))
attempt(lambda: d.read(20))
attempt(lambda: d.read())
attempt(d.read)
for data in (records["zlib-cut-1"], records["raw-far1"], records["zlib-6"][:200]):
    d = deflate.DeflateIO(io.BytesIO(data), deflate.RAW if data == records["raw-far1"] else 0)
    attempt(d.read)
    attempt(d.read)
