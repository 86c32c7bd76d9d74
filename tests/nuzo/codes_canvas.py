# Canvases over a script's bytearray, QR codes and barcodes drawn into their
# canvases, animated images and GIFs from image sources, and the memory
# checks that refuse buffers, lengths and counts reaching beyond what a
# script handed over.
import gc
import nuzo
from _err import err


nuzo.init()
disp = nuzo.display_create(64, 48)
scr = nuzo.screen_active()
CF = nuzo.COLOR_FORMAT

# A canvas over a bytearray: pixels written and read back, fills, and a
# buffer one byte short of the size the format needs refused.
c = nuzo.canvas(scr)
mem = bytearray(nuzo.draw_buf_calc_size(4, 3, CF.ARGB8888, 0))
c.set_buffer(mem, 4, 3, CF.ARGB8888)
c.set_px(1, 2, nuzo.color_hex(0x123456), 200)
p = c.get_px(1, 2)
print(len(mem), hex(p.red), hex(p.green), hex(p.blue), p.alpha, mem[(2 * 4 + 1) * 4:(2 * 4 + 2) * 4].hex())
print(c.get_px(9, 9).alpha, c.get_px(-1, 0).alpha)    # outside: nothing
c.fill_bg(nuzo.color_hex(0x00FF00), 255)
print(mem[:8].hex(), mem[-4:].hex())
print(err(c.set_buffer, bytearray(len(mem) - 1), 4, 3, CF.ARGB8888))
# Growing the bytearray moves its bytes; the canvas keeps drawing into the
# old block, which the collector keeps while the canvas points to it.
grown = bytearray(nuzo.draw_buf_calc_size(4, 3, CF.ARGB8888, 0))
c.set_buffer(grown, 4, 3, CF.ARGB8888)
grown.extend(bytes(50000))
for _ in range(4):
    junk = [bytearray(3000) for _ in range(100)]
    gc.collect()
c.fill_bg(nuzo.color_hex(0x0000FF), 255)
print(c.get_px(3, 2).blue, grown[:4].hex())
# Indexed formats keep their palette in front of the pixels.
i4 = bytearray(nuzo.draw_buf_calc_size(3, 2, CF.I4, 0))
print(len(i4), err(c.set_buffer, bytearray(3 * 2 // 2), 3, 2, CF.I4))
c.set_buffer(i4, 3, 2, CF.I4)
c.set_palette(5, nuzo.color32_make(10, 20, 30, 255))
c.set_px(2, 1, nuzo.color_make(0, 0, 5), 255)
q = c.get_px(2, 1)
print(q.red, q.green, q.blue, i4[64:].hex())

# QR codes: the symbol is drawn into the widget's canvas; a length beyond the
# data is refused before the encoder reads anything.
qr = nuzo.qrcode(scr)
qr.set_size(50)
qbuf = nuzo.canvas.__cast__(qr).get_draw_buf    # the widget is a canvas
print(qr.update(b"https://example.org/q", 21), qbuf().header.w, qbuf().header.cf == CF.I1)
print(err(qr.update, b"abc", 4), qr.update(bytearray(b"abc"), 3))
print(qr.update(bytes(2400), 2400))    # no version holds it

# Barcodes: Code 128 into the canvas, the width at the scale; the raw encoder
# writes only as far as the size the script's buffer holds.
bc = nuzo.barcode(scr)
bbuf = nuzo.canvas.__cast__(bc).get_draw_buf
print(bc.update("123456"), bbuf().header.w, bc.get_scale())
bc.set_scale(2)
print(bc.update("Kelbo 128"), bbuf().header.w)
w = nuzo.barcode.code128_max_width("123456")
out = bytearray(w)
n = nuzo.barcode.code128_encode("123456", out, w)
print(w, n, "".join("1" if b else "0" for b in out[:n]))
print(err(nuzo.barcode.code128_encode, "123456", bytearray(10), 88))
print(err(nuzo.qr_encode_bytes, bytearray(20), 20, bytearray(10), nuzo.QR_ECC.LOW, 1, 1, -1, False))
buf_len = (21 * 21 + 7) // 8 + 1    # a version-1 symbol
data, sym = bytearray(b"hello" + bytes(buf_len - 5)), bytearray(buf_len)
print(nuzo.qr_encode_bytes(data, 5, sym, nuzo.QR_ECC.LOW, 1, 1, -1, False), sym[0])

# Animated images: sources are image sources (descriptors or paths, texts
# copied), the count at most the list's length, control-byte texts refused.
px = [bytearray(b"\x00\x00\xff\xff"), bytearray(b"\x00\xff\x00\xff")]
pics = []
for b in px:
    d = nuzo.image_dsc_t()
    d.header.magic = nuzo.IMAGE_HEADER_MAGIC
    d.header.cf = CF.ARGB8888
    d.header.w = d.header.h = 1
    d.header.stride = 4
    d.data = b
    d.data_size = 4
    pics.append(d)
a = nuzo.animimg(scr)
a.set_src(pics, 2)
print(a.get_src_count(), err(a.set_src, "A:x.png", 1))
# The widgets' own records are no struct types a script could write through.
print(hasattr(nuzo, "animimg_t"), hasattr(nuzo, "canvas_t"))
print(err(a.set_src, pics, 3), err(a.set_src, ["\x01raw", "A:x.png"], 2), err(a.set_src, [pics[0], None], 2))
a.set_src(["A:one.png", pics[1]], 2)
print(a.get_src_count())

# GIFs: the source is an image source; a text starting with a control byte
# (raw data posing as a descriptor) is refused, a file that does not open
# leaves no source.
g = nuzo.gif(scr)
print(err(g.set_src, b"\x19\x00\x00\x00GIF"), err(g.set_src, "\x00"))
g.set_src("A:missing.gif")
print(nuzo.image.__cast__(g).get_src())
nuzo.deinit()
print("done")
