# A set shared by threads without locks: while some threads add and discard
# elements (the set growing, emptied and grown again), others look elements
# up, iterate it and copy it. Racing updates may be lost, but every element
# read is one that was stored, and no reader is left with freed storage.
import gc
from _threads import run_all

N = 4
ROUNDS = 40
shared = set()
bad = []


def stored(x):
    return isinstance(x, str) and x[:1] == "k" and x[1:].replace("_", "").isdigit()


def work(k):
    for r in range(ROUNDS):
        for i in range(200):
            shared.add("k%d_%d" % (k, i))
            if ("k%d_%d" % ((k + 1) % N, i)) in shared and i % 50 == 0:
                for x in list(shared)[:20]:
                    if not stored(x):
                        bad.append(x)
        for i in range(0, 200, 2):
            shared.discard("k%d_%d" % (k, i))
        if r % 10 == k:
            shared.clear()
        c = shared.copy()
        if not all(stored(x) for x in c):
            bad.append("copy")
        if r % 20 == 0:
            gc.collect()


run_all(work, N)
print(bad[:5])
print(all(stored(x) for x in shared), len(shared) <= N * 200)
