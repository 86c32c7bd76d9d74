# Waiting: 100,000 polls with timeout 0 over 64 pipe descriptors (named
# pipes opened for reading and writing), 8 of which have data.
import os
import select

base = "/tmp/kelbo-bench-fifo-" + os.urandom(6).hex()
paths = [base + "-%d" % i for i in range(64)]
os.system("mkfifo " + " ".join(paths))
files = [open(p, "r+b", buffering=0) for p in paths]
for p in paths:
    os.remove(p)
for f in files[::8]:
    f.write(b"x")
p = select.poll()
for f in files:
    p.register(f.fileno(), select.POLLIN)
ready = 0
for i in range(100000):
    ready += len(p.poll(0))
print(ready)
for f in files:
    f.close()
