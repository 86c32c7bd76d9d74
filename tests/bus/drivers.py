# The Python display and input driver frameworks, the SDL display and pointer
# drivers and the touch-calibration store, driven against a recording stand-in
# of the toolkit module and of the bus, so each step they take is visible.
import os
import sys
import time


class Enum:
    def __init__(self, **kw):
        for k, v in kw.items():
            setattr(self, k, v)


log = []


class FakeTimer:
    def __init__(self, cb, period):
        self.cb = cb
        self.period = period
        self.deleted = False
        log.append(("timer_create", period))

    def set_repeat_count(self, n):
        self.repeat = n

    def pause(self):
        pass

    def delete(self):
        self.deleted = True
        log.append(("timer_delete", self.period))


class FakeDisplay:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.rotation = 0
        self.cbs = []
        self.driver_data = None
        self.deleted = False
        self.sw_rotate = False
        self.layers = {}

    def set_color_format(self, cf):
        log.append(("set_color_format", cf))

    def set_driver_data(self, d):
        self.driver_data = d

    def get_driver_data(self):
        return self.driver_data

    def set_flush_cb(self, cb):
        self.flush_cb = cb

    def set_buffers(self, b1, b2, size, mode):
        log.append(("set_buffers", None if b1 is None else len(b1), None if b2 is None else len(b2), size, mode))

    def add_event_cb(self, cb, code, ud):
        self.cbs.append((cb, code))

    def remove_event_cb_with_user_data(self, cb, ud):
        self.cbs = [e for e in self.cbs if e[0] != cb]

    def send(self, code):
        for cb, c in list(self.cbs):
            if c == code:
                cb(None)

    def set_default(self):
        nuzo.default = self

    def get_horizontal_resolution(self):
        return self.w

    def get_vertical_resolution(self):
        return self.h

    def get_physical_horizontal_resolution(self):
        return self.w

    def get_physical_vertical_resolution(self):
        return self.h

    def get_rotation(self):
        return self.rotation

    def set_resolution(self, w, h):
        self.w, self.h = w, h
        self.send(nuzo.EVENT.RESOLUTION_CHANGED)

    def flush_ready(self):
        log.append(("flush_ready",))

    def delete(self):
        if not self.deleted:
            self.deleted = True
            self.send(nuzo.EVENT.DELETE)

    def get_layer_sys(self):
        return "sys"

    def get_layer_top(self):
        return "top"

    def get_screen_active(self):
        return "act"

    def get_layer_bottom(self):
        return "bottom"


class FakeData:
    def __init__(self):
        self.point = Enum(x=0, y=0)
        self.state = None
        self.continue_reading = None


class FakeIndev:
    def __init__(self):
        self.enabled = None
        self.type = None

    def set_read_cb(self, cb):
        self.read_cb = cb

    def set_display(self, d):
        self.disp = d

    def enable(self, en):
        self.enabled = en

    def set_type(self, t):
        self.type = t

    def set_mode(self, m):
        self.mode = m

    def set_driver_data(self, d):
        self.driver_data = d

    def read(self):
        self.last = FakeData()
        self.read_cb(self, self.last)


class FakeObj:
    def __init__(self, scroll_dir):
        self.scroll_dir = scroll_dir

    def get_scroll_dir(self):
        return self.scroll_dir

    def scroll_by_bounded(self, x, y, anim):
        log.append(("scroll_by_bounded", x, y, anim))


