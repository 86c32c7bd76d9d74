# A toolkit display in a desktop window: frames go to an SDL bus window,
# a 5 ms toolkit timer polls the window's events, resizes are followed and
# closing the window deletes the display.
import nuzo
import display_driver_framework
from display_driver_framework import DisplayDriver, STATE_HIGH, BYTE_ORDER_RGB

_active_event_poll = False

# SDL window event ids the display answers.
_WINDOWEVENT_EXPOSED = 3
_WINDOWEVENT_RESIZED = 5
_WINDOWEVENT_CLOSE = 14
_WINDOWEVENT_TAKE_FOCUS = 15


def _sdl_formats():
    cf = nuzo.COLOR_FORMAT
    return {
        cf.I1: 287310080,          # INDEX1MSB
        cf.I4: 304088064,          # INDEX4MSB
        cf.I8: 318769153,          # INDEX8
        cf.RGB565: 353701890,      # RGB565
        # The toolkit keeps RGB888 pixels as blue, green, red bytes: the
        # window reads them as BGR24, so colours come out as drawn.
        cf.RGB888: 390076419,      # BGR24
        cf.ARGB8888: 372645892,    # ARGB8888
        cf.XRGB8888: 370546692,    # XRGB8888
        cf.I420: 1448433993,       # IYUV
        cf.NV21: 825382478,        # NV21
        cf.NV12: 842094158,        # NV12
        cf.YUY2: 844715353,        # YUY2
        cf.UYVY: 1498831189,       # UYVY
        cf.RAW: 386930691,         # RGB24
        cf.RAW_ALPHA: 373694468,   # RGBA8888
    }


