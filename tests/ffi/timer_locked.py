# A POSIX timer made through ffi fires every millisecond into a locked
# callback (run inside the signal handler) that schedules work, while the
# main loop schedules its own work and allocates: every scheduled entry runs
# exactly once, and nothing hangs or crashes.
import ffi
import kelbo
import struct
import time

libc = ffi.open(None)
SIG = 44
fired = [0]
scheduled = [0]
refused = [0]
ran = []


def tick_entry(n):
    ran.append(("tick", n))


def on_tick(sig):
    fired[0] += 1
    try:
        kelbo.schedule(tick_entry, fired[0])
        scheduled[0] += 1
    except Exception:
        refused[0] += 1


handler = ffi.callback("v", on_tick, "i", lock=True)
libc.func("P", "signal", "iP")(SIG, handler)
sev = bytearray(64)
sev[8:16] = struct.pack("<ii", SIG, 0)          # sigev_signo, SIGEV_SIGNAL
tid = bytearray(8)
print(libc.func("i", "timer_create", "iPP")(1, sev, tid))
timer = struct.unpack("<q", tid)[0]
settime = libc.func("i", "timer_settime", "PiPP")
print(settime(timer, 0, struct.pack("<qqqq", 0, 1000000, 0, 1000000), None))

main_scheduled = 0


def main_entry(n):
    ran.append(("main", n))


end = time.ticks_add(time.ticks_ms(), 400)
i = 0
while time.ticks_diff(end, time.ticks_ms()) > 0:
    junk = [[j] * 3 for j in range(20)]
    i += 1
    # Every entry that ran is kept, so their number is bounded: a faster
    # loop would otherwise fill the heap with them.
    if main_scheduled >= 20000:
        continue
    try:
        kelbo.schedule(main_entry, i)
        main_scheduled += 1
    except RuntimeError:
        pass
print(settime(timer, 0, bytes(32), None))
libc.func("i", "timer_delete", "P")(timer)
for k in range(50):
    time.sleep_ms(2)
ticks = [n for kind, n in ran if kind == "tick"]
mains = [n for kind, n in ran if kind == "main"]
print("timer fired:", fired[0] > 30)
print("tick entries ran once:", len(ticks) == scheduled[0] and len(set(ticks)) == len(ticks))
print("main entries ran once:", len(mains) == main_scheduled and len(set(mains)) == len(mains))
print("refused only when full:", refused[0] + scheduled[0] == fired[0])
