# The task handler over the POSIX timer: the tick follows real time, runs
# are queued through the scheduler with their callbacks around them, the
# timer's arguments and layouts, and timers that are deleted on deinit.
import _thread
import ffi
import nu_timer
import nuzo
import time
import uctypes
from nu_timer import Timer
from task_handler import TASK_HANDLER_FINISHED, TASK_HANDLER_STARTED, TaskHandler


def err(f, *args, **kw):
    try:
        f(*args, **kw)
    except Exception as e:
        return type(e).__name__
    return "ok"


def posix_timers():
    with open("/proc/self/timers") as f:
        return sum(1 for line in f if line.startswith("ID:"))


# Layouts of the C library.
print(uctypes.sizeof(nu_timer.sigevent_t), uctypes.sizeof(nu_timer.timespec_t), uctypes.sizeof(nu_timer.sigaction_t))

# Periods at or below 0 are refused before anything is made.
t = Timer(3)
print(err(t.init), err(t.init, period=0), err(t.init, period=-5), posix_timers())

# Re-arming and deinit leave no POSIX timer behind.
for _ in range(20):
    t.init(period=1000, callback=lambda tm: None)
    t.deinit()
t.deinit()
print(posix_timers())

# timer_settime: seconds and nanoseconds of both values, read back.
gettime = nu_timer.librt.func("i", "timer_gettime", "PP")
tid = nu_timer.timer_create(5)
for ms, periodic in ((33, True), (2500, True), (2500, False)):
    nu_timer.timer_settime(tid, ms, periodic)
    cur = bytearray(32)
    gettime(tid, cur)
    v = uctypes.struct(uctypes.addressof(cur), nu_timer.itimerspec_t, uctypes.NATIVE)
    print(ms, periodic, v.it_interval.tv_sec, v.it_interval.tv_nsec, v.it_value.tv_sec <= ms // 1000)
nu_timer.timer_delete(tid)
print(err(nu_timer.timer_delete, 12345))

# A failing timer callback is reported once; the timer is then disarmed and
# deleted from the interpreter thread.
calls = [0]


def bad(tm):
    calls[0] += 1
    raise ValueError("from the timer")


t = Timer(7)
t.init(period=2, callback=bad)
time.sleep(0.1)
print(calls[0], t._valid, posix_timers())

# The tick follows real time while the script sleeps, also while another
# thread runs.
events = []


def started(ev, ud):
    events.append(("S", ud))
    return ud != "skip"


def finished(ev, ud):
    events.append(("F", ud))


th = TaskHandler()
th2 = TaskHandler()
print(TaskHandler.is_running(), th2._timer is th._timer, th2._callbacks is th._callbacks, posix_timers())

th.add_event_cb(started, TASK_HANDLER_STARTED, "a")
th.add_event_cb(finished, TASK_HANDLER_FINISHED, "b")
th.add_event_cb(started, TASK_HANDLER_STARTED)     # keeps its user data and its place
print([(cb.__name__, ev, ud) for cb, ev, ud in th._callbacks])

busy = [True]


def spin():
    x = 0
    while busy[0]:
        x += 1


_thread.start_new_thread(spin, ())
# The tick follows the host's clock over the same second (within a few of
# its periods, which a loaded machine may deliver late), however late a
# loaded machine wakes the sleep.
r0 = time.ticks_ms()
t0 = nuzo.tick_get()
time.sleep(1)
d = nuzo.tick_get() - t0
r = time.ticks_diff(time.ticks_ms(), r0)
busy[0] = False
print("tick after 1 s:", d >= 900 and abs(d - r) <= 150)
print("runs:", events.count(("S", "a")) > 20, events.count(("S", "a")) - events.count(("F", "b")) <= 1)

# A STARTED callback answering False skips the toolkit's run and the
# FINISHED callbacks of that run.
th.add_event_cb(started, TASK_HANDLER_STARTED, "skip")
time.sleep(0.05)   # a run under way as the callback came finishes first
events.clear()
time.sleep(0.2)
print("skipped:", ("F", "b") not in events, ("S", "skip") in events)
th.remove_event_cb(started)
th.remove_event_cb(started)
print(len(th._callbacks))

# Disabled, no run is queued but the tick still advances.
events.clear()
th.add_event_cb(finished, TASK_HANDLER_FINISHED, "c")
th.disable()
time.sleep(0.05)   # runs queued before disabling finish
events.clear()
t0 = nuzo.tick_get()
time.sleep(0.3)
print("disabled:", events == [], nuzo.tick_get() - t0 >= 250)
th.enable()
time.sleep(0.2)
print("enabled:", ("F", "c") in events)

th.deinit()
print(TaskHandler.is_running(), posix_timers())
t0 = nuzo.tick_get()
time.sleep(0.1)
print("stopped:", nuzo.tick_get() - t0)
