# More records the toolkit deletes while a script may hold them: groups,
# input devices, displays, fonts from files and images, image decoders,
# observers, event callbacks, chart series and spans. Each case makes a
# record, deletes it, lets the collector run and fills the heap with
# pattern-filled blocks; then the old reference is deleted again, read,
# written and passed on. Nothing may change the blocks or crash, and the
# toolkit's own lists must stay whole.
import gc
import fs_driver
import nuzo
from _memdisp import MemDisplay
from _heapfill import crowd, intact

nuzo.init()
disp = MemDisplay(40, 30)
scr = nuzo.screen_active()
here = __file__.rsplit("/", 1)[0] if "/" in __file__ else "."
drv = nuzo.fs_drv_t()
fs_driver.fs_register(drv, "S")
FONT = "S:" + here + "/../unit/data/montserrat_14.font"

def attempt(f):
    try:
        r = f()
    except Exception as e:
        return type(e).__name__
    if r is None or isinstance(r, (bool, int, str)):
        return r
    return type(r).__name__


def chain(rec):
    # The records after rec in its list, walked by get_next.
    n, rec = 0, rec.get_next()
    while rec is not None and n < 100:
        n, rec = n + 1, rec.get_next()
    return n


# Groups: members and the default let go of a deleted group.
def make_group():
    g = nuzo.group_create()
    for _ in range(3):
        g.add_obj(nuzo.button(scr))
    g.set_default()
    return g


def use_group(g):
    b = nuzo.button(scr)
    return [g.get_obj_count(), g.get_focused(), attempt(g.focus_next), attempt(lambda: g.add_obj(b)),
            g.get_obj_count(), b.get_group(), nuzo.group_get_default(), attempt(g.set_default),
            nuzo.group_get_default(), attempt(lambda: g.set_wrap(True))]


# Input devices: out of the list, their reading and timer gone.
reads = []
kept_indev = nuzo.indev_create()


def make_indev():
    i = nuzo.indev_create()
    i.set_type(nuzo.INDEV_TYPE.KEYPAD)
    i.set_read_cb(lambda d, data: reads.append(1))
    i.set_group(nuzo.group_create())
    return i


def use_indev(i):
    i.read()
    i.set_type(nuzo.INDEV_TYPE.POINTER)
    return [chain(kept_indev), i.get_next(), i.get_group(),
            i.get_read_timer(), i.get_display(), attempt(lambda: i.set_display(disp._disp_drv)), len(reads),
            i.get_type()]


# Displays: their screens deleted, out of the list, not the default.
def make_display():
    d = nuzo.display_create(20, 10)
    d.set_buffers(bytearray(20 * 10 * 4), None, 20 * 10 * 4, nuzo.DISPLAY_RENDER_MODE.FULL)
    d.set_flush_cb(lambda disp, area, px: disp.flush_ready())
    nuzo.obj(d.get_screen_active())
    return d


def use_display(d):
    d.set_resolution(30, 30)
    return [d.get_screen_active(), d.get_layer_top(), d.get_refr_timer(), d.get_next(), chain(disp._disp_drv),
            attempt(d.set_default), nuzo.display_get_default() == disp._disp_drv,
            attempt(lambda: nuzo.refr_now(d)), attempt(lambda: nuzo.screen_load(nuzo.obj(None))),
            attempt(d.delete_refr_timer), attempt(lambda: d.set_rotation(nuzo.DISPLAY_ROTATION._90))]


# Fonts: a label that keeps using a destroyed font draws no glyphs.
def use_font(f):
    label = nuzo.label(scr)
    label.set_style_text_font(f, 0)
    label.set_text("Kelbo")
    nuzo.refr_now(None)
    w = label.get_width()
    label.delete()
    return [f.line_height >= 0, w, f.get_glyph_width(ord("K"), 0), attempt(lambda: nuzo.binfont_destroy(f)),
            attempt(lambda: nuzo.imgfont_destroy(f))]


def make_imgfont():
    return nuzo.imgfont_create(12, lambda font, letter, nxt, ofs, ud: None, None)


# A decoder record a script made was never in the list: deleting it, or
# asking for the next, must not read links it has no room for.
def make_decoder():
    d = nuzo.image_decoder_t()
    d.set_info_cb(lambda dec, src, header: nuzo.RESULT.INVALID)
    return d


def use_decoder(d):
    d.set_info_cb(lambda dec, src, header: nuzo.RESULT.INVALID)
    return [d.get_next()]


