# The heap serves one thread without its lock until a second one starts:
# threads started after much single-threaded allocation allocate alongside
# the main thread, and every result stays whole.
import _thread

acc = 0.0
for i in range(3000):
    acc += float(i) * 0.5
print(acc)

lock = _thread.allocate_lock()
results = []
left = [4]


def worker(k):
    total = 0
    for i in range(3000):
        item = [k, i, float(i) + 0.25, "w%d" % i]
        total += item[1] + int(item[2]) + len(item[3])
    with lock:
        results.append((k, total))
        left[0] -= 1


for k in range(4):
    _thread.start_new_thread(worker, (k,))
mine = 0
while True:
    with lock:
        if left[0] == 0:
            break
    pair = (mine, [float(mine)] * 3, str(mine))
    mine += len(pair[1]) - 2
expect = sum(2 * i + len("w%d" % i) for i in range(3000))
print(sorted(results) == [(k, expect) for k in range(4)], mine > 0)
