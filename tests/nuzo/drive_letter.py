# Files through a drive letter: fs_register's record, each callback's
# answer and printed failure, images and a font through "S:" against the
# same bytes from memory, and files that are missing or fail mid-read.
import io
import os
import sys
import time

import fs_driver
import nuzo

nuzo.init()
here = __file__.rsplit("/", 1)[0] if "/" in __file__ else "."
sys.path.insert(0, here)
images = here + "/../unit/images/"
tmp = "/tmp/kelbo_fsdrv_%d" % (time.time_ns() % 1000000007)
os.mkdir(tmp)

# The record fs_register fills.
drv = nuzo.fs_drv_t()
fs_driver.fs_register(drv, "S")
direct = nuzo.fs_drv_t()
fs_driver.fs_register(direct, "T", cache_size=0)
keep = nuzo.fs_drv_t()
fs_driver.fs_register(keep, "U", cache_size=-1)
print("records:", drv.letter, drv.cache_size, direct.cache_size, keep.cache_size, nuzo.fs_get_letters(bytearray(8)))

with open(tmp + "/ten", "wb") as f:
    f.write(b"0123456789")

# The callbacks at work: a 100-byte read of a 10-byte file, seek, tell,
# write, and what the driver saw.
seen = []
real_read = fs_driver._fs_read_cb


def spy(drv, fs_file, buf, btr, br):
    seen.append(btr)
    return real_read(drv, fs_file, buf, btr, br)


fs_driver._fs_read_cb = spy
direct.read_cb = spy
f = nuzo.fs_file_t()
br = nuzo.C_Pointer()
buf = bytearray(b"#" * 100)
print("open:", f.open("T:" + tmp + "/ten", nuzo.FS_MODE.RD), f.read(buf, 100, br), br.uint_val, bytes(buf[:12]), seen)
print("at end:", f.read(buf, 100, br), br.uint_val, "seek:", f.seek(3, nuzo.FS_SEEK.SET), f.tell(br), br.uint_val,
      f.read(buf, 2, br), bytes(buf[:2]), f.close())
w = nuzo.fs_file_t()
print("write:", w.open("S:" + tmp + "/new", nuzo.FS_MODE.WR), w.write(b"abcdef", 6, br), br.uint_val, w.close(),
      open(tmp + "/new", "rb").read())
rw = nuzo.fs_file_t()
print("read-write:", rw.open("S:" + tmp + "/new", nuzo.FS_MODE.WR | nuzo.FS_MODE.RD), rw.seek(2, nuzo.FS_SEEK.SET),
      rw.write(b"XY", 2, br), rw.seek(0, nuzo.FS_SEEK.SET), rw.read(buf, 6, br), bytes(buf[:6]), rw.close())

# Failures print the error's text and answer UNKNOWN; open answers a null
# handle, and no count is written for a failed read.
print("mode 0:", f.open("S:" + tmp + "/ten", 0))
print("missing:", f.open("S:no/such/file", nuzo.FS_MODE.RD))


class Broken(io.BytesIO):
    # A file that fails on its second read; counts what is open.
    opened = 0

    def __init__(self, data):
        super().__init__(data)
        self.reads = 0
        Broken.opened += 1

    def readinto(self, b):
        self.reads += 1
        if self.reads == 2:
            raise OSError(5)
        return super().readinto(b)

    def close(self):
        Broken.opened -= 1
        super().close()


fs_driver.open = lambda path, mode: Broken(b"0123456789")
print("read fails:", f.open("T:x", nuzo.FS_MODE.RD), f.read(buf, 4, br), br.uint_val, bytes(buf[:4]), end=" ")
buf[:4] = b"####"
print(f.read(buf, 4, br), br.uint_val, bytes(buf[:4]), f.close(), Broken.opened)
del fs_driver.open
fs_driver._fs_read_cb = real_read
direct.read_cb = real_read


# Other exceptions are caught alike: the toolkit never sees OK for them.
def bad_seek(drv, fs_file, pos, whence):
    return fs_driver._fs_seek_cb(drv, fs_file, "nine", whence)


direct.seek_cb = bad_seek
print("bad seek:", f.open("T:" + tmp + "/ten", nuzo.FS_MODE.RD), f.seek(1, nuzo.FS_SEEK.SET), f.close())
direct.seek_cb = fs_driver._fs_seek_cb


# Images and a font through "S:" against the same bytes from memory.
from _memdisp import MemDisplay  # noqa: E402


