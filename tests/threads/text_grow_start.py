# A text built by `s += piece` in a function keeps its value when a second
# thread starts halfway through the building, and every thread's own
# builder and every snapshot a thread kept stays whole.
import _thread

lock = _thread.allocate_lock()
left = [3]
snaps = []


def worker(k):
    s = ''
    kept = []
    for i in range(400):
        s += '%d.%d;' % (k, i)
        if i % 100 == 0:
            kept.append(s)
    with lock:
        snaps.append((k, len(s), [len(x) for x in kept], s[:4], s[-8:]))
        left[0] -= 1


def build():
    s = ''
    for i in range(600):
        s += 'm%d,' % i
        if i == 300:
            for k in range(3):
                _thread.start_new_thread(worker, (k,))
            before = s
    while True:
        with lock:
            if left[0] == 0:
                break
        s += '.'
    return before, s[:len(before) + 10]


before, s = build()
print(len(before), before[-10:], s.startswith(before), s[len(before):len(before) + 6])
for item in sorted(snaps):
    print(item)
