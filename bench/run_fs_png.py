# An 800x480 PNG drawn through the "S:" drive letter (fs_driver over the
# interpreter's files) against the same bytes from memory: the time of a
# full decode and draw, the driver calls one load makes, and the heap in use
# during one load. The PNG is made once by /usr/bin/python3
# into bench/_data/.
# Run with Kelbo: build/kelbo bench/run_fs_png.py
import gc
import os
import time

import fs_driver
import nuzo
from _memdisplay import memory_display

W, H = 800, 480
RUNS = 20
here = __file__.rsplit("/", 1)[0] if "/" in __file__ else "."
path = here + "/_data/photo_800x480.png"

MAKE = r'''
import struct, sys, zlib
w, h = 800, 480
rows = bytearray()
seed = 12345
for y in range(h):
    rows.append(0)
    for x in range(w):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        n = (seed >> 16) & 15
        rows += bytes(((x * 255 // w + n) & 255, (y * 255 // h + n) & 255, ((x + y) // 5 + n) & 255))
def chunk(k, d):
    return struct.pack(">I", len(d)) + k + d + struct.pack(">I", zlib.crc32(k + d) & 0xFFFFFFFF)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
'''
try:
    os.stat(path)
except OSError:
    try:
        os.mkdir(here + "/_data")
    except OSError:
        pass
    with open(path + ".py", "w") as f:
        f.write(MAKE)
    os.system("/usr/bin/python3 %s.py %s" % (path, path))
    os.remove(path + ".py")
with open(path, "rb") as f:
    data = f.read()
if not path.startswith("/"):
    path = os.getcwd() + "/" + path
path = path.lstrip("/")


def file_src(i):
    # Another spelling of the same absolute path for each load.
    return "S:" + "/" * (i + 1) + path

nuzo.init()
disp, fb = memory_display(W, H)
scr = disp.get_screen_active()

drv = nuzo.fs_drv_t()
fs_driver.fs_register(drv, "S")
calls = {}
peak = [0]


def counting(name):
    # Counts the calls and samples the heap in use around each one (the
    # decoder's file buffer is live while it reads).
    real = getattr(fs_driver, name)

    def cb(*args):
        calls[name] = calls.get(name, 0) + 1
        peak[0] = max(peak[0], gc.mem_alloc())
        r = real(*args)
        peak[0] = max(peak[0], gc.mem_alloc())
        return r
    return cb


def install(wrap):
    for name in ("_fs_open_cb", "_fs_read_cb", "_fs_seek_cb", "_fs_tell_cb", "_fs_close_cb"):
        setattr(drv, name[4:], wrap(name) if wrap else getattr(fs_driver, name))

# Distinct sources, so the image cache never answers.
mem_srcs = []
for _ in range(RUNS + 1):
    d = nuzo.image_dsc_t()
    d.header.cf = nuzo.COLOR_FORMAT.RAW
    d.data = data
    d.data_size = len(data)
    mem_srcs.append(d)
file_srcs = [file_src(i) for i in range(RUNS + 1)]


def draw(src):
    scr.clean()
    img = nuzo.image(scr)
    img.set_src(src)
    nuzo.refr_now(disp)
    return img.get_width()


def timed(paused=False):
    # File and memory loads alternate, so that a busy machine slows both
    # alike; the best of each is kept.
    best = [None, None]
    for i in range(1, RUNS + 1):
        for k, src in enumerate((file_srcs[i], mem_srcs[i])):
            gc.collect()
            if paused:
                gc.disable()
            t0 = time.ticks_us()
            if draw(src) != W:
                raise SystemExit("the image was not drawn")
            t = time.ticks_diff(time.ticks_us(), t0)
            gc.enable()
            if best[k] is None or t < best[k]:
                best[k] = t
    return best[0] / 1000, best[1] / 1000


def allocated(src):
    gc.collect()
    gc.disable()
    before = gc.mem_alloc()
    draw(src)
    used = gc.mem_alloc() - before
    gc.enable()
    return used // 1024


print("widths", draw(mem_srcs[0]), draw(file_srcs[0]))
for paused in (False, True):
    t_file, t_mem = timed(paused)
    print("PNG %dx%d (%d bytes)%s: through S: %.2f ms, from memory %.2f ms, ratio %.3f (target <= 1.1)"
          % (W, H, len(data), ", collector paused" if paused else "", t_file, t_mem, t_file / t_mem))

install(counting)
gc.collect()
gc.disable()
base = gc.mem_alloc()
left = allocated(file_src(RUNS + 1))
gc.enable()
print("driver calls for one load:", ", ".join("%s %d" % (k[4:-3], v) for k, v in sorted(calls.items())),
      "(cache %d bytes)" % drv.cache_size)
print("heap during one load through S: peak seen at the driver calls %d KB above the start, %d KB left after"
      " (collector off)" % ((peak[0] - base) // 1024, left))