class FakeNuzo:
    COLOR_FORMAT = Enum(I1=7, I4=9, I8=10, RGB565=0x12, RGB888=0x0F, ARGB8888=0x10, XRGB8888=0x11,
                        I420=0x20, NV21=0x21, NV12=0x22, YUY2=0x23, UYVY=0x24, RAW=0x01, RAW_ALPHA=0x02,
                        L8=0x06)
    DISPLAY_ROTATION = Enum(_0=0, _90=1, _180=2, _270=3)
    DISPLAY_RENDER_MODE = Enum(PARTIAL=0, DIRECT=1, FULL=2)
    EVENT = Enum(RESOLUTION_CHANGED=46, DELETE=38)
    INDEV_STATE = Enum(RELEASED=0, PRESSED=1)
    INDEV_TYPE = Enum(NONE=0, POINTER=1, KEYPAD=2, BUTTON=3, ENCODER=4)
    INDEV_MODE = Enum(NONE=0, TIMER=1, EVENT=2)
    DIR = Enum(LEFT=1, RIGHT=2, TOP=4, BOTTOM=8, HOR=3, VER=12)
    PART = Enum(ANY=0xF0000)
    STATE = Enum(ANY=0xFFFF)
    default = None
    hits = {}

    def is_initialized(self):
        return True

    def init(self):
        pass

    def display_create(self, w, h):
        d = FakeDisplay(w, h)
        if self.default is None:
            self.default = d
        return d

    def display_get_default(self):
        return self.default

    def color_format_get_size(self, cf):
        return {0x12: 2, 0x0F: 3, 0x10: 4, 0x11: 4, 0x06: 1}[cf]

    def timer_create(self, cb, period, ud):
        return FakeTimer(cb, period)

    def indev_create(self):
        return FakeIndev()

    def point_t(self, d):
        return Enum(**d)

    def indev_search_obj(self, layer, point):
        return self.hits.get(layer)

    def refr_now(self, d):
        log.append(("refr_now",))


nuzo = FakeNuzo()
sys.modules["nuzo"] = nuzo

import lcd_bus  # noqa: E402


class FakeBus:
    def __init__(self, fail_count=0):
        self.fail_count = fail_count
        self.params = []

    def init(self, *args):
        log.append(("bus_init",) + args)

    def allocate_framebuffer(self, size, caps):
        if self.fail_count:
            self.fail_count -= 1
            log.append(("alloc failed", caps))
            raise MemoryError
        log.append(("alloc", size, caps))
        return bytearray(size)

    def free_framebuffer(self, buf):
        return None

    def realloc_buffer(self, size, which):
        log.append(("realloc", size, which))
        return bytearray(size)

    def set_window_size(self, w, h, cf, ignore):
        log.append(("set_window_size", w, h, ignore))

    def tx_param(self, cmd, params=None):
        self.params.append((cmd, None if params is None else bytes(params)))

    def tx_color(self, cmd, data, x1, y1, x2, y2):
        log.append(("tx_color", cmd, len(data), x1, y1, x2, y2))

    def register_callback(self, cb):
        self.ready_cb = cb

    def register_quit_callback(self, cb):
        self.quit_cb = cb

    def register_window_callback(self, cb):
        self.window_cb = cb

    def register_mouse_callback(self, cb):
        self.mouse_cb = cb

    def poll_events(self):
        pass

    def deinit(self):
        log.append(("bus_deinit",))


def err(f, *a, **k):
    try:
        f(*a, **k)
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)
    return "ok"


import display_driver_framework as ddf  # noqa: E402
from display_driver_framework import DisplayDriver  # noqa: E402

# Display driver framework.
print("no bus:", DisplayDriver(None, 320, 240)._disp_drv)
for kw in ({"power_on_state": 5}, {"reset_state": -1}, {"backlight_on_state": 2}):
    print(err(DisplayDriver, None, 320, 240, **kw))
d = DisplayDriver(None, 320, 240)
print("madctl", d._madctl(0, (64, 32, 128, 224), ~2), d._madctl(8, (64, 32, 128, 224), 5),
      err(d._madctl, 0, (64, 32, 128, 224), ~4))
d._data_bus = FakeBus()
print("memory location", d._set_memory_location(0, 0, 319, 239), [(c, p.hex()) for c, p in d._data_bus.params])


