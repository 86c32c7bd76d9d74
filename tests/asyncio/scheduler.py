# A small scheduler over the task and queue objects: sleeps, awaiting tasks
# (results and exceptions), cancelling sleeping and waiting tasks, and the
# errors of the objects themselves.
import time
from _asyncio import Task, TaskQueue


class CancelledError(BaseException):
    pass


_task_queue = TaskQueue()
cur_task = None
log = []


class sleep_ms:
    def __init__(self, ms):
        self.ms = ms

    def __iter__(self):
        _task_queue.push(cur_task, time.ticks_add(time.ticks_ms(), self.ms))
        yield None

    __await__ = __iter__


def create_task(coro):
    t = Task(coro, globals())
    _task_queue.push(t)
    return t


def run_until_idle():
    global cur_task
    while True:
        t = _task_queue.peek()
        if t is None:
            return
        wait = time.ticks_diff(t.ph_key, time.ticks_ms())
        if wait > 0:
            time.sleep_ms(wait)
        t = _task_queue.pop()
        cur_task = t
        exc = t.data
        t.data = None
        try:
            if exc is None:
                t.coro.send(None)
            else:
                t.coro.throw(exc)
        except BaseException as e:
            # Finished: wake the waiters, keep the result or exception.
            if isinstance(e, StopIteration):
                e = StopIteration(e.value)
            waiters = t.state
            t.data = e
            if isinstance(waiters, TaskQueue):
                while waiters.peek() is not None:
                    w = waiters.pop()
                    _task_queue.push(w)
                    w.data = None
                t.state = False
            else:
                t.state = None
        cur_task = None


async def worker(name, ms, result):
    log.append(name + " start")
    await sleep_ms(ms)
    log.append(name + " end")
    return result


async def failing():
    await sleep_ms(1)
    raise ValueError("bad")


async def waiter(t, name):
    try:
        r = await t
        log.append("%s got %r" % (name, r))
    except ValueError as e:
        log.append("%s caught %r" % (name, e.args))
    except CancelledError:
        log.append(name + " cancelled")
        raise


async def main():
    a = create_task(worker("a", 30, 1))
    b = create_task(worker("b", 10, 2))
    c = create_task(failing())
    create_task(waiter(a, "wa"))
    create_task(waiter(c, "wc"))
    r = await b
    log.append("main got b %r" % r)
    # Awaiting a done task gives its result at once and keeps it done.
    r = await b
    log.append("again %r %r %r" % (r, b.state, b.done()))
    log.append("cancel done %r" % b.cancel())
    # Cancel a sleeping task long before it is due.
    s = create_task(worker("s", 10000, 3))
    await sleep_ms(1)
    log.append("cancel sleeper %r" % s.cancel())
    # Cancel a task that waits on another: the innermost one is cancelled.
    inner = create_task(worker("inner", 10000, 4))
    outer = create_task(waiter(inner, "outer"))
    await sleep_ms(1)
    log.append("cancel outer %r" % outer.cancel())
    await sleep_ms(5)
    log.append("states %r %r" % (s.done(), inner.done()))
    try:
        cur_task.cancel()
    except RuntimeError:
        log.append("self cancel RuntimeError")


t0 = time.ticks_ms()
m = create_task(main())
run_until_idle()
for line in log:
    print(line)
print("fast", time.ticks_diff(time.ticks_ms(), t0) < 1000)

# The objects' own errors.
t = Task(None)
print(t.state, t.data, t.ph_key, t.done())
for name, value in (("coro", 1), ("ph_key", 1), ("other", 1)):
    try:
        setattr(t, name, value)
    except AttributeError:
        print("AttributeError", name)
try:
    t.missing
except AttributeError:
    print("AttributeError read")
try:
    del t.data
except AttributeError:
    print("AttributeError del")
t.state = 5
try:
    iter(t)
except RuntimeError:
    print("RuntimeError wait")
# A task pushed while queued, and a task that waits on itself, are refused
# instead of looping for ever.
q = TaskQueue()
q.push(t, 1)
for again in (t, ):
    try:
        q.push(again, 2)
    except RuntimeError:
        print("RuntimeError push")
u = Task(None)
q.push(u, 3)
try:
    q.push(u, 4)
except RuntimeError:
    print("RuntimeError push child")
print(q.pop() is t, q.pop() is u, q.peek())
v = Task(None)
v.data = v
try:
    v.cancel()
except RuntimeError:
    print("RuntimeError cycle")
w = Task(None)
v.data, w.data = w, v
try:
    w.cancel()
except RuntimeError:
    print("RuntimeError cycle 2")
