# A toolkit thread's callback runs on a thread the interpreter knows, like a
# _thread thread: it allocates freely while the main thread collects, sees
# the callbacks dict as a Blob, and an exception in it is printed with its
# traceback without ending the program. Toolkit callbacks are not counted as
# running meanwhile.
import _thread
import gc
import time
import nuzo

nuzo.init()
main = _thread.get_ident()
lock = _thread.allocate_lock()
out = []


def err(f, *args):
    try:
        return f(*args)
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)


def work(ud):
    junk = [bytearray(64) for _ in range(2000)]
    out.append((_thread.get_ident() != main, type(ud).__name__, len(junk), nuzo._nesting.value))
    lock.release()


def fail(ud):
    try:
        1 / 0
    finally:
        lock.release()


print(err(nuzo.thread_init, None, 0, work, 0, None), err(nuzo.thread_init, nuzo.thread_t(), 0, None, 0, None))
print(err(nuzo.thread_init, nuzo.thread_t(), 0, work, 0, 5))
lock.acquire()
t = nuzo.thread_t()
print(nuzo.thread_init(t, nuzo.THREAD_PRIO.MID, work, 0, None) == nuzo.RESULT.OK, t.thread is not None)
for i in range(50):
    gc.collect()
lock.acquire()
lock.release()
print(nuzo.thread_delete(t) == nuzo.RESULT.OK, t.thread, nuzo.thread_t.delete(t) == nuzo.RESULT.INVALID)
print(out, nuzo._nesting.value)

# A callable that raises: its traceback is printed, the program goes on.
lock.acquire()
r = nuzo.thread_init(nuzo.thread_t(), nuzo.THREAD_PRIO.MID, fail, 0, {})
lock.acquire()
time.sleep(1)
print(r, nuzo._nesting.value)
