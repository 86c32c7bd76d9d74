# Lock objects: acquire, release, locked, non-blocking and timed acquires,
# the context-manager form, and a lock released by another thread.
import _thread

l = _thread.allocate_lock()
print(type(l) is _thread.LockType)
print(l.locked(), l.acquire(), l.locked())
print(l.acquire(0), l.acquire(False), l.acquire(1, 0), l.acquire(True, 0.05))
l.release()
print(l.locked())
try:
    l.release()
except RuntimeError:
    print("RuntimeError on a second release")
with l:
    print("inside", l.locked())
print("after", l.locked())

# A lock taken here and released by a worker wakes this thread's wait.
gate = _thread.allocate_lock()
gate.acquire()
order = []


def opener(msg):
    order.append(msg)
    gate.release()


_thread.start_new_thread(opener, ("opened",))
print(gate.acquire(), order)

# A handshake in both directions: each side waits for a lock the other holds.
ping = _thread.allocate_lock()
pong = _thread.allocate_lock()
ping.acquire()
pong.acquire()
seen = []


def player():
    for i in range(20):
        ping.acquire()
        seen.append(i)
        pong.release()


_thread.start_new_thread(player, ())
for i in range(20):
    ping.release()
    pong.acquire()
print(seen == list(range(20)))

# A timed wait that another thread ends early.
slow = _thread.allocate_lock()
slow.acquire()
_thread.start_new_thread(lambda: slow.release(), ())
print(slow.acquire(1, 10))
