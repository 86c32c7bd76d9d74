# The touch calibration screen: a cross-hair shown at three targets, the
# raw points touched there, and the affine coefficients that map raw points
# onto the screen.
import math
import nuzo

if not nuzo.is_initialized():
    nuzo.init()

style = nuzo.style_t()
style.init()
style.set_bg_color(nuzo.color_hex(0x000000))
style.set_bg_opa(nuzo.OPA.COVER)
style.set_border_width(0)
style.set_margin_top(0)
style.set_margin_bottom(0)
style.set_margin_left(0)
style.set_margin_right(0)
style.set_outline_width(0)
style.set_outline_pad(0)
style.set_pad_all(0)
style.set_radius(0)
style.set_shadow_width(0)
style.set_shadow_spread(0)
style.set_shadow_offset_x(0)
style.set_shadow_offset_y(0)

_CROSS = 89
_RUN_AGAIN = 30


def _line(layer, dsc, x1, y1, x2, y2):
    dsc.p1.x = x1
    dsc.p1.y = y1
    dsc.p2.x = x2
    dsc.p2.y = y2
    nuzo.draw_line(layer, dsc)


def _arc(layer, radius, width, color, opa):
    dsc = nuzo.draw_arc_dsc_t()
    dsc.init()
    dsc.center.x = 44
    dsc.center.y = 44
    dsc.radius = radius
    dsc.width = width
    dsc.color = nuzo.color_hex(color)
    dsc.opa = opa
    dsc.start_angle = 0
    dsc.end_angle = 360
    nuzo.draw_arc(layer, dsc)


def build_crosshair(scrn):
    canvas = nuzo.canvas(scrn)
    canvas.add_style(style, 0)
    canvas.set_size(_CROSS, _CROSS)
    canvas.set_buffer(bytearray(_CROSS * _CROSS * 4), _CROSS, _CROSS, nuzo.COLOR_FORMAT.ARGB8888)
    canvas.fill_bg(nuzo.color_hex(0x000000), nuzo.OPA.TRANSP)
    # The canvas only holds the pixels; the image below shows them.
    canvas.add_flag(nuzo.obj.FLAG.HIDDEN)

    layer = nuzo.layer_t()
    canvas.init_layer(layer)
    _arc(layer, 37, 4, 0x838383, 88)
    for radius, color, opa in ((39, 0xFFFFFF, 255), (34, 0xFFFFFF, 255), (19, 0xFFFFFF, 255),
                               (9, 0x727171, 207), (8, 0xDD1919, 190), (4, 0xBABABA, 192)):
        _arc(layer, radius, 1, color, opa)
    dsc = nuzo.draw_line_dsc_t()
    dsc.init()
    dsc.width = 3
    dsc.color = nuzo.color_hex(0xFD0202)
    dsc.opa = 255
    dsc.blend_mode = nuzo.BLEND_MODE.NORMAL
    dsc.round_start = False
    dsc.round_end = False
    _line(layer, dsc, 43, 44, 45, 44)
    canvas.finish_layer(layer)

    for x, y in ((44, 42), (44, 46), (42, 44), (46, 44)):
        canvas.set_px(x, y, nuzo.color_hex(0xDD1818), 255)
    for x, y in ((42, 43), (46, 43), (42, 45), (46, 45), (43, 42), (45, 42), (43, 46), (45, 46)):
        canvas.set_px(x, y, nuzo.color_hex(0xD82424), 186)

    layer = nuzo.layer_t()
    canvas.init_layer(layer)
    dsc = nuzo.draw_line_dsc_t()
    dsc.init()
    dsc.width = 1
    dsc.color = nuzo.color_hex(0xFD0202)
    for x1, y1, x2, y2 in ((34, 34, 37, 37), (54, 34, 51, 37), (34, 54, 37, 51), (54, 54, 51, 51)):
        _line(layer, dsc, x1, y1, x2, y2)
    # White ticks across the ring's four diagonals, each quadrant the
    # mirror image of the top-left one.
    dsc.color = nuzo.color_hex(0xFFFFFF)
    for a, b in ((24, 18), (27, 23), (32, 26), (35, 31), (64, 70), (61, 65), (56, 62), (53, 57)):
        _line(layer, dsc, a, b, b, a)
    for a, b in ((24, 18), (27, 23), (32, 26), (35, 31)):
        _line(layer, dsc, 88 - a, b, 88 - b, a)
    for x1, y1, x2, y2 in ((24, 70, 18, 64), (27, 65, 23, 61), (32, 62, 26, 56), (35, 57, 31, 53),
                           (21, 21, 33, 33), (67, 21, 55, 33), (21, 67, 33, 55), (67, 67, 55, 55)):
        _line(layer, dsc, x1, y1, x2, y2)
    canvas.finish_layer(layer)

    image = nuzo.image(scrn)
    image.set_style_bg_opa(nuzo.OPA.TRANSP, 0)
    image.set_src(canvas.get_image())
    return image


