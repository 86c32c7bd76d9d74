# Runs work(k) for k in 0 .. n-1, each on a thread of its own, and returns
# once every one has finished; idle(), when given, runs in the main thread
# between checks.
import _thread


def run_all(work, n, idle=None):
    lock = _thread.allocate_lock()
    left = [n]

    def one(k):
        work(k)
        with lock:
            left[0] -= 1

    for k in range(n):
        _thread.start_new_thread(one, (k,))
    while True:
        with lock:
            if left[0] == 0:
                return
        if idle is not None:
            idle()
