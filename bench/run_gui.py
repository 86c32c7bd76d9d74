# The first-window screen at 800x480: a full redraw into a memory display's
# frame buffer (no flush work), then the same through an SDL window on the
# offscreen driver (the upload included), and the heap in use.
# Run with Kelbo: build/kelbo bench/run_gui.py
import os

os.putenv("SDL_VIDEODRIVER", "offscreen")
import gc

import lcd_bus
import nuzo
import sdl_display
from _memdisplay import memory_display, redraw_ms

W, H = 800, 480
FRAMES = 60


def build(scr):
    scr.set_flex_flow(nuzo.FLEX_FLOW.COLUMN)
    scr.set_flex_align(nuzo.FLEX_ALIGN.CENTER, nuzo.FLEX_ALIGN.CENTER, nuzo.FLEX_ALIGN.CENTER)
    nuzo.label(scr).set_text("Hello from Kelbo")
    button = nuzo.button(scr)
    nuzo.label(button).set_text("Click me")
    nuzo.label(scr).set_text("Not clicked yet")
    nuzo.checkbox(scr).set_text("Remember me")
    nuzo.switch(scr)
    pixels = bytearray(32 * 32 * 2)
    for i in range(0, len(pixels), 2):
        pixels[i] = i & 0xFF
    img = nuzo.image_dsc_t({"header": {"magic": 0x19, "cf": nuzo.COLOR_FORMAT.RGB565, "w": 32, "h": 32,
                                       "stride": 64}, "data_size": len(pixels), "data": pixels})
    nuzo.image(scr).set_src(img)
    return img, pixels


nuzo.init()
for name, cf in (("XRGB8888", nuzo.COLOR_FORMAT.XRGB8888), ("RGB565", nuzo.COLOR_FORMAT.RGB565)):
    mem, buf = memory_display(W, H, cf)
    keep = build(mem.get_screen_active())
    print("memory display %-8s full redraw %6.2f ms (target under 8)" % (name, redraw_ms(mem, FRAMES)))
    mem.delete()
    del buf, keep
    gc.collect()

bus = lcd_bus.SDLBus(flags=0)
display = sdl_display.SDLDisplay(data_bus=bus, display_width=W, display_height=H)
scr = display._disp_drv.get_screen_active()
keep = build(scr)
ms = redraw_ms(display._disp_drv, FRAMES)
gc.collect()
print("SDL window RGB888 (two frame buffers) full redraw with upload %6.2f ms" % ms)
print("heap in use %d KB of %d KB" % (gc.mem_alloc() // 1024, (gc.mem_alloc() + gc.mem_free()) // 1024))
