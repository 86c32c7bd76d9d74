# Button drivers: a concrete driver answers a button id from `_get_button`;
# each id presses the screen point given by `set_button_points`.
import nuzo
import _indev_base


class ButtonDriver(_indev_base.IndevBase):

    def __init__(self):
        self._last_button = -1
        self._button_points = []
        super().__init__()
        self._set_type(nuzo.INDEV_TYPE.BUTTON)
        self._indev_drv.enable(True)

    def set_button_points(self, points):
        self._button_points = list(points)
        self._indev_drv.set_button_points(list(points))

    def reset_long_press(self):
        return self._indev_drv.reset_long_press()

    def _get_button(self):
        raise NotImplementedError

    def _read(self, drv, data):
        b = self._get_button()
        if b is None:
            data.btn_id = self._last_button
            return self._released(data)
        self._last_button = b
        self._current_state = self.PRESSED
        data.btn_id = b
        data.state = self._current_state
        data.continue_reading = True
        return True
