# The mouse of an SDL window as a toolkit pointer device in event mode: the
# bus's mouse callback feeds it, and the wheel scrolls the object under the
# pointer.
import nuzo
import pointer_framework


class SDLPointer(pointer_framework.PointerDriver):

    def __init__(self, *_, debug=False, startup_rotation=nuzo.DISPLAY_ROTATION._0, **__):
        super().__init__(touch_cal=None, startup_rotation=startup_rotation, debug=debug)
        self.__current_state = self.RELEASED
        self.__button_state = self.RELEASED
        self.__x = -1
        self.__y = -1
        self.__wheel_x = 0
        self.__wheel_y = 0
        self.__scroll_obj = None
        self.set_mode(nuzo.INDEV_MODE.EVENT)
        self._py_disp_drv._data_bus.register_mouse_callback(self._mouse_cb)

    def set_mode(self, mode):
        self._indev_drv.set_mode(mode)

    def _mouse_cb(self, _, state, x, y, wheel_x, wheel_y):
        self.__x = x
        self.__y = y
        self.__wheel_x = wheel_x
        self.__wheel_y = wheel_y
        self.__button_state = self.PRESSED if state else self.RELEASED
        self.read()

    def _get_object(self):
        if self.__wheel_x == 0 and self.__wheel_y == 0:
            return None
        point = nuzo.point_t({"x": self.__x, "y": self.__y})
        disp = self._disp_drv
        obj = None
        for layer in (disp.get_layer_sys(), disp.get_layer_top(), disp.get_screen_active(),
                      disp.get_layer_bottom()):
            obj = nuzo.indev_search_obj(layer, point)
            if obj is not None:
                break
        if obj is None:
            self.__wheel_x = 0
            self.__wheel_y = 0
            return None
        scroll_dir = obj.get_scroll_dir()
        if scroll_dir | nuzo.DIR.HOR != scroll_dir:
            self.__wheel_x = 0
        if scroll_dir | nuzo.DIR.VER != scroll_dir:
            self.__wheel_y = 0
        if self.__wheel_x or self.__wheel_y:
            return obj
        self.__wheel_x = 0
        self.__wheel_y = 0
        return None

    def _get_coords(self):
        obj = self._get_object()
        if obj is not None:
            obj.scroll_by_bounded(self.__wheel_x, self.__wheel_y, 1)
            self.__wheel_x = 0
            self.__wheel_y = 0
        return self.__button_state, self.__x, self.__y
