# status: 3
# sys.exit on the main thread ends the process promptly with its status,
# while other threads are still running.
import _thread
import sys

started = _thread.allocate_lock()
started.acquire()


def spin():
    started.release()
    n = 0
    while True:
        n += 1


def sleeper():
    never = _thread.allocate_lock()
    never.acquire()
    never.acquire()


_thread.start_new_thread(spin, ())
_thread.start_new_thread(sleeper, ())
started.acquire()
print("exiting")
sys.exit(3)