class Area:
    def __init__(self, x1, y1, x2, y2):
        self.x1, self.y1, self.x2, self.y2 = x1, y1, x2, y2


class Pixels:
    def __dereference__(self, size):
        return memoryview(bytearray(size))


d = DisplayDriver(None, 320, 240, offset_x=10, offset_y=20, color_space=nuzo.COLOR_FORMAT.RGB565)
d._data_bus = FakeBus()
d._set_memory_location = d._dummy_set_memory_location
log.clear()
d._flush_cb(None, Area(0, 0, 9, 9), Pixels())
print(log)

# Frame buffers fall back over the memory kinds and stop at the first that
# gives a first buffer (a whole frame over ten for a non-RGB bus).
log.clear()
nuzo.default = None
DisplayDriver(FakeBus(fail_count=2), 100, 10, color_space=nuzo.COLOR_FORMAT.RGB565)
print([e[0] for e in log if e[0].startswith("alloc")], [e for e in log if e[0] in ("bus_init", "set_buffers")])
print(err(DisplayDriver, FakeBus(fail_count=4), 100, 10, color_space=nuzo.COLOR_FORMAT.RGB565))
DisplayDriver._displays.clear()

# SDL display.
import sdl_display  # noqa: E402
from sdl_display import SDLDisplay  # noqa: E402

nuzo.default = None
log.clear()
bus = FakeBus()
s1 = SDLDisplay(bus, 40, 30, color_space=nuzo.COLOR_FORMAT.RGB565)
print([e for e in log if e[0] in ("alloc", "bus_init", "set_buffers", "timer_create")])
log.clear()
single = SDLDisplay(FakeBus(), 4, 3, frame_buffer1=bytearray(4 * 3 * 3))
print([e for e in log if e[0] in ("set_buffers", "timer_create")])
print(err(SDLDisplay, FakeBus(), 4, 3, frame_buffer1=bytearray(5)))
print(err(SDLDisplay, FakeBus(), 4, 3, frame_buffer1=bytearray(36), frame_buffer2=bytearray(35)))
print(err(SDLDisplay, FakeBus(), 4, 3, color_space=nuzo.COLOR_FORMAT.L8))
print("two displays, one timer:", hasattr(s1, "_timer"), hasattr(single, "_timer"))
DisplayDriver._displays.remove(single)

# A resize from the window does not resize the window again; one made by the
# script does.
log.clear()
bus.window_cb(None, 5, 60, 50)
s1._disp_drv.set_resolution(80, 60)
print([e for e in log if e[0] in ("realloc", "set_window_size", "refr_now")])
log.clear()
bus.ready_cb()
print(log)

# Pointer driver on the SDL display: ids, rotation and calibration of raw
# points, a read without a point.
tmp = "/tmp/kelbo_drv_%d" % (time.time_ns() % 1000000007)
os.mkdir(tmp)
os.putenv("XDG_CONFIG_HOME", tmp)
here = os.getcwd()
os.chdir(tmp)
store = tmp + "/kelbo/"
import pointer_framework  # noqa: E402
import sdl_pointer  # noqa: E402

p1 = sdl_pointer.SDLPointer()
p2 = sdl_pointer.SDLPointer(startup_rotation=nuzo.DISPLAY_ROTATION._90)
print("ids", p1.id, p2.id, p1._indev_drv.type, p1._indev_drv.mode, p1.is_calibrated, os.listdir("."))
for rot, raw in ((1, (10, 20)), (2, (10, 20)), (3, (10, 20))):
    p2._startup_rotation = rot
    p2._orig_width, p2._orig_height = 320, 240
    print("rotation", rot, p2._calc_coords(*raw))
p1._cal.alphaX, p1._cal.betaX, p1._cal.deltaX = 1.0, 0.0, 5.0
p1._cal.alphaY, p1._cal.betaY, p1._cal.deltaY = 0.0, 1.0, -5.0
print("calibrated", p1.is_calibrated, p1._calc_coords(100, 100))
p1._cal.save()
with open(store + "SDLPointer_2", "rb") as f:
    stored = f.read()
