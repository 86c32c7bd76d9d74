# Digests of messages of many lengths (across the 64-byte block edges), fed
# at once and in uneven pieces, from bytes, bytearray and memoryview.
import hashlib

def msg(n):
    return bytes((i * 131 + 7) & 255 for i in range(n))

for name in ("sha256", "sha1", "md5"):
    algo = getattr(hashlib, name)
    for n in (0, 1, 55, 56, 63, 64, 65, 119, 128, 1000, 4097):
        m = msg(n)
        one = algo(m).digest()
        split = algo()
        pos = 0
        step = 1
        while pos < n:
            split.update(memoryview(m)[pos:pos + step] if step % 2 else bytearray(m[pos:pos + step]))
            pos += step
            step = step * 3 + 1
        assert split.digest() == one, (name, n)
        print(name, n, one.hex())
    print(name, len(algo(b"abc").digest()), algo(b"a" * 1000000).digest().hex())
