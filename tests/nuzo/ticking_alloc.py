# The tick under heavy allocation: the signal path allocates nothing, so no
# timer callback fails while the heap is busy (or collecting on every
# allocation in the stress build), and nothing hangs.
import ffi
import nuzo
import os
import time
from task_handler import TASK_HANDLER_FINISHED, TaskHandler

libc = ffi.open("libc.so.6")
path = "/tmp/kelbo-ticking-%d.txt" % libc.func("i", "getpid", "")()
fd = libc.func("i", "open", "sii")(path, 0o1101, 0o600)
saved = libc.func("i", "dup", "i")(2)
libc.func("i", "dup2", "ii")(fd, 2)

runs = [0]


def finished(ev, ud):
    runs[0] += 1


th = TaskHandler(duration=5)
th.add_event_cb(finished, TASK_HANDLER_FINISHED)
t0 = nuzo.tick_get()
end = time.ticks_add(time.ticks_ms(), 600)
n = 0
while time.ticks_diff(end, time.ticks_ms()) > 0:
    junk = [{"k": [j, str(j)]} for j in range(30)]
    n += 1
d = nuzo.tick_get() - t0
th.deinit()
libc.func("i", "dup2", "ii")(saved, 2)
with open(path) as f:
    errors = f.read()
os.remove(path)
print("tick advanced:", d >= 150, "runs:", runs[0] > 5, "loops:", n > 0)
print("errors:", repr(errors[:200]))
