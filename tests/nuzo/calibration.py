# Touch calibration: the keyed store behind it (its file, damaged files,
# failed commits, where it lives), then a whole calibration on a memory
# display with a hand-advanced tick, driven by a pointer whose raw points
# come from a known affine map, and the cross-hair against its golden.
import os
import struct
import sys
import time

tmp = "/tmp/kelbo_tpcal_%d" % (time.time_ns() % 1000000007)
os.mkdir(tmp)
os.putenv("XDG_CONFIG_HOME", tmp + "/cfg")
here = __file__.rsplit("/", 1)[0] if "/" in __file__ else "."
sys.path.insert(0, here)

import _png  # noqa: E402
import nuzo  # noqa: E402
import pointer_framework  # noqa: E402
import touch_cal_data  # noqa: E402
import touch_calibrate  # noqa: E402
from touch_cal_data import NVS, TouchCalData  # noqa: E402

store = tmp + "/cfg/kelbo/"


def err(f, *a):
    try:
        f(*a)
    except Exception as e:
        return type(e).__name__
    return "ok"


def listing(path):
    try:
        return sorted(os.listdir(path))
    except OSError:
        return None


# --- the store -------------------------------------------------------------

# Nothing is written before the first commit.
n = NVS("st")
c = TouchCalData("SDLPointer_9")
n.commit()
print("fresh:", c.alphaX, err(n.get_blob, "a", bytearray(1)), listing(tmp + "/cfg"))

# Records are key, NUL, length, data, found only as whole keys walked from the
# start: the bytes "key" inside the first record's data are not the key.
n.set_blob("ab", b"key\x02xy")
n.set_blob("key", b"12")
n.set_blob("ab", b"Z")
print("pending:", listing(tmp + "/cfg"))
n.commit()
with open(store + "st", "rb") as f:
    print("file:", f.read(), listing(store))
buf = bytearray(2)
n.get_blob("key", buf)
print("key:", buf, err(n.get_blob, "ke", buf), err(n.get_blob, "ab", buf), err(n.erase, "zz"))
n.erase("ab")
n.commit()
with open(store + "st", "rb") as f:
    print("erased:", f.read())

# Refused: NUL in a key, store names that are not plain file names.
print("refused:", err(n.set_blob, "a\x00b", b"1"), err(n.get_blob, "\x00", buf),
      [err(NVS, name) for name in ("", ".", "..", "a/b", "/abs", "x\x00")])

# A damaged file reads as empty; writing replaces it with a clean one.
for damaged in (b"key\x00\x05ab", b"key", b"key\x00"):
    with open(store + "st", "wb") as f:
        f.write(damaged)
    print("damaged:", err(n.get_blob, "key", bytearray(1)), end=" ")
n.set_blob("k", b"v")
n.commit()
with open(store + "st", "rb") as f:
    print(f.read())

# A failed commit keeps the old records and leaves no temporary file.
os.mkdir(store + "st.tmp")
n.set_blob("k", b"new")
print("failed commit:", err(n.commit), end=" ")
os.rmdir(store + "st.tmp")
with open(store + "st", "rb") as f:
    print(f.read(), listing(store))

# Without XDG_CONFIG_HOME, or with a relative one, the store is under
# ~/.config.
os.putenv("HOME", tmp + "/home")
os.mkdir(tmp + "/home")
for xdg in (None, "relative"):
    if xdg is None:
        os.unsetenv("XDG_CONFIG_HOME")
    else:
        os.putenv("XDG_CONFIG_HOME", xdg)
    h = NVS("h" + str(xdg))
    h.set_blob("k", b"1")
    h.commit()
print("home:", listing(tmp + "/home/.config/kelbo"), listing("relative"))
os.putenv("XDG_CONFIG_HOME", tmp + "/cfg")

# --- a whole calibration -----------------------------------------------------

nuzo.init()


from _memdisp import MemDisplay  # noqa: E402


class Scripted(pointer_framework.PointerDriver):
    # Replays queued raw readings, one a read.
    def __init__(self):
        self.queue = []
        super().__init__()

    def _get_coords(self):
        return self.queue.pop(0) if self.queue else None


def raw(x, y):
    # The panel: raw = M * screen + c, with det M = 7.
    return 3 * x - y + 200, x + 2 * y + 50


disp = MemDisplay(320, 240)
p = Scripted()
P, R = p.PRESSED, p.RELEASED


def touch(x, y):
    rx, ry = raw(x, y)
    p.queue += [(P, rx, ry), (P, rx, ry), (R, rx, ry)]


