# A list sorted while a second thread, started mid-run, grows it until the
# array moves: the sort either ends first or stops with ValueError, and the
# list ends with every append.
import _thread

n = 60000
data = [(i * 7919) % n for i in range(n)]
started = _thread.allocate_lock()
started.acquire()
done = _thread.allocate_lock()
done.acquire()


def grow():
    started.release()
    for i in range(3000):
        data.append(-1)
    done.release()


_thread.start_new_thread(grow, ())
started.acquire()
outcome = "sorted"
try:
    data.sort()
except ValueError:
    outcome = "stopped"
done.acquire()
print(outcome in ("sorted", "stopped"), len(data) == n + 3000)