# Observers: removed ones are never called again, even on a notify.
subject = nuzo.subject_t()
subject.init_int(0)
calls = []


def make_observer():
    return subject.add_observer(lambda o, s: calls.append(s.get_int()), None)


def use_observer(o):
    calls.clear()
    subject.set_int(7)
    return [calls, o.get_target(), o.subject, attempt(o.remove)]


def make_bound_observer():
    label = nuzo.label(scr)
    o = label.bind_flag_if_eq(subject, nuzo.obj.FLAG.HIDDEN, 7)
    label.delete()
    return o


def noop(r):
    pass


# Event callbacks: a removed descriptor is not called or removed again.
hits = []
target = nuzo.obj(scr)


def make_event():
    return target.add_event_cb(lambda e: hits.append(1), nuzo.EVENT.CLICKED, None)


def use_event(dsc):
    hits.clear()
    target.send_event(nuzo.EVENT.CLICKED, None)
    return [hits, target.remove_event_dsc(dsc), target.get_event_count(), dsc.get_cb(), dsc.get_user_data()]


# A closed file: its read cache's buffer is released and the cache record
# the script read from it is emptied.
def make_file():
    f = nuzo.fs_file_t()
    f.open(FONT, nuzo.FS_MODE.RD)
    f.read(bytearray(16), 16, None)
    return f, f.cache


def use_file(fc):
    f, c = fc
    return [c.start, c.end, c.buffer, f.read(bytearray(4), 4, None), f.seek(0, nuzo.FS_SEEK.SET)]


chart = nuzo.chart(scr)
chart.set_point_count(64)
spans = nuzo.spangroup(scr)


def use_series(s):
    chart.set_next_value(s, 5)
    chart.set_all_value(s, 9)
    return [chart.get_series_next(None), chart.get_series_next(s), attempt(lambda: chart.remove_series(s)),
            attempt(lambda: chart.get_x_array(s)), attempt(lambda: chart.hide_series(s, True))]


def use_span(s):
    s.set_text("gone")
    s.set_text_static("static")
    return [spans.get_span_count(), spans.get_child(0), attempt(lambda: spans.delete_span(s))]


CASES = [
    ("group", make_group, lambda g: g.delete(), use_group),
    ("indev", make_indev, lambda i: i.delete(), use_indev),
    ("display", make_display, lambda d: d.delete(), use_display),
    ("binfont", lambda: nuzo.binfont_create(FONT), nuzo.binfont_destroy, use_font),
    ("imgfont", make_imgfont, nuzo.imgfont_destroy, use_font),
    ("decoder", make_decoder, lambda d: d.delete(), use_decoder),
    ("observer", make_observer, lambda o: o.remove(), use_observer),
    ("bound observer", make_bound_observer, noop, use_observer),
    ("event", make_event, lambda d: target.remove_event_dsc(d), use_event),
    ("file", make_file, lambda fc: fc[0].close(), use_file),
    ("series", lambda: chart.add_series(nuzo.color_hex(0xFF0000), nuzo.chart.AXIS.PRIMARY_Y),
     lambda s: chart.remove_series(s), use_series),
    ("span", spans.new_span, spans.delete_span, use_span),
]

for name, make, delete, use in CASES:
    rec = make()
    delete(rec)
    blocks = crowd()
    got = use(rec)
    again = attempt(lambda: delete(rec))
    gc.collect()
    print(name + ":", got, again, intact(blocks))

# What was kept still works: the default display, its screen and images.
nuzo.screen_load(scr)
img = nuzo.image(scr)
img.set_src(nuzo.SYMBOL.OK)
nuzo.refr_now(None)
print("kept:", nuzo.display_get_default() == disp._disp_drv, nuzo.screen_active() == scr, img.get_width() > 0)

# Shutting the toolkit down deletes what is left the same way: a timer and
# a group the script still holds are emptied records afterwards, and once
# the toolkit is started again deleting them does nothing.
timer = nuzo.timer_create(lambda t: None, 10, None)
group = nuzo.group_create()
group.add_obj(nuzo.button(scr))
nuzo.deinit()
blocks = crowd()
print("after deinit:", timer.timer_cb, timer.period, group.obj_focus, group.wrap, attempt(timer.delete), intact(blocks))
nuzo.init()
blocks = crowd()
timer.set_period(0x7777)
group.focus_next()
print("started again:", timer.get_next(), group.get_obj_count(), attempt(timer.delete), attempt(group.delete),
      intact(blocks))