def centre(obj):
    area = nuzo.area_t()
    obj.get_coords(area)
    return ((area.x1 + area.x2) // 2, (area.y1 + area.y2) // 2)


def cross_centre(cal):
    return (cal.crosshair.get_x() + cal.offset, cal.crosshair.get_y() + cal.offset)


def buttons(cal):
    hidden = nuzo.obj.FLAG.HIDDEN
    return [b.has_flag(hidden) for b in (cal.run_again_button, cal.ok_button)]


def coefficients(cal):
    return (cal.alphaX, cal.betaX, cal.deltaX, cal.alphaY, cal.betaY, cal.deltaY)


def f32(v):
    return "%08x" % struct.unpack("<I", struct.pack("<f", v))[0]


def single(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def script():
    # One step a call of the update handler; the handler then advances the
    # tick and runs the toolkit's timers.
    cal = p._cal_running
    print("targets:", [(q.x, q.y) for q in cal.points], "cross-hair:", cal.crosshair.get_width(),
          cal.crosshair.get_height(), cal.crosshair.get_scale(), "at", cross_centre(cal),
          "active:", disp._disp_drv.get_screen_active() == cal.scr, "calibrated:", p.is_calibrated)
    yield 33
    # The first touch lands far from the cross-hair, as raw points do.
    for i, q in enumerate(cal.points):
        touch(q.x, q.y)
        yield 33
        if i < 2:
            print("after", i + 1, "next target at", cross_centre(cal), buttons(cal))
    print("buttons hidden:", buttons(cal), cal.run_again_label.get_text())
    print("coefficients:", " ".join(f32(v) for v in coefficients(cal)))
    pairs = []
    for q in cal.points:
        pairs += [q.target_point.x, q.target_point.y, q.touched_point.x, q.touched_point.y]
    out = tmp + "/exact.txt"
    os.system("/usr/bin/python3 %s/_tpcal_exact.py %s > %s" % (here, " ".join(str(v) for v in pairs), out))
    with open(out) as f:
        print("same as the exact solve:", f.read().strip() == " ".join(f32(v) for v in coefficients(cal)))
    yield 1000
    print(cal.run_again_label.get_text())
    # Run Again restarts.
    touch(*centre(cal.run_again_button))
    yield 33
    print("run again:", cal.cur_point, coefficients(cal), buttons(cal), cross_centre(cal), cal._timer)
    for q in cal.points:
        touch(q.x, q.y)
        yield 33
    # Thirty seconds without OK restart at 0.
    texts = []
    for _ in range(30):
        yield 1000
        texts.append(cal.run_again_label.get_text())
    print("count down:", texts[0], texts[8], texts[28], "->", cal.cur_point, coefficients(cal), buttons(cal))
    for q in cal.points:
        touch(q.x, q.y)
        yield 33
    # A tap on the screen moves the cross-hair to where the new map puts it.
    touch(160, 200)
    yield 33
    print("check tap:", cross_centre(cal))
    touch(*centre(cal.ok_button))
    yield 33
    print("OK did not end the calibration")
    raise SystemExit(1)


steps = script()


def update():
    ms = next(steps)
    nuzo.tick_inc(ms)
    nuzo.timer_handler()
    return 0


old_screen = disp._disp_drv.get_screen_active()
p.calibrate(update)
cal_values = (p._cal.alphaX, p._cal.betaX, p._cal.deltaX, p._cal.alphaY, p._cal.betaY, p._cal.deltaY)
print("ended:", p._cal_running, p.is_calibrated, disp._disp_drv.get_screen_active() == old_screen)
print("maps:", p._calc_coords(*raw(36, 72)), p._calc_coords(*raw(300, 10)), p._calc_coords(*raw(0, 239)))
back = TouchCalData("Scripted_2")
loaded = (back.alphaX, back.betaX, back.deltaX, back.alphaY, back.betaY, back.deltaY)
print("loaded back:", loaded == tuple(round(single(v), 7) for v in cal_values), loaded, listing(store))

# Normal reads go through the calibration again.
p.queue += [(P,) + raw(100, 50)]
nuzo.tick_inc(33)
nuzo.timer_handler()
pt = nuzo.point_t()
p.get_point(pt)
print("read:", pt.x, pt.y)


# Deleting the calibration screen, or its display, ends calibrate and keeps
# the old coefficients.
def deleting(what):
    def handler():
        cal = p._cal_running
        if what == "screen":
            cal.scr.delete()
        else:
            disp._disp_drv.delete()
        return 0
    return handler


# A calibration whose save fails still ends (the error is printed) and
# keeps the old file.
def quick():
    cal = p._cal_running
    for q in cal.points:
        touch(q.x, q.y)
        yield 33
    touch(*centre(cal.ok_button))
    yield 33
    print("OK did not end the calibration")
    raise SystemExit(1)


with open(store + "Scripted_2", "rb") as f:
    saved = f.read()
os.mkdir(store + "Scripted_2.tmp")
p._cal.alphaX = None    # so that OK's values count as a change
steps = quick()
p.calibrate(update)
os.rmdir(store + "Scripted_2.tmp")
with open(store + "Scripted_2", "rb") as f:
    print("failed save:", p._cal_running, f.read() == saved, listing(store))

for what in ("screen", "display"):
    p.calibrate(deleting(what))
    print("deleted", what, p._cal_running, p.is_calibrated, p._cal.alphaX == cal_values[0])

# --- the cross-hair ------------------------------------------------------------

d2 = MemDisplay(120, 120)
scr = nuzo.obj(None)
img = touch_calibrate.build_crosshair(scr)
canvas = scr.get_child(0)
db = canvas.get_draw_buf()
rgba = _png.from_argb8888(db.data.__dereference__(db.data_size), 89, 89, db.header.stride)
print("cross-hair:", img.get_src() is not None, canvas.has_flag(nuzo.obj.FLAG.HIDDEN),
      _png.compare(here + "/golden/crosshair.png", 89, 89, rgba))
scr.delete()

for path in (store + "st", store + "SDLPointer_9", store + "Scripted_2", tmp + "/home/.config/kelbo/hNone",
             tmp + "/home/.config/kelbo/hrelative"):
    try:
        os.remove(path)
    except OSError:
        pass
for path in (store, tmp + "/cfg", tmp + "/home/.config/kelbo", tmp + "/home/.config", tmp + "/home"):
    os.rmdir(path)
os.remove(tmp + "/exact.txt")
os.rmdir(tmp)