class SDLDisplay(DisplayDriver):

    def __init__(self, data_bus, display_width, display_height, frame_buffer1=None, frame_buffer2=None,
                 reset_pin=None, reset_state=STATE_HIGH, power_pin=None, power_on_state=STATE_HIGH,
                 backlight_pin=None, backlight_on_state=STATE_HIGH, offset_x=0, offset_y=0,
                 color_byte_order=BYTE_ORDER_RGB, color_space=nuzo.COLOR_FORMAT.RGB888,
                 rgb565_byte_swap=False):
        global _active_event_poll
        super().__init__(data_bus=None, display_width=display_width, display_height=display_height,
                         frame_buffer1=frame_buffer1, frame_buffer2=frame_buffer2, offset_x=offset_x,
                         offset_y=offset_y, color_space=color_space)
        self._data_bus = data_bus
        pixel_size = nuzo.color_format_get_size(color_space)
        size = pixel_size * display_width * display_height
        if frame_buffer1 is None:
            frame_buffer1 = data_bus.allocate_framebuffer(size, 0)
            if frame_buffer2 is None:
                frame_buffer2 = data_bus.allocate_framebuffer(size, 0)
        elif len(frame_buffer1) != size:
            raise RuntimeError("frame buffer is not large enough")
        if frame_buffer2 is not None and len(frame_buffer2) != len(frame_buffer1):
            raise RuntimeError("Frame buffer sizes are not equal.")
        self._frame_buffer1 = frame_buffer1
        self._frame_buffer2 = frame_buffer2

        self._disp_drv = nuzo.display_create(display_width, display_height)
        self._disp_drv.set_color_format(color_space)
        self._disp_drv.set_driver_data(self)

        cf = _sdl_formats().get(color_space)
        if cf is None:
            raise RuntimeError("Color format is not supported")
        self._cf = cf
        data_bus.init(display_width, display_height, pixel_size * 8, cf, False, 8, 8)

        self._disp_drv.set_flush_cb(self._flush_cb)
        self._disp_drv.set_buffers(frame_buffer1, frame_buffer2, len(frame_buffer1),
                                   nuzo.DISPLAY_RENDER_MODE.DIRECT)
        self._ignore_size_chg = False

        data_bus.register_callback(self._flush_ready_cb)
        data_bus.register_quit_callback(self._quit_cb)
        data_bus.register_window_callback(self._windows_event_cb)

        self._disp_drv.add_event_cb(self._res_chg_event_cb, nuzo.EVENT.RESOLUTION_CHANGED, None)
        self._disp_drv.add_event_cb(self._release_disp_cb, nuzo.EVENT.DELETE, None)

        if not _active_event_poll:
            _active_event_poll = True
            self._timer = nuzo.timer_create(self._timer_cb, 5, None)
            self._timer.set_repeat_count(-1)
        DisplayDriver._displays.append(self)

    # Panel methods with no meaning for a window.
    def set_offset(self, x, y):
        if self._rotation in (nuzo.DISPLAY_ROTATION._90, nuzo.DISPLAY_ROTATION._270):
            x, y = y, x
        self._offset_x = x
        self._offset_y = y
        self._disp_drv.set_offset(x, y)

    def invert_colors(self):
        pass

    def set_rotation(self, value):
        self._disp_drv.set_rotation(value)
        self._rotation = value

    def init(self):
        self._initilized = True

    def set_params(self, cmd, params=None):
        pass

    def get_params(self, cmd, params):
        pass

    def get_power(self):
        return True

    def delete(self):
        self._disp_drv.delete()

    def reset(self):
        pass

    def get_backlight(self):
        return 100.0

    def _dummy_set_memory_location(self, *_):
        return 0

    def _set_memory_location(self, x1, y1, x2, y2):
        return 0

    def _madctl(self, colormode, rotations, rotation=None):
        return 0

    # Callbacks.
    def _flush_cb(self, disp, area, color_p):
        # The buffers are whole frames (direct mode) and the toolkit flushes
        # each changed area of one: the window, which takes a whole frame,
        # gets it with the last area; the others are done at once.
        if not disp.flush_is_last():
            disp.flush_ready()
            return
        w = disp.get_horizontal_resolution()
        h = disp.get_vertical_resolution()
        size = w * h * nuzo.color_format_get_size(self._color_space)
        self._data_bus.tx_color(0, color_p.__dereference__(size), 0, 0, w - 1, h - 1)

    def _quit_cb(self, *_):
        self._disp_drv.delete()

    def _windows_event_cb(self, _, event, width, height):
        if event == _WINDOWEVENT_RESIZED:
            self._ignore_size_chg = True
            self._disp_drv.set_resolution(width, height)
            self._ignore_size_chg = False
            nuzo.refr_now(self._disp_drv)
        elif event in (_WINDOWEVENT_EXPOSED, _WINDOWEVENT_TAKE_FOCUS):
            nuzo.refr_now(self._disp_drv)
        elif event == _WINDOWEVENT_CLOSE:
            self._disp_drv.delete()

    def _res_chg_event_cb(self, _):
        hor = self._disp_drv.get_horizontal_resolution()
        ver = self._disp_drv.get_vertical_resolution()
        size = int(hor * ver * nuzo.color_format_get_size(self._color_space))
        self._frame_buffer1 = self._data_bus.realloc_buffer(size, 1)
        self._frame_buffer2 = self._data_bus.realloc_buffer(size, 2)
        self._disp_drv.set_buffers(self._frame_buffer1, self._frame_buffer2, len(self._frame_buffer1),
                                   nuzo.DISPLAY_RENDER_MODE.DIRECT)
        self._data_bus.set_window_size(hor, ver, self._cf, self._ignore_size_chg)

    def _release_disp_cb(self, _):
        self._remove_timer()
        # A deleted display is no longer one of the drivers' displays.
        if self in DisplayDriver._displays:
            DisplayDriver._displays.remove(self)
        self._data_bus.deinit()

    def _timer_cb(self, _):
        self._data_bus.poll_events()

    def _remove_timer(self):
        global _active_event_poll
        try:
            timer = self._timer
        except AttributeError:
            return
        timer.pause()
        timer.delete()
        del self._timer
        # The poll serves every window: it moves to the first other display,
        # never to the one going away, so the remaining windows stay live.
        others = [d for d in DisplayDriver.get_displays() if d is not self and isinstance(d, SDLDisplay)]
        if not others:
            _active_event_poll = False
        else:
            owner = others[0]
            owner._timer = nuzo.timer_create(owner._timer_cb, 5, None)
            owner._timer.set_repeat_count(-1)

    def __del__(self):
        self._remove_timer()
        if self in DisplayDriver._displays:
            DisplayDriver._displays.remove(self)
        self._disp_drv.remove_event_cb_with_user_data(self._release_disp_cb, None)
        self._disp_drv.delete()
        self._data_bus.deinit()
