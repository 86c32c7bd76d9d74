# MONO_HLSB and GS8 frames hold the bytes of python3-pil's images of modes
# "1" and "L" with the same pixels. The .exp file is what python3 with PIL
# prints for this script (PIL branch below).
W, H = 13, 7

def shade(x, y):
    return (x * 37 + y * 91 + x * y) & 255

def spots():
    # (x, y, grey) for a pattern, rectangles and lines.
    for y in range(H):
        for x in range(W):
            if (x * 3 + y * 5) % 7 < 3:
                yield x, y, shade(x, y)
    for x in range(2, 11):
        yield x, 5, 200
    for y in range(0, 7):
        yield 12, y, 255

try:
    import framebuf

    def frame(mode):
        fmt, size = (framebuf.MONO_HLSB, (W + 7) // 8 * H) if mode == "1" else (framebuf.GS8, W * H)
        buf = bytearray(size)
        fb = framebuf.FrameBuffer(buf, W, H, fmt)
        for x, y, g in spots():
            fb.pixel(x, y, 1 if mode == "1" and g else g)
        fb.fill_rect(3, 1, 4, 2, 1 if mode == "1" else 99)
        fb.fill_rect(9, 0, 2, 3, 0)
        return bytes(buf)
except ImportError:
    from PIL import Image

    def frame(mode):
        im = Image.new(mode, (W, H), 0)
        for x, y, g in spots():
            im.putpixel((x, y), 1 if mode == "1" and g else g)
        for x in range(3, 7):
            for y in range(1, 3):
                im.putpixel((x, y), 1 if mode == "1" else 99)
        for x in range(9, 11):
            for y in range(0, 3):
                im.putpixel((x, y), 0)
        return im.tobytes()

for mode in ("1", "L"):
    print(mode, frame(mode).hex())
