# Decompressing 50 MB (decompressed) gzip and zlib files read in 64 KiB
# chunks: DeflateIO.readinto here, zlib.decompressobj fed the file's chunks
# under python3. The inputs are made by `python3 bench/_deflate_data.py`.
import sys

CHUNK = 65536
FILES = (("_data/text50.gz", 3, 31), ("_data/text50.zlib", 2, 15))

try:
    import deflate

    def inflate(path, fmt, wbits):
        total = 0
        buf = bytearray(CHUNK)
        with open(path, "rb") as f:
            d = deflate.DeflateIO(f, fmt)
            while True:
                n = d.readinto(buf)
                if not n:
                    break
                total += n
                last = buf[n - 1]
        return total, last
except ImportError:
    import zlib

    def inflate(path, fmt, wbits):
        total = 0
        d = zlib.decompressobj(wbits)
        with open(path, "rb") as f:
            while True:
                chunk = f.read(CHUNK)
                if not chunk:
                    break
                part = d.decompress(chunk)
                if part:
                    total += len(part)
                    last = part[-1]
        return total, last

try:
    open(FILES[0][0], "rb").close()
except OSError:
    print("missing inputs: run python3 bench/_deflate_data.py first")
    sys.exit(1)
for path, fmt, wbits in FILES:
    print(path, inflate(path, fmt, wbits))
