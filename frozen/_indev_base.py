# The base of the Python input drivers: a toolkit input device bound to the
# default display and its display driver, with the device's methods
# forwarded.
import nuzo
import display_driver_framework


def _display_driver(disp):
    for drv in display_driver_framework.DisplayDriver.get_displays():
        if drv._disp_drv == disp:
            return drv
    return None


class IndevBase:
    _instance_counter = 1
    _indevs = []

    PRESSED = nuzo.INDEV_STATE.PRESSED
    RELEASED = nuzo.INDEV_STATE.RELEASED

    def __init__(self, debug=False):
        self.__class__._instance_counter += 1
        self.id = self.__class__._instance_counter

        if not nuzo.is_initialized():
            nuzo.init()
        disp = nuzo.display_get_default()
        if disp is None:
            raise RuntimeError("the display driver must be initilized before the pointer driver")
        py_disp = _display_driver(disp)
        if py_disp is None:
            raise RuntimeError("Display driver needs to initilized before indev driver")

        self._disp_drv = disp
        self._py_disp_drv = py_disp
        self._width = disp.get_horizontal_resolution()
        self._height = disp.get_vertical_resolution()
        self._current_state = self.RELEASED
        self._debug = debug

        indev = nuzo.indev_create()
        indev.set_read_cb(self._read)
        indev.set_display(disp)
        indev.enable(False)
        self._indev_drv = indev
        IndevBase._indevs.append(self)
        disp.add_event_cb(self._on_size_change, nuzo.EVENT.RESOLUTION_CHANGED, None)

    def _on_size_change(self, _):
        self._width = self._disp_drv.get_horizontal_resolution()
        self._height = self._disp_drv.get_vertical_resolution()

    def _read(self, drv, data):
        raise NotImplementedError

    def _released(self, data):
        # No reading: the device is released (true when that is a change)
        # and reading stops.
        changed = self._current_state != self.RELEASED
        self._current_state = self.RELEASED
        data.state = self._current_state
        data.continue_reading = False
        return changed

    def _set_type(self, indev_type):
        self._indev_drv.set_type(indev_type)

    def _set_mode_event(self):
        self._indev_drv.set_mode(nuzo.INDEV_MODE.EVENT)

    @staticmethod
    def active():
        indev = nuzo.indev_active()
        for drv in IndevBase._indevs:
            if drv._indev_drv == indev:
                return drv
        return None

    def get_width(self):
        return self._width

    def get_height(self):
        return self._height

    def get_rotation(self):
        return self._disp_drv.get_rotation()

    def get_disp(self):
        return self._py_disp_drv

    def get_type(self):
        return self._indev_drv.get_type()

    def read(self):
        return self._indev_drv.read()

    def send_event(self, code, param):
        return self._indev_drv.send_event(code, param)

    def remove_event(self, index):
        return self._indev_drv.remove_event(index)

    def get_event_dsc(self, index):
        return self._indev_drv.get_event_dsc(index)

    def get_event_count(self):
        return self._indev_drv.get_event_count()

    def add_event_cb(self, event_cb, filter, user_data):
        return self._indev_drv.add_event_cb(event_cb, filter, user_data)

    def search_obj(self, point):
        return self._indev_drv.search_obj(point)

    def delete_read_timer(self):
        return self._indev_drv.delete_read_timer()

    def get_read_timer(self):
        return self._indev_drv.get_read_timer()

    def get_active_obj(self):
        return self._indev_drv.get_active_obj()

    def wait_release(self):
        return self._indev_drv.wait_release()

    def get_state(self):
        return self._indev_drv.get_state()

    def enable(self, en):
        return self._indev_drv.enable(en)

    def get_group(self):
        return self._indev_drv.get_group()

    def set_group(self, group):
        return self._indev_drv.set_group(group)

    def reset(self, obj):
        return self._indev_drv.reset(obj)


class PointerForwarders:
    # The pointer-device methods that pointer, keypad and encoder drivers
    # forward alike.

    def get_vect(self, point):
        return self._indev_drv.get_vect(point)

    def get_scroll_obj(self):
        return self._indev_drv.get_scroll_obj()

    def get_scroll_dir(self):
        return self._indev_drv.get_scroll_dir()

    def get_gesture_dir(self):
        return self._indev_drv.get_gesture_dir()

    def get_point(self, point):
        return self._indev_drv.get_point(point)

    def set_cursor(self, cur_obj):
        return self._indev_drv.set_cursor(cur_obj)

    def reset_long_press(self):
        return self._indev_drv.reset_long_press()
