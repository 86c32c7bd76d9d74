# Threads keep moving objects between two shared lists without allocating,
# while the main thread collects and fills the heap with fresh garbage: an
# object moved out of a container not yet scanned into one already scanned
# must still survive.
import _thread
import gc

SWAPPERS = 3
N = 10 * SWAPPERS
a = [[i] for i in range(N)]
b = [[N + i] for i in range(N)]
stop = [False]
left = [SWAPPERS]
lock = _thread.allocate_lock()


def swap(k):
    # Each thread owns the slots k, k + SWAPPERS, ...: the lists always hold
    # every object exactly once.
    j = k
    try:
        while not stop[0]:
            a[j], b[j] = b[j], a[j]
            j = (j + SWAPPERS) % N
    finally:
        with lock:
            left[0] -= 1


for k in range(SWAPPERS):
    _thread.start_new_thread(swap, (k,))
for r in range(200):
    gc.collect()
    junk = [[r, j, "x" * (j % 5)] for j in range(40)]
stop[0] = True
while True:
    with lock:
        if left[0] == 0:
            break
values = sorted(x[0] for x in a + b)
print(values == list(range(2 * N)))
print(all(type(x) is list and len(x) == 1 for x in a + b))
