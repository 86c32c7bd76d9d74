# framebuf: formats and their packing, the drawing calls as small pictures,
# the buffer looked up per call, and 64-bit arguments.
import framebuf
import time
from array import array

F = framebuf


def show(fb, w, h, title):
    print(title)
    for y in range(h):
        print(" ", "".join(".123456789ABCDEF"[fb.pixel(x, y) & 15] if fb.pixel(x, y) else "." for x in range(w)))


def gs8(w, h):
    return F.FrameBuffer(bytearray(w * h), w, h, F.GS8)


def err(f):
    try:
        f()
        print("ok")
    except (ValueError, TypeError) as e:
        print(type(e).__name__, repr(str(e)))


print(F.MONO_VLSB, F.MVLSB, F.RGB565, F.GS4_HMSB, F.MONO_HLSB, F.MONO_HMSB, F.GS2_HMSB, F.GS8)
err(lambda: F.FrameBuffer(bytearray(10), 10, 8, F.MONO_VLSB))
err(lambda: F.FrameBuffer(bytearray(9), 10, 8, F.MONO_VLSB))
err(lambda: F.FrameBuffer(bytearray(19), 10, 9, F.MONO_VLSB))
err(lambda: F.FrameBuffer(bytearray(20), 10, 9, F.MONO_VLSB))
err(lambda: F.FrameBuffer(bytearray(2 * 3), 10, 3, F.MONO_HLSB))
err(lambda: F.FrameBuffer(bytearray(5), 10, 3, F.MONO_HLSB))
for args in ((0, 1, F.GS8), (1, 0, F.GS8), (65536, 1, F.GS8), (4, 1, 7), (4, 1, -1), (4, 1, F.GS8, 3), (4, 1, F.GS8, 65536)):
    err(lambda: F.FrameBuffer(bytearray(1 << 17), *args))
err(lambda: F.FrameBuffer(b"\0" * 64, 8, 8, F.GS8))
err(lambda: F.FrameBuffer1(bytearray(8), 8, 8))

# Packing of every format: a few pixels, then the raw bytes.
for fmt, size in ((F.MONO_VLSB, 8), (F.RGB565, 128), (F.GS4_HMSB, 32), (F.MONO_HLSB, 8), (F.MONO_HMSB, 8),
                  (F.GS2_HMSB, 16), (F.GS8, 64)):
    buf = bytearray(size)
    fb = F.FrameBuffer(buf, 8, 8, fmt)
    for x, y, c in ((0, 0, 0xA), (1, 0, 0x5), (7, 1, 0xFFFF), (3, 6, 2), (2, 7, 0x1234)):
        fb.pixel(x, y, c)
    print(fmt, buf.hex(), [fb.pixel(x, y) for x, y in ((0, 0), (1, 0), (7, 1), (3, 6), (2, 7), (8, 0), (-1, 0))])
    fb.fill(3)
    fb.fill_rect(1, 1, 5, 3, 1)
    print(" ", buf.hex())
b = bytearray(4)
F.FrameBuffer(b, 3, 2, F.GS4_HMSB).fill_rect(1, 0, 2, 2, 7)
print(b.hex())

