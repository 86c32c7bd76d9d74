# Keypad drivers: a concrete driver answers (state, key) from `_get_key`.
import nuzo
import _indev_base


def _reading_device(drv, indev_type, what):
    # The device the toolkit reads; the base class's device (disabled) takes
    # the forwarded calls.
    if not nuzo.is_initialized():
        nuzo.init()
    disp = nuzo.display_get_default()
    if disp is None:
        raise RuntimeError("the display driver must be initilized before the {} driver".format(what))
    if _indev_base._display_driver(disp) is None:
        raise RuntimeError("Display driver needs to initilized before indev driver")
    indev = nuzo.indev_create()
    indev.set_type(indev_type)
    indev.set_read_cb(drv._read)
    indev.set_driver_data(drv)
    indev.set_display(disp)
    indev.enable(True)
    return indev


class KeypadDriver(_indev_base.IndevBase, _indev_base.PointerForwarders):

    def __init__(self):
        self._last_key = -1
        self._reader = _reading_device(self, nuzo.INDEV_TYPE.KEYPAD, "keypad")
        super().__init__()
        self._set_type(nuzo.INDEV_TYPE.KEYPAD)

    @staticmethod
    def active():
        indev = nuzo.indev_active()
        return None if indev is None else indev.get_driver_data()

    def get_disp(self):
        return self._disp_drv

    def _get_key(self):
        raise NotImplementedError

    def _read(self, drv, data):
        r = self._get_key()
        if r is None:
            data.key = self._last_key
            return self._released(data)
        state, key = r
        self._last_key = key
        if self._current_state == state == self.RELEASED:
            res = False
            data.continue_reading = False
        else:
            res = True
            data.continue_reading = True
        self._current_state = state
        data.key = self._last_key
        data.state = self._current_state
        return res
