# A gallery of every widget type of the nuzo module: a tab view whose pages
# hold them all, the pinyin input method on the keyboard page, a menu made of
# the menu's parts, and pictures and a GIF read from examples/assets/ through
# the drive letter "S:". Needs a desktop session (or run it under xvfb-run).
#
#     make run ARGS=examples/gallery.py
#
# The pictures come from tools/gen_gallery_assets.py.
import fs_driver
import nuzo

WIDTH, HEIGHT = 800, 480
PAGES = ("Basics", "Choices", "Dates", "Data", "Pictures", "Keyboard", "Menu", "Windows")

_here = __file__.rsplit("/", 1)[0] if "/" in __file__ else "."
if not _here.startswith("/"):
    import os
    _here = os.getcwd() + ("" if _here == "." else "/" + _here)
ASSETS = "S:" + _here + "/assets/"
_drive = []


def register_drive():
    # The drive letter S: over the interpreter's files, once per process.
    if not _drive:
        drv = nuzo.fs_drv_t()
        fs_driver.fs_register(drv, "S")
        _drive.append(drv)


def _column(parent, w=nuzo.SIZE_CONTENT, h=nuzo.SIZE_CONTENT):
    c = nuzo.obj(parent)
    c.set_size(w, h)
    c.set_flex_flow(nuzo.FLEX_FLOW.COLUMN)
    c.set_flex_align(nuzo.FLEX_ALIGN.START, nuzo.FLEX_ALIGN.CENTER, nuzo.FLEX_ALIGN.CENTER)
    c.set_style_pad_row(8, 0)
    c.set_scrollbar_mode(nuzo.SCROLLBAR_MODE.OFF)
    return c


def _row_page(page):
    page.set_flex_flow(nuzo.FLEX_FLOW.ROW_WRAP)
    page.set_flex_align(nuzo.FLEX_ALIGN.START, nuzo.FLEX_ALIGN.START, nuzo.FLEX_ALIGN.START)
    page.set_style_pad_all(10, 0)
    page.set_style_pad_gap(10, 0)


def _caption(parent, text):
    lab = nuzo.label(parent)
    lab.set_text(text)
    return lab