fb = gs8(12, 8)
fb.line(0, 0, 3, 1, 1)
fb.line(11, 0, 6, 7, 2)
fb.line(5, 5, 5, 5, 3)
fb.line(0, 7, 4, 3, 4)
fb.hline(-3, 6, 6, 5)
fb.vline(8, -2, 5, 6)
fb.rect(9, 4, 3, 4, 7)
show(fb, 12, 8, "lines")
fb = gs8(16, 11)
fb.ellipse(5, 5, 4, 3, 1)
fb.ellipse(12, 5, 3, 5, 2, True)
fb.ellipse(5, 5, 0, 0, 3)
show(fb, 16, 11, "ellipses")
fb = gs8(16, 8)
fb.ellipse(3, 3, 3, 2, 1, True, 0x01)
fb.ellipse(11, 3, 3, 3, 2, False, 0x06)
fb.ellipse(11, 3, 2, 1, 3, True, 0x08)
show(fb, 16, 8, "quadrants")
fb = gs8(16, 9)
fb.poly(0, 0, array("h", [0, 0, 4, 0, 0, 4]), 1, True)
fb.poly(6, 0, array("b", [0, 0, 8, 0, 8, 8, 4, 3, 0, 8]), 2, True)
fb.poly(1, 5, array("i", [0, 0, 3, 3, 0, 3]), 3)
fb.poly(0, 0, array("h"), 4, True)
show(fb, 16, 9, "polygons")
src = F.FrameBuffer(bytearray(4 * 3), 4, 3, F.GS8)
for i in range(12):
    src.pixel(i % 4, i // 4, i % 3)
pal = F.FrameBuffer(bytearray(3 * 2), 3, 1, F.RGB565)
for i, c in enumerate((7, 0, 9)):
    pal.pixel(i, 0, c)
fb = gs8(10, 7)
fb.fill(5)
fb.blit(src, -1, -1)
fb.blit(src, 4, 0, 0)
fb.blit(src, 8, 4, -1, pal)
fb.blit(src, 3, 4, 9, pal)
fb.blit(src, 10, 0)
show(fb, 10, 7, "blit")
err(lambda: fb.blit(bytearray(4), 0, 0))
fb = gs8(6, 4)
for i in range(24):
    fb.pixel(i % 6, i // 6, i % 9 + 1)
fb.scroll(1, 0)
show(fb, 6, 4, "scroll 1 0")
fb.scroll(-2, 1)
show(fb, 6, 4, "scroll -2 1")
fb.scroll(6, 0)
fb.scroll(0, -4)
show(fb, 6, 4, "scroll out of range")
fb = gs8(30, 10)
fb.text("Ab\x80", -2, 1, 2)
fb.text(b"|", 27, 4)
show(fb, 30, 10, "text")

# The buffer is looked up at every call.
buf = bytearray(16)
fb = F.FrameBuffer(buf, 4, 4, F.GS8)
buf.extend(bytes(16))
fb.pixel(3, 3, 9)
print(list(buf).index(9), len(buf))
buf[4:] = b""
err(lambda: fb.pixel(0, 0, 1))
err(lambda: fb.fill(0))
arr = array("B", bytes(16))
fb = F.FrameBuffer(arr, 4, 4, F.GS8)
fb.fill_rect(1, 1, 2, 2, 3)
print(list(arr), bytes(fb)[:6])

# 64-bit arguments: no overflow, time by the pixels drawn.
fb = gs8(16, 8)
t0 = time.time()
fb.line(0, 0, 10 ** 12, 1, 1)
fb.line(-2 ** 63, 2 ** 63 - 1, 2 ** 63 - 1, -2 ** 63, 2)
fb.line(2 ** 63 - 1, 3, -2 ** 63, 4, 3)
fb.fill_rect(-2 ** 63, 6, 2 ** 63 - 1, 2 ** 63 - 1, 4)
fb.fill_rect(2, 7, 2 ** 63 - 1, 2 ** 63 - 1, 5)
fb.rect(-2 ** 63, -2 ** 63, 2 ** 63 - 1, 2 ** 63 - 1, 6)
fb.ellipse(-10 ** 12 + 3, 2, 10 ** 12, 10 ** 6, 7)
fb.ellipse(2 ** 62, 2 ** 62, 2 ** 63 - 1, 2 ** 63 - 1, 8, True)
fb.ellipse(3, 10 ** 15 + 5, 10 ** 9, 10 ** 15, 9, True)
fb.poly(2 ** 62, 0, array("q", [-2 ** 62, 0, -2 ** 62 + 3, 0, 2 ** 62, 2 ** 62]), 10, True)
fb.text("x" * 100000, -2 ** 63, 0)
fb.text("y" * 100000, 15, 0)
fb.scroll(-2 ** 63, 2 ** 63 - 1)
fb.blit(fb, -2 ** 63, 2 ** 63 - 1)
print(time.time() - t0 < 1.0)
show(fb, 16, 8, "64-bit")

# A subclass draws and is blitted like the type itself.
class Frame(F.FrameBuffer):
    def __init__(self, w, h):
        self.store = bytearray(w * h)
        super().__init__(self.store, w, h, F.GS8)

sub = Frame(4, 2)
sub.fill(3)
sub.pixel(1, 1, 7)
dest = gs8(4, 2)
dest.blit(sub, 0, 0, 3)
print(bytes(dest), bytes(sub.store))
