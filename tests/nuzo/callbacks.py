# Callbacks: the callbacks dict a registration fills, the nesting counter
# inside and after a callback, a raising callback (traceback printed, later
# events still delivered), removal by the callable add_event_cb registered,
# timer and animation callbacks, field read-back, and a flush callback that
# raises before reporting the flush done.
import nuzo


def err(f, *args):
    try:
        return f(*args)
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)


print(nuzo._nesting.value)
nuzo.init()
disp = nuzo.display_create(40, 30)
scr = nuzo.screen_active()
o = nuzo.obj(scr)

# A None user_data becomes a new dict holding the callable; inside, the
# event's user data is a Blob over it.
log = []


def on_click(e):
    d = e.get_user_data().__cast__()
    log.append(("click", e.get_code(), nuzo._nesting.value, sorted(d), e.get_target_obj() is o))


o.add_event_cb(on_click, nuzo.EVENT.CLICKED, None)
o.send_event(nuzo.EVENT.CLICKED, None)
print(log, nuzo._nesting.value)

# Two registrations with one dict leave one entry: both descriptors call
# the second callable.
shared = {}
o.add_event_cb(lambda e: log.append("first"), nuzo.EVENT.PRESSED, shared)
o.add_event_cb(lambda e: log.append("second"), nuzo.EVENT.PRESSED, shared)
log.clear()
o.send_event(nuzo.EVENT.PRESSED, None)
print(log, list(shared))
print(err(o.add_event_cb, on_click, nuzo.EVENT.CLICKED, 5))
print(err(o.add_event_cb, on_click, nuzo.EVENT.CLICKED, [1]))


# A callback that raises prints its traceback; the counter is back to 0 and
# later events still arrive.
def boom(e):
    log.append(("boom", nuzo._nesting.value))
    1 // 0


o.add_event_cb(boom, nuzo.EVENT.RELEASED, None)
log.clear()
o.send_event(nuzo.EVENT.RELEASED, None)
print(log, nuzo._nesting.value)
log.clear()
o.send_event(nuzo.EVENT.CLICKED, None)
o.send_event(nuzo.EVENT.RELEASED, None)
print(len(log), nuzo._nesting.value)

# Removal by callable finds what add_event_cb registered with it.
n = o.get_event_count()
print(o.remove_event_cb(on_click), o.get_event_count() == n - 1, o.remove_event_cb(on_click))
log.clear()
o.send_event(nuzo.EVENT.CLICKED, None)
print(log)
mark = {}
o.add_event_cb(on_click, nuzo.EVENT.CLICKED, mark)
o.add_event_cb(on_click, nuzo.EVENT.CLICKED, mark)
o.add_event_cb(on_click, nuzo.EVENT.CLICKED, None)
print(o.remove_event_cb_with_user_data(on_click, mark), o.remove_event_cb_with_user_data(on_click, mark))
print(o.remove_event_cb(on_click), o.remove_event_cb(on_click))
# With None for the user data, the dict add_event_cb made for None matches.
o.add_event_cb(on_click, nuzo.EVENT.CLICKED, None)
o.add_event_cb(on_click, nuzo.EVENT.PRESSED, None)
print(o.remove_event_cb_with_user_data(on_click, None), o.remove_event_cb_with_user_data(on_click, None))


def on_delete(e):
    pass


disp.add_event_cb(on_delete, nuzo.EVENT.DELETE, None)
print(disp.remove_event_cb_with_user_data(on_delete, None), disp.remove_event_cb_with_user_data(on_delete, None))


# Timers: the callable gets the timer record.
def on_timer(t):
    log.append(("timer", t.period, t.user_data.__cast__() is not None, nuzo._nesting.value))


log.clear()
t = nuzo.timer_create(on_timer, 10, None)
nuzo.tick_inc(20)
nuzo.timer_handler()
print(log, callable(t.timer_cb))
t.delete()

# Animations: the first callback puts a dict in user_data, the next ones
# join it.
a = nuzo.anim_t()
a.init()
a.set_custom_exec_cb(lambda an, v: None)
a.set_path_cb(lambda an: 0)
print(sorted(a.user_data.__cast__()))
a.user_data = bytearray(4)
print(err(a.set_start_cb, lambda an: None))

# A raw C function pointer place (the animation's executor) takes a binding
# function's C pointer, which the toolkit then calls directly; a Python
# function carries no pointer.
ex = nuzo.anim_t()
ex.init()
ex.set_exec_cb(nuzo.obj.set_x)
print(err(ex.set_exec_cb, lambda var, v: None), ex.exec_cb)
moved = nuzo.obj(scr)
ex.set_var(moved)
ex.set_values(0, 7)
ex.set_duration(10)
ex.start()
for _ in range(5):
    nuzo.tick_inc(50)
    nuzo.timer_handler()
print(moved.get_style_x(0))
ex.exec_cb(moved, 3)
print(moved.get_style_x(0))

# A file-system driver in Python: its callback fields fill the driver's
# dict; the read callback writes the count through its fifth argument.
drv = nuzo.fs_drv_t()
drv.init()
drv.letter = ord('M')


def fs_open(d, path, mode):
    return {'path': path, 'pos': 0}


def fs_read(d, f, buf, btr, br):
    f = f.__cast__()
    data = b"hello world"[f['pos']:f['pos'] + btr]
    buf.__dereference__(btr)[:len(data)] = data
    f['pos'] += len(data)
    br[0] = len(data)
    return nuzo.FS_RES.OK


drv.open_cb = fs_open
drv.read_cb = fs_read
drv.close_cb = lambda d, f: nuzo.FS_RES.OK
print(drv.read_cb is fs_read, sorted(drv.user_data.__cast__()), drv.write_cb)
drv.register()
fl = nuzo.fs_file_t()
got, count = bytearray(5), bytearray(4)
print(fl.open("M:/x.txt", nuzo.FS_MODE.RD), fl.read(got, 5, count), got, int.from_bytes(count, 'little'))
print(fl.read(got, 5, count), got, fl.close())

# The flush callback reads back as itself; one that raises still has the
# flush reported done, so the next refresh flushes again.
buf = bytearray(40 * 30 * 4)
disp.set_buffers(buf, None, len(buf), nuzo.DISPLAY_RENDER_MODE.FULL)
flushes = []


def flush(d, area, px):
    flushes.append((area.x1, area.y1, area.x2, area.y2, px))
    raise ValueError("flush failed")


disp.set_flush_cb(flush)
print(disp.flush_cb is flush)
for _ in range(2):
    scr.invalidate()
    nuzo.refr_now(disp)
print(flushes, nuzo._nesting.value)

# An asynchronous call is cancelled by naming the callable and the dict it
# was made with; another dict or callable cancels nothing.
ran = []
d = {}
nuzo.async_call(lambda ud: ran.append("kept"), None)
nuzo.async_call(lambda ud: ran.append("cancelled"), d)
stop = d["nu_async_call_async_xcb"]
print(nuzo.async_call_cancel(stop, {}) == nuzo.RESULT.INVALID, nuzo.async_call_cancel(stop, d) == nuzo.RESULT.OK,
      nuzo.async_call_cancel(stop, d) == nuzo.RESULT.INVALID)
nuzo.timer_handler()
print(ran)
