# File I/O: a 100 MB scratch file written and read back in 4 KiB and 64 KiB
# chunks, and a smaller file of short lines written and read line by line.
P = "/tmp/kelbo_bench_fileio.tmp"
MB = 1024 * 1024

def write_chunks(size, total):
    block = b"x" * (size - 1) + b"\n"
    with open(P, "wb") as f:
        for _ in range(total // size):
            f.write(block)

def read_chunks(size):
    n = 0
    with open(P, "rb") as f:
        while True:
            b = f.read(size)
            if not b:
                break
            n += len(b)
    return n

write_chunks(4096, 100 * MB)
r4 = read_chunks(4096)
write_chunks(65536, 100 * MB)
r64 = read_chunks(65536)

with open(P, "w") as f:
    for i in range(200000):
        f.write("line %d of the file\n" % i)
lines = 0
chars = 0
with open(P) as f:
    for line in f:
        lines += 1
        chars += len(line)

try:
    import os
    os.remove(P)
except (ImportError, AttributeError):
    open(P, "w").close()
print(r4, r64, lines, chars)
