# A display driver over a frame buffer in memory (XRGB8888, full refresh,
# flushes done at once), known to the driver framework as input drivers
# need.
import display_driver_framework as ddf
import nuzo


class MemDisplay(ddf.DisplayDriver):
    def __init__(self, w, h):
        super().__init__(None, w, h)
        d = nuzo.display_create(w, h)
        self._disp_drv = d
        d.set_color_format(nuzo.COLOR_FORMAT.XRGB8888)
        self.buf = bytearray(w * h * 4)
        d.set_buffers(self.buf, None, len(self.buf), nuzo.DISPLAY_RENDER_MODE.FULL)
        d.set_flush_cb(lambda disp, area, px: disp.flush_ready())
        d.set_driver_data(self)
        ddf.DisplayDriver._displays.append(self)
        self.set_default()
