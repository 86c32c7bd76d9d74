# The timed part of bench_sha256 (bench/sha256.cpp runs it under kelbo and
# python3): SHA-256 of 10 MB in one update and in 4 KiB updates, best of
# five, printed as seconds with the digests.
import hashlib
import time

try:
    clock = time.perf_counter
except AttributeError:
    def clock():
        return time.ticks_us() / 1e6

data = bytes(range(256)) * (10 * 1024 * 1024 // 256)
view = memoryview(data)
chunks = [view[i:i + 4096] for i in range(0, len(data), 4096)]


def one():
    return hashlib.sha256(data).digest()


def split():
    h = hashlib.sha256()
    for c in chunks:
        h.update(c)
    return h.digest()


for name, f in (("one", one), ("split", split)):
    best = None
    for _ in range(5):
        t0 = clock()
        d = f()
        t = clock() - t0
        best = t if best is None or t < best else best
    print(name, "%.6f" % best, d.hex()[:16])