class Gallery:
    """The gallery on a screen: `tabview`, its `pages`, `animated` (per page,
    the widgets whose look changes with time) and what must stay alive."""

    def __init__(self, scr):
        register_drive()
        self.keep = []
        self.animated = [[] for _ in PAGES]
        tv = nuzo.tabview(scr)
        tv.set_size(nuzo.pct(100), nuzo.pct(100))
        self.tabview = tv
        self.pages = [tv.add_tab(name) for name in PAGES]
        for i, make in enumerate((self._basics, self._choices, self._dates, self._data, self._pictures,
                                  self._keyboard, self._menu, self._windows)):
            make(self.pages[i], self.animated[i])

    def show(self, index):
        self.tabview.set_active(index, False)

    def _basics(self, page, animated):
        _row_page(page)
        col = _column(page)
        _caption(col, "Label: plain text")
        button = nuzo.button(col)
        _caption(button, "Button")
        check = nuzo.checkbox(col)
        check.set_text("Check box")
        check.add_state(nuzo.STATE.CHECKED)
        sw = nuzo.switch(col)
        sw.add_state(nuzo.STATE.CHECKED)
        leds = nuzo.obj(col)
        leds.set_size(nuzo.SIZE_CONTENT, nuzo.SIZE_CONTENT)
        leds.set_flex_flow(nuzo.FLEX_FLOW.ROW)
        leds.set_style_pad_column(12, 0)
        for on, colour in ((True, nuzo.PALETTE.GREEN), (False, nuzo.PALETTE.RED)):
            led = nuzo.led(leds)
            led.set_size(20, 20)
            led.set_color(nuzo.palette_main(colour))
            if on:
                led.on()
            else:
                led.off()

        col = _column(page)
        bar = nuzo.bar(col)
        bar.set_width(220)
        bar.set_value(65, False)
        slider = nuzo.slider(col)
        slider.set_width(220)
        slider.set_value(40, False)
        line = nuzo.line(col)
        points = [{"x": 0, "y": 30}, {"x": 50, "y": 0}, {"x": 100, "y": 24}, {"x": 150, "y": 4}, {"x": 220, "y": 30}]
        self.keep.append(points)
        line.set_points(points, len(points))
        line.set_style_line_width(4, 0)
        line.set_style_line_color(nuzo.palette_main(nuzo.PALETTE.TEAL), 0)
        line.set_style_line_rounded(True, 0)
        plain = nuzo.obj(col)
        plain.set_size(220, 60)
        _caption(plain, "A plain object").center()

        col = _column(page)
        arc = nuzo.arc(col)
        arc.set_size(130, 130)
        arc.set_value(70)
        spinner = nuzo.spinner(col)
        spinner.set_size(80, 80)
        animated.append(spinner)

    def _choices(self, page, animated):
        _row_page(page)
        roller = nuzo.roller(page)
        roller.set_options("January\nFebruary\nMarch\nApril\nMay\nJune", nuzo.roller.MODE.NORMAL)
        roller.set_visible_row_count(4)
        roller.set_selected(2, False)
        col = _column(page)
        dd = nuzo.dropdown(col)
        dd.set_options("Apple\nBanana\nCherry")
        dd.set_selected(1)
        spin = nuzo.spinbox(col)
        spin.set_range(-999, 999)
        spin.set_digit_format(4, 2)
        spin.set_value(1234)
        spin.set_width(120)
        animated.append(spin)  # a text area underneath: its cursor blinks
        btnm = nuzo.buttonmatrix(page)
        btnm.set_map(["1", "2", "3", "\n", "4", "5", "6", "\n", "7", "8", "9", ""])
        btnm.set_size(220, 180)
        lst = nuzo.list(page)
        lst.set_size(200, 260)
        lst.add_text("Files")
        for icon, text in ((nuzo.SYMBOL.FILE, "New"), (nuzo.SYMBOL.DIRECTORY, "Open"),
                           (nuzo.SYMBOL.SAVE, "Save")):
            lst.add_button(icon, text)
        lst.add_text("Connect")
        for icon, text in ((nuzo.SYMBOL.WIFI, "Wi-Fi"), (nuzo.SYMBOL.BLUETOOTH, "Bluetooth")):
            lst.add_button(icon, text)

    def _dates(self, page, animated):
        _row_page(page)
        for header in (nuzo.calendar_header_arrow, nuzo.calendar_header_dropdown):
            cal = nuzo.calendar(page)
            cal.set_size(360, 330)
            cal.set_today_date(2026, 12, 27)
            cal.set_showed_date(2026, 12)
            header(cal)
        # The drop-down header's year list, set through its calendar.
        cal.header_dropdown_set_year_list("2028\n2027\n2026\n2025\n2024")
        cal.set_showed_date(2026, 12)

    def _data(self, page, animated):
        _row_page(page)
        chart = nuzo.chart(page)
        chart.set_size(360, 170)
        chart.set_point_count(12)
        for colour, values in ((nuzo.PALETTE.BLUE, (10, 30, 25, 60, 45, 70, 65, 80, 55, 75, 90, 85)),
                               (nuzo.PALETTE.RED, (50, 40, 45, 30, 35, 20, 30, 15, 25, 10, 20, 5))):
            ser = chart.add_series(nuzo.palette_main(colour), nuzo.chart.AXIS.PRIMARY_Y)
            for v in values:
                chart.set_next_value(ser, v)
        table = nuzo.table(page)
        table.set_column_count(3)
        for r, row in enumerate((("Name", "Kind", "Size"), ("logo.png", "PNG", "1.7 KB"),
                                 ("orbit.gif", "GIF", "1.0 KB"), ("dot_0.png", "PNG", "202 B"))):
            for c, text in enumerate(row):
                table.set_cell_value(r, c, text)
        table.set_column_width(0, 120)
        table.set_column_width(1, 80)
        table.set_column_width(2, 90)
        scale = nuzo.scale(page)
        scale.set_size(360, 50)
        scale.set_mode(nuzo.scale.MODE.HORIZONTAL_BOTTOM)
        scale.set_range(0, 100)
        scale.set_total_tick_count(21)
        scale.set_major_tick_every(5)
        scale.set_label_show(True)
        spans = nuzo.spangroup(page)
        spans.set_width(300)
        for text, colour in (("Spans ", None), ("in colour, ", nuzo.PALETTE.RED),
                             ("wrapped over lines as one text.", nuzo.PALETTE.BLUE)):
            span = spans.new_span()
            span.set_text(text)
            if colour is not None:
                span.style.set_text_color(nuzo.palette_main(colour))
        spans.refr_mode()

    def _pictures(self, page, animated):
        _row_page(page)
        image = nuzo.image(_column(page, 160))
        _caption(image.get_parent(), "Image (PNG)")
        image.set_src(ASSETS + "logo.png")
        # The image button keeps the caller's source, not a copy.
        ib_src = ASSETS + "dot_0.png"
        self.keep.append(ib_src)
        ib = nuzo.imagebutton(_column(page, 160))
        _caption(ib.get_parent(), "Image button")
        ib.set_src(nuzo.imagebutton.STATE.RELEASED, None, ib_src, None)
        ib.set_width(96)
        frames = [ASSETS + "dot_%d.png" % n for n in range(4)]
        anim = nuzo.animimg(_column(page, 160))
        _caption(anim.get_parent(), "Animated image")
        anim.set_src(frames, len(frames))
        anim.set_duration(800)
        anim.set_repeat_count(nuzo.ANIM_REPEAT_INFINITE)
        anim.start()
        animated.append(anim)
        gif = nuzo.gif(_column(page, 160))
        _caption(gif.get_parent(), "GIF")
        gif.set_src(ASSETS + "orbit.gif")
        animated.append(gif)
        buf = bytearray(96 * 64 * 4)
        self.keep.append(buf)
        canvas = nuzo.canvas(_column(page, 160))
        _caption(canvas.get_parent(), "Canvas")
        canvas.set_buffer(buf, 96, 64, nuzo.COLOR_FORMAT.ARGB8888)
        canvas.fill_bg(nuzo.color_hex(0xFFF3BF), nuzo.OPA.COVER)
        ink = nuzo.palette_main(nuzo.PALETTE.DEEP_PURPLE)
        for i in range(64):
            canvas.set_px(i + 16, i, ink, nuzo.OPA.COVER)
            canvas.set_px(79 - i, i, ink, nuzo.OPA.COVER)
        qr = nuzo.qrcode(_column(page, 160))
        _caption(qr.get_parent(), "QR code")
        qr.set_size(100)
        text = b"https://example.org/kelbo"
        qr.update(text, len(text))
        code = nuzo.barcode(_column(page, 310))
        _caption(code.get_parent(), "Bar code")
        code.set_height(60)
        code.update("KELBO-42")

    def _keyboard(self, page, animated):
        page.set_style_pad_all(8, 0)
        ta = nuzo.textarea(page)
        ta.set_size(nuzo.pct(100), 70)
        ta.set_placeholder_text("Type here; pinyin gives Chinese characters")
        ta.align(nuzo.ALIGN.TOP_MID, 0, 0)
        animated.append(ta)  # its cursor blinks
        kb = nuzo.keyboard(page)
        kb.set_size(nuzo.pct(100), 230)
        kb.align(nuzo.ALIGN.BOTTOM_MID, 0, 0)
        ime = nuzo.ime_pinyin(page)
        ime.pinyin_set_keyboard(kb)
        kb.set_textarea(ta)
        cand = ime.pinyin_get_cand_panel()
        cand.set_size(nuzo.pct(100), 40)
        cand.align_to(kb, nuzo.ALIGN.OUT_TOP_MID, 0, 0)

    def _menu(self, page, animated):
        page.set_style_pad_all(0, 0)
        menu = nuzo.menu(page)
        menu.set_size(nuzo.pct(100), nuzo.pct(100))
        sub = nuzo.menu_page(menu, "Sound")
        cont = nuzo.menu_cont(sub)
        _caption(cont, "Volume")
        nuzo.slider(cont).set_value(60, False)
        main = nuzo.menu_page(menu, None)
        section = nuzo.menu_section(main)
        for text, target in (("Sound", sub), ("Display", None)):
            cont = nuzo.menu_cont(section)
            _caption(cont, text)
            if target is not None:
                menu.set_load_page_event(cont, target)
        nuzo.menu_separator(main)
        section = nuzo.menu_section(main)
        cont = nuzo.menu_cont(section)
        _caption(cont, "About")
        menu.set_page(main)

    def _windows(self, page, animated):
        _row_page(page)
        win = nuzo.win(page)
        win.set_size(360, 200)
        win.add_title("A window")
        win.add_button(nuzo.SYMBOL.CLOSE, 40)
        _caption(win.get_content(), "The window's content.")
        box = nuzo.msgbox(page)
        box.add_title("Message box")
        box.add_text("Saved three files.")
        box.add_close_button()
        box.add_footer_button("OK")
        tiles = nuzo.tileview(page)
        tiles.set_size(360, 150)
        for n, (col, d) in enumerate(((0, nuzo.DIR.RIGHT), (1, nuzo.DIR.LEFT))):
            tile = tiles.add_tile(col, 0, d)
            _caption(tile, "Tile %d: swipe sideways" % (n + 1)).center()


def open_window():
    """The gallery in an SDL window; answers the display driver, the pointer
    driver, the task handler and the gallery, which must all stay alive."""
    import lcd_bus
    import sdl_display
    import sdl_pointer
    import task_handler

    nuzo.init()
    bus = lcd_bus.SDLBus(flags=0)
    display = sdl_display.SDLDisplay(data_bus=bus, display_width=WIDTH, display_height=HEIGHT,
                                     color_space=nuzo.COLOR_FORMAT.RGB888)
    pointer = sdl_pointer.SDLPointer()
    th = task_handler.TaskHandler()
    return display, pointer, th, Gallery(display._disp_drv.get_screen_active())


if __name__ == "__main__":
    import time

    import display_driver_framework

    app = open_window()
    # Closing the window (or Ctrl-C, which SDL turns into a close) deletes
    # the display, and the script ends.
    while app[0] in display_driver_framework.DisplayDriver.get_displays():
        time.sleep(0.2)
