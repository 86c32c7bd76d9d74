# The base of every Python display driver: binds one display bus to one
# toolkit display. It allocates the frame buffers, hands rendered areas to
# the bus, answers the bus's transfer-done callback, drives the panel's
# reset, power and backlight pins and sends the panel's window, inversion
# and orientation commands. Subclasses override the panel parts.
import gc
import nuzo
import lcd_bus

try:
    import kelbo
    kelbo.alloc_emergency_exception_buf(256)
except (ImportError, AttributeError):
    pass

BYTE_ORDER_RGB = 0x00
BYTE_ORDER_BGR = 0x08

STATE_HIGH = 1
STATE_LOW = 0
STATE_PWM = -1


def _memory_caps():
    # The order in which frame-buffer memory is tried.
    i = lcd_bus.MEMORY_INTERNAL
    s = lcd_bus.MEMORY_SPIRAM
    d = lcd_bus.MEMORY_DMA
    return (i | d, s | d, i, s)


def _make_pin(pin, on_state):
    import machine
    if isinstance(pin, int):
        p = machine.Pin(pin, machine.Pin.OUT)
        p.value(not on_state)
        return p
    return pin


class DisplayDriver:
    _INVON = 0x21
    _INVOFF = 0x20
    _ORIENTATION_TABLE = (0x40, 0x20, 0x80, 0xE0)
    _displays = []

    @staticmethod
    def get_default():
        disp = nuzo.display_get_default()
        for drv in DisplayDriver._displays:
            if drv._disp_drv == disp:
                return drv
        return None

    @staticmethod
    def get_displays():
        return DisplayDriver._displays

    def __init__(self, data_bus, display_width, display_height, frame_buffer1=None, frame_buffer2=None,
                 reset_pin=None, reset_state=STATE_HIGH, power_pin=None, power_on_state=STATE_HIGH,
                 backlight_pin=None, backlight_on_state=STATE_HIGH, offset_x=0, offset_y=0,
                 color_byte_order=BYTE_ORDER_RGB, color_space=nuzo.COLOR_FORMAT.RGB888,
                 rgb565_byte_swap=False, _cmd_bits=8, _param_bits=8, _init_bus=True):
        if power_on_state not in (STATE_HIGH, STATE_LOW):
            raise RuntimeError("power on state must be either STATE_HIGH or STATE_LOW")
        if reset_state not in (STATE_HIGH, STATE_LOW):
            raise RuntimeError("reset state must be either STATE_HIGH or STATE_LOW")
        if backlight_on_state not in (STATE_HIGH, STATE_LOW, STATE_PWM):
            raise RuntimeError("backlight on state must be either STATE_HIGH, STATE_LOW or STATE_PWM")
        if not nuzo.is_initialized():
            nuzo.init()

        self.display_width = display_width
        self.display_height = display_height
        self._physical_width = display_width
        self._physical_height = display_height
        self._reset_state = reset_state
        self._power_on_state = power_on_state
        self._backlight_on_state = backlight_on_state
        self._offset_x = offset_x
        self._offset_y = offset_y
        self._param_buf = bytearray(4)
        self._param_mv = memoryview(self._param_buf)
        self._color_byte_order = color_byte_order
        self._color_space = color_space
        self._initilized = False
        self._backup_set_memory_location = None
        self._rotation = nuzo.DISPLAY_ROTATION._0
        self._invert_colors = False
        self._rgb565_byte_swap = rgb565_byte_swap
        self._cmd_bits = _cmd_bits
        self._param_bits = _param_bits
        self._reset_pin = None
        self._power_pin = None
        self._backlight_pin = None
        self._data_bus = data_bus
        self._disp_drv = None

        if data_bus is None:
            self._frame_buffer1 = frame_buffer1
            self._frame_buffer2 = frame_buffer2
            return

        if reset_pin is not None:
            self._reset_pin = _make_pin(reset_pin, reset_state)
        if power_pin is not None:
            self._power_pin = _make_pin(power_pin, power_on_state)
        if backlight_pin is not None:
            if backlight_on_state == STATE_PWM:
                import machine
                if isinstance(backlight_pin, int):
                    backlight_pin = machine.Pin(backlight_pin, machine.Pin.OUT)
                self._backlight_pin = machine.PWM(backlight_pin, freq=38000)
            else:
                self._backlight_pin = _make_pin(backlight_pin, backlight_on_state)

        self._disp_drv = nuzo.display_create(display_width, display_height)
        self._disp_drv.set_color_format(color_space)
        self._disp_drv.set_driver_data(self)

        if frame_buffer1 is None:
            size = int(display_width * display_height * nuzo.color_format_get_size(color_space))
            gc.collect()
            if not isinstance(data_bus, lcd_bus.RGBBus):
                size = int(size // 10)
            for caps in _memory_caps():
                try:
                    frame_buffer1 = data_bus.allocate_framebuffer(size, caps)
                    if caps & lcd_bus.MEMORY_DMA:
                        frame_buffer2 = data_bus.allocate_framebuffer(size, caps)
                    break
                except MemoryError:
                    if frame_buffer1 is not None:
                        frame_buffer1 = data_bus.free_framebuffer(frame_buffer1)
            if frame_buffer1 is None:
                raise MemoryError("Unable to allocate memory for frame buffer ({})".format(size))

        self._frame_buffer1 = frame_buffer1
        self._frame_buffer2 = frame_buffer2
        if _init_bus:
            self._init_bus()

    def _init_bus(self):
        cs = nuzo.color_format_get_size(self._color_space)
        rgb_bus = isinstance(self._data_bus, lcd_bus.RGBBus)
        if rgb_bus:
            buffer_size = self.display_width * self.display_height * cs
        else:
            buffer_size = len(self._frame_buffer1)
        self._data_bus.init(self.display_width, self.display_height, cs * 8, buffer_size,
                            self._rgb565_byte_swap, self._cmd_bits, self._param_bits)
        self._disp_drv.set_flush_cb(self._flush_cb)
        if rgb_bus:
            self._disp_drv.set_buffers(self._frame_buffer2, self._frame_buffer1, len(self._frame_buffer1),
                                       nuzo.DISPLAY_RENDER_MODE.DIRECT)
            self._set_memory_location = self._dummy_set_memory_location
        else:
            if len(self._frame_buffer1) >= self.display_width * self.display_height * cs:
                mode = nuzo.DISPLAY_RENDER_MODE.FULL
            else:
                mode = nuzo.DISPLAY_RENDER_MODE.PARTIAL
            self._disp_drv.set_buffers(self._frame_buffer1, self._frame_buffer2, len(self._frame_buffer1), mode)
        self._data_bus.register_callback(self._flush_ready_cb)
        self.set_default()
        self._disp_drv.add_event_cb(self._on_size_change, nuzo.EVENT.RESOLUTION_CHANGED, None)
        DisplayDriver._displays.append(self)

    # The toolkit display's own methods, forwarded.
    def set_physical_resolution(self, width, height):
        return self._disp_drv.set_physical_resolution(width, height)

    def get_physical_horizontal_resolution(self):
        return self._disp_drv.get_physical_horizontal_resolution()

    def get_physical_vertical_resolution(self):
        return self._disp_drv.get_physical_vertical_resolution()

    def set_physical_horizontal_resolution(self, value):
        return self._disp_drv.set_physical_horizontal_resolution(value)

    def set_physical_vertical_resolution(self, value):
        return self._disp_drv.set_physical_vertical_resolution(value)

    def get_next(self):
        nxt = self._disp_drv.get_next()
        return None if nxt is None else nxt.get_driver_data()

    def set_offset(self, x, y):
        self._offset_x = x
        self._offset_y = y

    def get_offset_x(self):
        r = self._rotation
        if r == nuzo.DISPLAY_ROTATION._90:
            return self._offset_y
        if r == nuzo.DISPLAY_ROTATION._180:
            return self.get_physical_horizontal_resolution() - self._offset_x
        if r == nuzo.DISPLAY_ROTATION._270:
            return self.get_physical_horizontal_resolution() - self._offset_y
        return self._offset_x

    def get_offset_y(self):
        r = self._rotation
        if r == nuzo.DISPLAY_ROTATION._90:
            return self._offset_x
        if r == nuzo.DISPLAY_ROTATION._180:
            return self.get_physical_vertical_resolution() - self._offset_y
        if r == nuzo.DISPLAY_ROTATION._270:
            return self.get_physical_vertical_resolution() - self._offset_x
        return self._offset_y

    def get_dpi(self):
        return self._disp_drv.get_dpi()

    def set_dpi(self, dpi):
        return self._disp_drv.set_dpi(dpi)

    def set_color_format(self, color_space):
        self._color_space = color_space
        return self._disp_drv.set_color_format(color_space)

    def get_color_format(self):
        return self._color_space

    def set_antialiasing(self, en):
        return self._disp_drv.set_antialiasing(en)

    def get_antialiasing(self):
        return self._disp_drv.get_antialiasing()

    def is_double_buffered(self):
        return self._disp_drv.is_double_buffered()

    def get_screen_active(self):
        return self._disp_drv.get_screen_active()

    def get_screen_prev(self):
        return self._disp_drv.get_screen_prev()

    def get_layer_top(self):
        return self._disp_drv.get_layer_top()

    def get_layer_sys(self):
        return self._disp_drv.get_layer_sys()

    def get_layer_bottom(self):
        return self._disp_drv.get_layer_bottom()

    def add_event_cb(self, event_cb, filter, user_data):
        return self._disp_drv.add_event_cb(event_cb, filter, user_data)

    def get_event_count(self):
        return self._disp_drv.get_event_count()

    def get_event_dsc(self, index):
        return self._disp_drv.get_event_dsc(index)

    def delete_event(self, index):
        return self._disp_drv.delete_event(index)

    def send_event(self, code, param):
        return self._disp_drv.send_event(code, param)

    def set_theme(self, th):
        return self._disp_drv.set_theme(th)

    def get_theme(self):
        return self._disp_drv.get_theme()

    def get_inactive_time(self):
        return self._disp_drv.get_inactive_time()

    def trigger_activity(self):
        return self._disp_drv.trigger_activity()

    def enable_invalidation(self, en):
        return self._disp_drv.enable_invalidation(en)

    def is_invalidation_enabled(self):
        return self._disp_drv.is_invalidation_enabled()

    def get_refr_timer(self):
        return self._disp_drv.get_refr_timer()

    def delete_refr_timer(self):
        return self._disp_drv.delete_refr_timer()

    def set_default(self):
        return self._disp_drv.set_default()

    def get_horizontal_resolution(self):
        return self._disp_drv.get_horizontal_resolution()

    def get_vertical_resolution(self):
        return self._disp_drv.get_vertical_resolution()

    def get_rotation(self):
        return self._rotation

    def delete(self):
        return self._disp_drv.delete()

    def __del__(self):
        if self._disp_drv is not None:
            self._disp_drv.delete()

    # The panel.
    def set_params(self, cmd, params=None):
        self._data_bus.tx_param(cmd, params)

    def get_params(self, cmd, params):
        self._data_bus.rx_param(cmd, params)

    def init(self):
        cs = nuzo.color_format_get_size(self._color_space)
        if len(self._frame_buffer1) >= self.display_width * self.display_height * cs:
            self._set_memory_location(self._offset_x, self._offset_y, self._offset_x + self.display_width,
                                      self._offset_y + self.display_height)
            self._backup_set_memory_location = self._set_memory_location
            self._set_memory_location = self._dummy_set_memory_location
        self._initilized = True

    def invert_colors(self):
        if self._INVON is None or self._INVOFF is None:
            raise NotImplementedError
        self._invert_colors = not self._invert_colors
        if self._invert_colors:
            self.set_params(self._INVON)
        else:
            self.set_params(self._INVOFF)

    def set_rotation(self, value):
        self._disp_drv.set_rotation(value)
        if self._disp_drv.sw_rotate:
            sel = nuzo.PART.ANY | nuzo.STATE.ANY
            for layer in (self._disp_drv.get_layer_top(), self._disp_drv.get_layer_sys(),
                          self._disp_drv.get_layer_bottom()):
                layer.set_style_transform_rotation(value * 9000, sel)

    def get_power(self):
        if self._power_pin is None:
            return -1
        state = self._power_pin.value()
        return state if self._power_on_state else not state

    def set_power(self, value):
        if self._power_pin is None:
            return
        self._power_pin.value(value if self._power_on_state else not value)

    def reset(self):
        if self._reset_pin is None:
            return
        import time
        self._reset_pin.value(self._reset_state)
        time.sleep_ms(120)
        self._reset_pin.value(not self._reset_state)

    def get_backlight(self):
        if self._backlight_pin is None:
            return -1
        if self._backlight_on_state == STATE_PWM:
            return round(self._backlight_pin.duty_u16() / 65535 * 100.0, 2)
        state = self._backlight_pin.value()
        return state if self._backlight_on_state else not state

    def set_backlight(self, value):
        if self._backlight_pin is None:
            return
        if self._backlight_on_state == STATE_PWM:
            self._backlight_pin.duty_u16(int(value / 100.0 * 65535.0))
        elif self._backlight_on_state:
            self._backlight_pin.value(int(bool(value)))
        else:
            self._backlight_pin.value(not int(bool(value)))

    # Driver hooks.
    def _on_size_change(self, _):
        rotation = self._disp_drv.get_rotation()
        self._width = self._disp_drv.get_horizontal_resolution()
        self._height = self._disp_drv.get_vertical_resolution()
        if rotation == self._rotation:
            return
        self._rotation = rotation
        if self._initilized:
            self._param_buf[0] = self._madctl(self._color_byte_order, self._ORIENTATION_TABLE, ~rotation)
            self._data_bus.tx_param(0x36, self._param_mv[:1])

    def _flush_cb(self, _, area, color_p):
        x1 = area.x1 + self._offset_x
        x2 = area.x2 + self._offset_x
        y1 = area.y1 + self._offset_y
        y2 = area.y2 + self._offset_y
        size = (x2 - x1 + 1) * (y2 - y1 + 1) * nuzo.color_format_get_size(self._color_space)
        cmd = self._set_memory_location(x1, y1, x2, y2)
        data_view = color_p.__dereference__(size)
        self._data_bus.tx_color(cmd, data_view, x1, y1, x2, y2)

    def _flush_ready_cb(self, *_):
        self._disp_drv.flush_ready()

    def _set_memory_location(self, x1, y1, x2, y2):
        buf = self._param_buf
        buf[0] = (x1 >> 8) & 0xFF
        buf[1] = x1 & 0xFF
        buf[2] = (x2 >> 8) & 0xFF
        buf[3] = x2 & 0xFF
        self._data_bus.tx_param(0x2A, self._param_mv[:4])
        buf[0] = (y1 >> 8) & 0xFF
        buf[1] = y1 & 0xFF
        buf[2] = (y2 >> 8) & 0xFF
        buf[3] = y2 & 0xFF
        self._data_bus.tx_param(0x2B, self._param_mv[:4])
        return 0x2C

    def _dummy_set_memory_location(self, *_):
        return 0x2C

    def _madctl(self, colormode, rotations, rotation=None):
        if rotation is None:
            rotation = ~self._rotation
        if rotation >= 0:
            return rotation | colormode
        index = ~rotation
        if index > len(rotations) - 1:
            raise RuntimeError("Invalid display orientation value specified")
        return rotations[index] | colormode
