# Unbounded recursion on a thread with its smaller stack ends in RuntimeError
# ("maximum recursion depth exceeded"), not in a crash, for several stack sizes.
import _thread

done = _thread.allocate_lock()
done.acquire()
results = []


def down(n):
    return down(n + 1) + 1


def run():
    try:
        down(0)
        results.append("returned")
    except RuntimeError as e:
        results.append("maximum recursion depth exceeded" in str(e))
    done.release()


for size in (0, 32768, 262144):
    _thread.stack_size(size)
    _thread.start_new_thread(run, ())
    done.acquire()
_thread.stack_size(0)
print(results)

# The thread's ident is its own and differs from the main thread's.
idents = []


def who():
    idents.append(_thread.get_ident())
    done.release()


_thread.start_new_thread(who, ())
done.acquire()
print(idents[0] != _thread.get_ident(), isinstance(idents[0], int))
print(_thread.stack_size(32768), _thread.stack_size(), _thread.stack_size())