print(stored[:11], stored[10], len(stored), os.listdir(store))
import touch_cal_data  # noqa: E402

again = touch_cal_data.TouchCalData("SDLPointer_2")
print("loaded", again.alphaX, again.betaX, again.deltaX, again.alphaY, again.betaY, again.deltaY)

# The mouse callback reads at once; a missing coordinate keeps the last point
# and stops reading.
p2._startup_rotation = nuzo.DISPLAY_ROTATION._0
bus.mouse_cb(None, True, 7, 8, 0, 0)
data = p2._indev_drv.last
print("read", data.state, data.point.x, data.point.y, data.continue_reading)
p2._get_coords = lambda: (nuzo.INDEV_STATE.PRESSED, None, 5)
p2._indev_drv.read()
data = p2._indev_drv.last
del p2._get_coords
print("no x", data.point.x, data.point.y, data.continue_reading)

# The wheel scrolls the object under the pointer along the directions it
# scrolls; with nothing hit, only the pointer state is reported.
vertical = FakeObj(nuzo.DIR.VER)
nuzo.hits = {"act": vertical}
log.clear()
bus.mouse_cb(None, False, 5, 5, 3, -2)
nuzo.hits = {}
bus.mouse_cb(None, False, 5, 5, 3, -2)
print([e for e in log if e[0] == "scroll_by_bounded"], getattr(p2, "__wheel_x"), getattr(p2, "__wheel_y"))

# A store that cannot be read leaves the driver uncalibrated but working.
os.mkdir(store + "SDLPointer_4")
p3 = sdl_pointer.SDLPointer()
print("unstorable", p3.id, p3.is_calibrated, err(p3._cal.save))

# Keypad, encoder and button drivers: what each read reports, from scripted
# raw states; a read without one releases the device once.
import button_framework  # noqa: E402
import encoder_framework  # noqa: E402
import keypad_framework  # noqa: E402

P, R = nuzo.INDEV_STATE.PRESSED, nuzo.INDEV_STATE.RELEASED


def reads(drv, getter, script, fields):
    out = []
    for raw in script:
        setattr(drv, getter, lambda raw=raw: raw)
        d = FakeData()
        res = drv._read(None, d)
        out.append((res, d.state, d.continue_reading) + tuple(getattr(d, f, None) for f in fields))
    return out


class Keys(keypad_framework.KeypadDriver):
    pass


class Knob(encoder_framework.EncoderDriver):
    pass


class Buttons(button_framework.ButtonDriver):
    pass


k = Keys()
print("keypad", k.id, reads(k, "_get_key", [(P, 10), None, None, (R, 10), (R, 11)], ("key",)))
e = Knob()
print("encoder", e.id, reads(e, "_get_enc", [(2, None), (3, 10), None, (None, None)], ("enc_diff", "key")))
b = Buttons()
print("button", b.id, reads(b, "_get_button", [1, None, None], ("btn_id",)))

# Creating input drivers before a display driver exists.
DisplayDriver._displays.clear()
print(err(sdl_pointer.SDLPointer))
nuzo.default = None
print(err(sdl_pointer.SDLPointer))

os.remove(store + "SDLPointer_2")
os.rmdir(store + "SDLPointer_4")
os.rmdir(store)
os.chdir(here)
os.rmdir(tmp)

# Closing the window deletes the display, which stops the poll timer and the
# bus; the poll moves to the other window's display.
DisplayDriver._displays.append(s1)
s2 = SDLDisplay(FakeBus(), 4, 3)
log.clear()
bus.window_cb(None, 14, 0, 0)
print(log, s1._disp_drv.deleted, hasattr(s1, "_timer"), hasattr(s2, "_timer"))
log.clear()
s2._data_bus.quit_cb()
print(log, sdl_display._active_event_poll)
