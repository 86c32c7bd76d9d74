# Pointer and touch-panel drivers: raw coordinates through the touch
# calibration and the start-up rotation into the toolkit's pointer device.
import nuzo
import _indev_base
import touch_cal_data
from lcd_utils import remap  # noqa: F401  (exported for drivers)


class PointerDriver(_indev_base.IndevBase, _indev_base.PointerForwarders):

    def __init__(self, touch_cal=None, startup_rotation=nuzo.DISPLAY_ROTATION._0, debug=False):
        self._last_x = -1
        self._last_y = -1
        self._last_state = self.RELEASED
        super().__init__(debug=debug)
        if touch_cal is None:
            touch_cal = touch_cal_data.TouchCalData("{}_{}".format(self.__class__.__name__, self.id))
        self._cal = touch_cal
        self._orig_width = self._width
        self._orig_height = self._height
        self._set_type(nuzo.INDEV_TYPE.POINTER)
        self._cal_running = None
        self._startup_rotation = startup_rotation
        self._indev_drv.enable(True)

    def _get_coords(self):
        raise NotImplementedError

    @property
    def is_calibrated(self):
        if self._cal_running:
            return False
        cal = self._cal
        return None not in (cal.alphaX, cal.betaX, cal.deltaX, cal.alphaY, cal.betaY, cal.deltaY)

    def calibrate(self, update_handler=None):
        if self._cal_running:
            return
        import time
        import touch_calibrate

        def _callback(alphaX, betaX, deltaX, alphaY, betaY, deltaY):
            self._cal.alphaX = alphaX
            self._cal.betaX = betaX
            self._cal.deltaX = deltaX
            self._cal.alphaY = alphaY
            self._cal.betaY = betaY
            self._cal.deltaY = deltaY
            self._cal.save()

        # The calibration ends with OK (the callback has then run) or when
        # its screen or display is deleted (the old coefficients stay).
        cal = touch_calibrate.TPCal(self, _callback)
        self._cal_running = cal
        try:
            while not cal.done:
                if update_handler is not None:
                    time.sleep_ms(update_handler())
                else:
                    time.sleep_ms(33)
        finally:
            self._cal_running = None
            self._indev_drv.set_read_cb(self._read)

    def _calc_coords(self, x, y):
        if self.is_calibrated:
            cal = self._cal
            xpos = int(round(x * cal.alphaX + y * cal.betaX + cal.deltaX))
            ypos = int(round(x * cal.alphaY + y * cal.betaY + cal.deltaY))
            x, y = xpos, ypos
        rot = self._startup_rotation
        if rot in (nuzo.DISPLAY_ROTATION._180, nuzo.DISPLAY_ROTATION._270):
            x = self._orig_width - x - 1
            y = self._orig_height - y - 1
        if rot in (nuzo.DISPLAY_ROTATION._90, nuzo.DISPLAY_ROTATION._270):
            x, y = self._orig_height - y - 1, x
        return x, y

    def _read(self, drv, data):
        coords = self._get_coords()
        if coords is None:
            state = self.RELEASED
            x, y = self._last_x, self._last_y
            data.continue_reading = False
        else:
            state, x, y = coords
            data.continue_reading = True
        if x is None or y is None:
            x, y = self._last_x, self._last_y
            data.continue_reading = False
        px, py = self._calc_coords(x, y)
        data.point.x = px
        data.point.y = py
        data.state = state
        if self._debug and (x != self._last_x or y != self._last_y or state != self._last_state):
            print("{}(raw_x={}, raw_y={}, x={}, y={}, state={})".format(
                self.__class__.__name__, x, y, px, py,
                "PRESSED" if state == self.PRESSED else "RELEASED"))
        self._last_state = state
        self._last_x = x
        self._last_y = y
