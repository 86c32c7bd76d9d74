# Threads writing short lines to one shared file (held back and written in
# batches): no line is lost, doubled or torn, whatever flushes the others
# do meanwhile.
import os
from _threads import run_all

P = "/tmp/kelbo_threads_file_writes_%s.tmp" % os.urandom(6).hex()
N = 4
LINES = 1000
f = open(P, "w")


def work(k):
    for i in range(LINES):
        f.write("t%d-%d %s\n" % (k, i, "x" * (i % 50)))
        if i % 200 == 199:
            if k == 0:
                f.flush()
            elif k == 1:
                f.tell()


run_all(work, N)
f.close()
with open(P) as g:
    lines = g.read().splitlines()
os.remove(P)
expected = set("t%d-%d %s" % (k, i, "x" * (i % 50)) for k in range(N) for i in range(LINES))
print(len(lines), len(set(lines)), set(lines) == expected)
# Each thread's own lines stay in the order it wrote them.
for k in range(N):
    mine = [int(ln.split()[0].split("-")[1]) for ln in lines if ln.startswith("t%d-" % k)]
    print(k, mine == list(range(LINES)))
