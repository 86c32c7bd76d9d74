# Importing 200 small generated modules from a search-path directory, thirty
# times over (each round takes them out of sys.modules first).
import sys

try:
    sys.dont_write_bytecode = True
except AttributeError:
    pass

PREFIX = "kelbo_bench_imp_"
N = 200
# With a directory argument the modules are already there (as sources or as
# compiled files, see run_bench.py) and are left in place.
OWN = len(sys.argv) < 2
DIR = "/tmp" if OWN else sys.argv[1]
if OWN:
    for i in range(N):
        with open("%s/%s%d.py" % (DIR, PREFIX, i), "w") as f:
            f.write("N = %d\n\ndef value(k):\n    return N * k + %d\n\nTABLE = [N, N + 1, N + 2]\n" % (i, i % 7))
sys.path.insert(0, DIR)

total = 0
for rnd in range(30):
    for i in range(N):
        name = PREFIX + str(i)
        if name in sys.modules:
            del sys.modules[name]
    for i in range(N):
        m = __import__(PREFIX + str(i))
        total += m.value(rnd) + m.TABLE[2]
print(total)

try:
    import os

    for i in range(N if OWN else 0):
        os.remove("%s/%s%d.py" % (DIR, PREFIX, i))
except ImportError:
    pass