disp = MemDisplay(80, 40)
scr = nuzo.screen_active()


def shot(src):
    scr.clean()
    if src is not None:
        img = nuzo.image(scr)
        img.set_src(src)
    nuzo.refr_now(None)
    return bytes(disp.buf)


def from_memory(name, data):
    # Decoders of files only get the bytes from a stream in memory.
    fs_driver.open = lambda path, mode: io.BytesIO(data)
    try:
        return shot("S:memory/" + name)
    finally:
        del fs_driver.open


blank = shot(None)
for name in ("png_rgba8.png", "png_p4_adam7.png", "bmp24.bmp", "jpeg_420.jpg", "own_RGB565.bin", "own_I4.bin"):
    with open(images + name, "rb") as fh:
        data = fh.read()
    via_s = shot("S:" + images + name)
    if name[-4:] in (".png", ".bin"):
        dsc = nuzo.image_dsc_t()
        if name.endswith(".bin"):
            dsc.header.magic = data[0]
            dsc.header.cf = data[1]
            dsc.header.w = data[4] | data[5] << 8
            dsc.header.h = data[6] | data[7] << 8
            dsc.header.stride = data[8] | data[9] << 8
            body = data[12:]
        else:
            dsc.header.cf = nuzo.COLOR_FORMAT.RAW
            body = data
        dsc.data = body
        dsc.data_size = len(body)
        mem = shot(dsc)
    else:
        mem = from_memory(name, data)
    print("image", name, via_s == mem, via_s != blank)


def text_shot(font):
    scr.clean()
    label = nuzo.label(scr)
    label.set_style_text_font(font, 0)
    label.set_text("Kelbo Qgj 0123 %&?")
    nuzo.refr_now(None)
    return bytes(disp.buf)


font_path = here + "/../unit/data/montserrat_14.font"
with open(font_path, "rb") as fh:
    font_data = fh.read()
file_font = nuzo.binfont_create("S:" + font_path)
fs_driver.open = lambda path, mode: io.BytesIO(font_data)
mem_font = nuzo.binfont_create("S:memory/montserrat_14.font")
del fs_driver.open
a, b, c = text_shot(file_font), text_shot(mem_font), text_shot(nuzo.font_default())
print("font:", a == b, a == c, a != blank)

# A missing file, and one failing mid-read, leave the image undrawn (a
# decoder that streams rows keeps the rows it drew before the failure, and
# draws no stale bytes after it), with no file left open. Through the
# uncached letter every read of the decoder reaches the file; the reads are
# counted over all opens of one image.
print("missing image:", shot("S:no/such/image.png") == blank)


def verdict(good, got):
    if got == blank:
        return "undrawn"
    rows = [(got[y:y + 320] == good[y:y + 320], got[y:y + 320] == blank[y:y + 320]) for y in range(0, len(got), 320)]
    first_blank = min(y for y, (g, b) in enumerate(rows) if b and not g)
    if all(g for g, b in rows[:first_blank]) and all(b for g, b in rows[first_blank:]):
        return "rows above %d" % first_blank
    return "stale"


class Failing(io.BytesIO):
    opened = []
    reads = 0
    fail_at = 0

    def __init__(self, data):
        super().__init__(data)
        Failing.opened.append(self)

    def readinto(self, b):
        Failing.reads += 1
        if Failing.reads == Failing.fail_at:
            raise OSError(5)
        return super().readinto(b)

    def close(self):
        Failing.opened.remove(self)
        super().close()


for name in ("png_rgba8.png", "bmp24.bmp", "jpeg_420.jpg", "own_RGB565.bin"):
    with open(images + name, "rb") as fh:
        data = fh.read()
    fs_driver.open = lambda path, mode: Failing(data)
    Failing.reads = 0
    Failing.fail_at = 0
    good = shot("T:good/" + name)
    total = Failing.reads
    results = []
    for fail_at in sorted(set((1, 2, total // 2, total))):
        Failing.reads = 0
        Failing.fail_at = fail_at
        results.append((fail_at, verdict(good, shot("T:failing/%d/%s" % (fail_at, name))), len(Failing.opened)))
    del fs_driver.open
    print("failing", name, good != blank, total, results)

scr.clean()
nuzo.binfont_destroy(file_font)
nuzo.binfont_destroy(mem_font)
for name in ("ten", "new"):
    os.remove(tmp + "/" + name)
os.rmdir(tmp)
