# What the toolkit benchmarks share: a display over a frame buffer in memory
# whose flushes are done at once (no flush work), and the time of a full
# redraw of a display's active screen.
import nuzo
import time


def memory_display(w, h, cf=None):
    # (display, frame buffer) in direct mode, XRGB8888 unless cf is given.
    cf = nuzo.COLOR_FORMAT.XRGB8888 if cf is None else cf
    disp = nuzo.display_create(w, h)
    disp.set_color_format(cf)
    buf = bytearray(w * h * nuzo.color_format_get_size(cf))
    disp.set_buffers(buf, None, len(buf), nuzo.DISPLAY_RENDER_MODE.DIRECT)
    disp.set_flush_cb(lambda d, area, px: d.flush_ready())
    return disp, buf


def redraw_ms(disp, frames):
    # Milliseconds per full redraw, after one untimed redraw (which lays the
    # screen out and decodes its pictures).
    scr = disp.get_screen_active()
    nuzo.refr_now(disp)
    t0 = time.ticks_us()
    for _ in range(frames):
        scr.invalidate()
        nuzo.refr_now(disp)
    return time.ticks_diff(time.ticks_us(), t0) / frames / 1000
