# Threads allocate and drop objects while the main thread collects in a
# loop: every object a thread holds survives, whatever it was doing.
import _thread
import gc

N = 4
lock = _thread.allocate_lock()
left = [N]
totals = []


def work(k):
    total = 0
    for i in range(80):
        keys = [str(i) + "-" + str(k) + "-" + str(j) for j in range(6)]
        d = {s: [s, (s, i)] for s in keys}
        big = list(range(i % 40))
        total += len(d) + len(big)
        for s in keys:
            assert d[s][0] == s and d[s][1] == (s, i)
        assert big == list(range(i % 40))
    with lock:
        totals.append(total)
        left[0] -= 1


for k in range(N):
    _thread.start_new_thread(work, (k,))
while True:
    with lock:
        if left[0] == 0:
            break
    gc.collect()
print(sorted(totals))
