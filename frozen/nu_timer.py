# A timer with the interface of a hardware timer, over a POSIX timer whose
# real-time signal runs a locked ffi callback on the main thread.
import ffi
import kelbo
import os
import uctypes

libc = ffi.open("libc.so.6")
try:
    librt = ffi.open("librt.so")
except OSError:
    librt = libc

CLOCK_REALTIME = 0
CLOCK_MONOTONIC = 1
SIGEV_SIGNAL = 0
# Delivered to one thread: the main thread, whose id is the process id.
SIGEV_THREAD_ID = 4

__libc_current_sigrtmin = libc.func("i", "__libc_current_sigrtmin", "")
SIGRTMIN = __libc_current_sigrtmin()

timer_create_ = librt.func("i", "timer_create", "ipp")
timer_delete_ = librt.func("i", "timer_delete", "P")
timer_settime_ = librt.func("i", "timer_settime", "PiPp")
sigaction_ = libc.func("i", "sigaction", "iPp")
getpid_ = libc.func("i", "getpid", "")

# The C library's layouts on x86-64.
sigaction_t = {
    "sa_handler": 0 | uctypes.UINT64,
    "sa_mask": (8 | uctypes.ARRAY, 16 | uctypes.UINT64),
    "sa_flags": 136 | uctypes.INT32,
    "sa_restorer": (144 | uctypes.PTR, uctypes.UINT8),
}
sigval_t = {
    "sival_int": 0 | uctypes.INT32,
    "sival_ptr": (0 | uctypes.PTR, uctypes.UINT8),
}
sigevent_t = {
    "sigev_value": (0, sigval_t),
    "sigev_signo": 8 | uctypes.INT32,
    "sigev_notify": 12 | uctypes.INT32,
    "sigev_notify_thread_id": 16 | uctypes.INT32,
    "_pad": (16 | uctypes.ARRAY, 48 | uctypes.UINT8),
}
timespec_t = {
    "tv_sec": 0 | uctypes.INT64,
    "tv_nsec": 8 | uctypes.INT64,
}
itimerspec_t = {
    "it_interval": (0, timespec_t),
    "it_value": (16, timespec_t),
}


def new(sdesc):
    buf = bytearray(uctypes.sizeof(sdesc))
    s = uctypes.struct(uctypes.addressof(buf), sdesc, uctypes.NATIVE)
    s_buf = buf  # the structure views the bytearray, which must stay alive
    return s, s_buf


def _check(name, res):
    if res != 0:
        raise RuntimeError("%s error: %d (errno = %d)" % (name, res, os.errno()))


def sigaction(signum, handler, flags=0):
    new_sa, new_buf = new(sigaction_t)
    old_sa, old_buf = new(sigaction_t)
    cb = ffi.callback("v", handler, "i", lock=True)
    new_sa.sa_handler = cb.cfun()
    new_sa.sa_flags = flags
    _check("sigaction_", sigaction_(signum, new_buf, old_buf))
    return cb


def timer_create(sig_id):
    ev, ev_buf = new(sigevent_t)
    ev.sigev_notify = SIGEV_THREAD_ID
    ev.sigev_signo = SIGRTMIN + sig_id
    ev.sigev_notify_thread_id = getpid_()
    tid = bytearray(8)
    _check("timer_create_", timer_create_(CLOCK_MONOTONIC, ev_buf, tid))
    return int.from_bytes(tid, "little")


def timer_delete(tid):
    _check("timer_delete_", timer_delete_(tid))


def timer_settime(tid, period_ms, periodic):
    new_t, new_buf = new(itimerspec_t)
    old_t, old_buf = new(itimerspec_t)
    ns = period_ms * 1000000
    new_t.it_value.tv_sec = ns // 1000000000
    new_t.it_value.tv_nsec = ns % 1000000000
    if periodic:
        new_t.it_interval.tv_sec = ns // 1000000000
        new_t.it_interval.tv_nsec = ns % 1000000000
    _check("timer_settime_", timer_settime_(tid, 0, new_buf, old_buf))


class Timer:
    PERIODIC = 0
    ONE_SHOT = 1

    def __init__(self, id):
        self.id = id
        self._valid = False
        self._failed = False
        self.tid = None
        self.mode = None
        self.period = None
        self.cb = None
        self.handler_ref = self.handler
        self._disarm_ref = self._disarm
        self.action = None

    def init(self, mode=PERIODIC, period=-1, callback=None):
        if period <= 0:
            raise ValueError("period must be above 0 ms")
        if self._valid:
            self.deinit()
        self.tid = timer_create(self.id)
        self.mode = mode
        self.period = period
        self.cb = callback
        self._failed = False
        self.handler_ref = self.handler
        try:
            self.action = sigaction(SIGRTMIN + self.id, self.handler_ref)
            timer_settime(self.tid, period, mode == Timer.PERIODIC)
        except Exception:
            timer_delete(self.tid)
            self.tid = None
            raise
        self._valid = True

    def deinit(self):
        if self._valid:
            self._valid = False
            timer_settime(self.tid, 0, self.mode == Timer.PERIODIC)
            timer_delete(self.tid)
            self.tid = None

    def _disarm(self, _):
        self.deinit()

    # Runs in signal context with the heap locked: it allocates nothing. A
    # failing callback marks the timer failed (later signals do nothing) and
    # leaves the disarming to the interpreter thread.
    def handler(self, signum=-1):
        if self._failed or not self._valid:
            return
        try:
            self.cb(self)
        except BaseException:
            self._failed = True
            try:
                kelbo.schedule(self._disarm_ref, 0)
            except Exception:
                pass
            raise
