# Lookups, large frames and calls that single-threaded runs remember, warmed
# up first, then used from a second thread started mid-run while the first
# thread changes a class under both.
import _thread


class A:
    def who(self):
        return "a"


class B(A):
    pass


def wide(n):
    v0 = v1 = v2 = v3 = v4 = v5 = v6 = v7 = v8 = v9 = v10 = v11 = n
    try:
        return v0 + v11
    finally:
        v0 = None


b = B()
warm = [b.who() for _ in range(50)] + [wide(i) for i in range(50)]

lock = _thread.allocate_lock()
done = _thread.allocate_lock()
done.acquire()
seen = []


def worker():
    total = 0
    for i in range(2000):
        total += wide(i)
    with lock:
        seen.append(total)
    # Waits for the main thread's change, then must see it.
    while B.__dict__.get("who") is None:
        pass
    seen.append(b.who())
    done.release()


_thread.start_new_thread(worker, ())
for i in range(2000):
    wide(i)
B.who = lambda self: "b"
done.acquire()
print(warm[0], warm[-1], seen, b.who(), A().who())