class Tpcal_point:

    def __init__(self, x, y):
        self.target_point = nuzo.point_t({"x": x, "y": y})
        self.touched_point = nuzo.point_t()

    @property
    def x(self):
        return self.target_point.x

    @x.setter
    def x(self, value):
        self.touched_point.x = value

    @property
    def y(self):
        return self.target_point.y

    @y.setter
    def y(self, value):
        self.touched_point.y = value

    def __str__(self):
        return "Tpcal_point(touch_x={0}, touch_y={1}, screen_x={2}, screen_y={3})".format(
            self.touched_point.x, self.touched_point.y, self.target_point.x, self.target_point.y)


class TPCal:
    # `done` becomes true once the callback has run, or when the calibration
    # screen or its display is deleted (the old coefficients then stay).

    def __init__(self, indev, callback):
        self.callback = callback
        self.indev = indev
        self.done = False
        self._closing = False
        self._pressed = False
        self._timer = None
        self._remaining = _RUN_AGAIN
        self._listening = False

        disp_drv = indev.get_disp()
        disp_drv.set_default()
        self._disp = disp_drv._disp_drv
        w = disp_drv.get_physical_horizontal_resolution()
        h = disp_drv.get_physical_vertical_resolution()

        d = min(w * 0.15, h * 0.15)
        self.points = [Tpcal_point(int(d), int(h * 0.3)), Tpcal_point(int(w * 0.4), int(h - d)),
                       Tpcal_point(int(w - d), int(d))]
        self.cur_point = 0

        self.old_scr = self._disp.get_screen_active()
        self.scr = nuzo.obj(None)
        self.scr.add_style(style, 0)
        self.scr.set_size(w, h)
        self.scr.remove_flag(nuzo.obj.FLAG.SCROLLABLE)
        nuzo.screen_load(self.scr)

        s = int(math.sqrt((w * h) >> 5))
        self.crosshair = build_crosshair(self.scr)
        self.crosshair.set_scale(int(s / 89.0 * 256.0))
        self.crosshair.set_size(s, s)
        self.crosshair.add_flag(nuzo.obj.FLAG.CLICKABLE)
        self.offset = int(s / 2)
        self._move_crosshair(self.points[0].x, self.points[0].y)

        self.run_again_button, self.run_again_label = self._button("Run Again ({})".format(_RUN_AGAIN))
        self.ok_button, self.ok_label = self._button("OK")
        self.run_again_button.update_layout()
        self.ok_button.update_layout()
        cx = int(w / 2)
        y = int(h / 2) - int(self.ok_button.get_height() / 2)
        self.run_again_button.set_pos(cx - 7 - self.run_again_button.get_width(), y)
        self.ok_button.set_pos(cx + 7, y)
        self.ok_button.add_event_cb(self.on_ok, nuzo.EVENT.CLICKED, None)
        self.run_again_button.add_event_cb(self.on_recalibrate, nuzo.EVENT.CLICKED, None)

        self.info = nuzo.label(self.scr)
        self.info.set_text("Touch Screen Calibration")
        self.info.remove_flag(nuzo.obj.FLAG.CLICKABLE)
        self.info.update_layout()
        self.info.align(nuzo.ALIGN.CENTER, 0, -self.info.get_height() - 10)

        # Bound methods kept once, so that removal finds the registered ones.
        self._scr_click_cb = self.on_scr_click
        self._disp_deleted_cb = self._on_disp_deleted
        self.scr.add_event_cb(self._on_scr_deleted, nuzo.EVENT.DELETE, None)
        self._disp.add_event_cb(self._disp_deleted_cb, nuzo.EVENT.DELETE, None)

        self.alphaX = self.betaX = self.deltaX = None
        self.alphaY = self.betaY = self.deltaY = None
        indev._indev_drv.set_read_cb(self.on_touch)

    def _button(self, text):
        # At least 50 wide, wider when the text needs it.
        btn = nuzo.button(self.scr)
        btn.set_size(nuzo.SIZE_CONTENT, nuzo.SIZE_CONTENT)
        btn.set_style_min_width(50, 0)
        label = nuzo.label(btn)
        label.set_text(text)
        label.center()
        btn.add_flag(nuzo.obj.FLAG.HIDDEN)
        btn.remove_flag(nuzo.obj.FLAG.CLICKABLE)
        return btn, label

    def _move_crosshair(self, x, y):
        self.crosshair.set_pos(x - self.offset, y - self.offset)

    def _show_buttons(self, show):
        for btn in (self.run_again_button, self.ok_button):
            if show:
                btn.remove_flag(nuzo.obj.FLAG.HIDDEN)
                btn.add_flag(nuzo.obj.FLAG.CLICKABLE)
            else:
                btn.add_flag(nuzo.obj.FLAG.HIDDEN)
                btn.remove_flag(nuzo.obj.FLAG.CLICKABLE)

    def on_touch(self, drv, data):
        # Raw points, through the new coefficients once all three targets
        # are touched (until then calibrate_touch leaves them as they are),
        # so the buttons can be reached on any panel.
        indev = self.indev
        coords = indev._get_coords()
        if coords is None:
            state = indev.RELEASED
            data.continue_reading = False
        else:
            state, x, y = coords
            data.continue_reading = True
            if x is None or y is None:
                data.continue_reading = False
            else:
                indev._last_x = x
                indev._last_y = y
        px, py = self.calibrate_touch(indev._last_x, indev._last_y)
        data.point.x = px
        data.point.y = py
        data.state = state
        released = self._pressed and state == indev.RELEASED
        self._pressed = state == indev.PRESSED
        if released and self.cur_point < len(self.points) and not self._closing:
            self.on_click()

    def calibrate_touch(self, x, y):
        if None in (self.alphaX, self.betaX, self.deltaX, self.alphaY, self.betaY, self.deltaY):
            return x, y
        return (int(round(x * self.alphaX + y * self.betaX + self.deltaX)),
                int(round(x * self.alphaY + y * self.betaY + self.deltaY)))

    def on_click(self):
        point = self.points[self.cur_point]
        point.x = self.indev._last_x
        point.y = self.indev._last_y
        self.cur_point += 1
        if self.cur_point < len(self.points):
            nxt = self.points[self.cur_point]
            self._move_crosshair(nxt.x, nxt.y)
            return
        self.crosshair.remove_flag(nuzo.obj.FLAG.CLICKABLE)
        self._show_buttons(True)
        self._remaining = _RUN_AGAIN
        self.run_again_label.set_text("Run Again ({})".format(_RUN_AGAIN))
        self._timer = nuzo.timer_create(self.on_run_again_timer, 1000, None)
        self._timer.set_repeat_count(_RUN_AGAIN)
        for i, p in enumerate(self.points):
            print("{}: {}".format(i + 1, str(p)))
        self._calculate()
        self.scr.add_event_cb(self._scr_click_cb, nuzo.EVENT.CLICKED, None)
        self._listening = True

    def _calculate(self):
        p0, p1, p2 = [(float(p.target_point.x), float(p.target_point.y)) for p in self.points]
        t0, t1, t2 = [(float(p.touched_point.x), float(p.touched_point.y)) for p in self.points]
        d = t0[0] * (t2[1] - t1[1]) - t1[0] * t2[1] + t1[1] * t2[0] + t0[1] * (t1[0] - t2[0])
        if d == 0:
            # The three touches lie on one line: no map; the user runs it again.
            return

        def solve(i):
            a = (p0[i] * (t2[1] - t1[1]) - p1[i] * t2[1] + p2[i] * t1[1] + (p1[i] - p2[i]) * t0[1]) / d
            b = -(p0[i] * (t2[0] - t1[0]) - p1[i] * t2[0] + p2[i] * t1[0] + (p1[i] - p2[i]) * t0[0]) / d
            c = (p0[i] * (t1[1] * t2[0] - t1[0] * t2[1]) + t0[0] * (p1[i] * t2[1] - p2[i] * t1[1])
                 + t0[1] * (p2[i] * t1[0] - p1[i] * t2[0])) / d
            return a, b, c

        self.alphaX, self.betaX, self.deltaX = solve(0)
        self.alphaY, self.betaY, self.deltaY = solve(1)

    def _stop_timer(self):
        if self._timer is not None:
            self._timer.delete()
            self._timer = None

    def on_run_again_timer(self, timer):
        self._remaining -= 1
        if self._remaining <= 0:
            # The toolkit deletes a timer once its repeat count is spent.
            self._timer = None
            self.on_recalibrate(None)
            return
        self.run_again_label.set_text("Run Again ({:02d})".format(self._remaining))

    def on_recalibrate(self, event):
        self._stop_timer()
        self.alphaX = self.betaX = self.deltaX = None
        self.alphaY = self.betaY = self.deltaY = None
        self._show_buttons(False)
        for p in self.points:
            p.touched_point.x = 0
            p.touched_point.y = 0
        self.cur_point = 0
        self._move_crosshair(self.points[0].x, self.points[0].y)
        self.crosshair.add_flag(nuzo.obj.FLAG.CLICKABLE)
        if self._listening:
            self.scr.remove_event_cb(self._scr_click_cb)
            self._listening = False

    def on_scr_click(self, event):
        x, y = self.calibrate_touch(self.indev._last_x, self.indev._last_y)
        self._move_crosshair(x, y)

    def on_ok(self, event):
        if self.alphaX is None:
            # Three touches on one line gave no map.
            self.on_recalibrate(None)
            return
        self._closing = True
        self._stop_timer()
        self._disp.remove_event_cb_with_user_data(self._disp_deleted_cb, None)
        nuzo.screen_load(self.old_scr)
        self.crosshair.delete()
        self.ok_button.delete()
        self.run_again_button.delete()
        self.scr.delete()
        try:
            self.callback(self.alphaX, self.betaX, self.deltaX, self.alphaY, self.betaY, self.deltaY)
        finally:
            self.done = True

    def _end(self):
        self._closing = True
        self._stop_timer()
        self.done = True

    def _on_scr_deleted(self, event):
        if not self._closing:
            self._disp.remove_event_cb_with_user_data(self._disp_deleted_cb, None)
            self._end()

    def _on_disp_deleted(self, event):
        if not self._closing:
            self._end()
