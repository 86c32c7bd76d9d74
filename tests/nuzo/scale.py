# Scales from scripts: defaults and setters, the label text list (ended by
# the binding, its texts copied), sections as records with their methods,
# and needles.
import gc
import nuzo
from _err import err


# What an object draws at the next refresh: the draw tasks of one type it
# adds, each read by a function.
def drawn(obj, task_type, read):
    got = []

    def on_task(e):
        t = nuzo.draw_task_t.__cast__(e.get_draw_task())
        if t.type == task_type:
            got.append(read(t))
    obj.add_flag(nuzo.obj.FLAG.SEND_DRAW_TASK_EVENTS)
    obj.add_event_cb(on_task, nuzo.EVENT.DRAW_TASK_ADDED, None)
    obj.invalidate()
    nuzo.refr_now(disp)
    obj.remove_event_cb(on_task)
    return got


def labels(obj):
    return drawn(obj, nuzo.DRAW_TASK_TYPE.LABEL, lambda t: t.get_label_dsc().text)


nuzo.init()
disp = nuzo.display_create(200, 200)
buf = bytearray(200 * 200 * 4)
disp.set_buffers(buf, None, len(buf), nuzo.DISPLAY_RENDER_MODE.FULL)
disp.set_flush_cb(lambda d, a, p: d.flush_ready())
scr = nuzo.screen_active()

s = nuzo.scale(scr)
print(s.get_mode() == nuzo.scale.MODE.HORIZONTAL_BOTTOM, s.get_total_tick_count(), s.get_major_tick_every(),
      s.get_label_show(), s.get_angle_range(), s.get_range_min_value(), s.get_range_max_value())
print(nuzo.SCALE_TOTAL_TICK_COUNT_DEFAULT, nuzo.SCALE_MAJOR_TICK_EVERY_DEFAULT, nuzo.SCALE_LABEL_ENABLED_DEFAULT,
      nuzo.SCALE_NONE)
s.set_size(180, 40)
s.set_range(-10, 10)
s.set_total_tick_count(21)
s.set_major_tick_every(10)
print(s.get_range_min_value(), s.get_total_tick_count(), s.get_major_tick_every())

# A text list without a None at its end: the binding ends it, and keeps its
# own copies of the texts, so the list and its texts may go.
s.set_text_src(["low", "zero", "high"])
gc.collect()
print(labels(s))
s.set_text_src(["a", None, "b"])    # a None ends the list there
print(labels(s), err(s.set_text_src, ["a", 5]))
s.set_text_src(None)
print(labels(s))

# Sections: records a script holds, restyled through their methods.
red = nuzo.style_t()
red.init()
red.set_line_color(nuzo.color_hex(0xFF0000))
sec = s.add_section()
sec.set_range(0, 5)
sec.set_style(nuzo.PART.INDICATOR, red)
sec.set_style(nuzo.PART.MAIN, red)
print(type(sec).__name__, sec.minor_range, sec.major_range, sec.first_tick_idx_in_section)
s.invalidate()
nuzo.refr_now(disp)
print(sec.first_tick_idx_in_section, sec.last_tick_idx_in_section)

# Needles on a round scale: each line keeps its own two points.
r = nuzo.scale(scr)
r.set_mode(nuzo.scale.MODE.ROUND_INNER)
r.set_size(100, 100)
n1, n2 = nuzo.line(r), nuzo.line(r)
r.set_line_needle_value(n1, 40, 0)
r.set_line_needle_value(n2, -10, 100)

def ends(t):
    d = t.get_line_dsc()
    return (d.p1.x, d.p1.y, d.p2.x, d.p2.y)


e1, e2 = drawn(n1, nuzo.DRAW_TASK_TYPE.LINE, ends), drawn(n2, nuzo.DRAW_TASK_TYPE.LINE, ends)
print(len(e1), len(e2), e1 != e2, e1[0][:2] == e2[0][:2])
img = nuzo.image(r)
r.set_image_needle_value(img, 50)
print(img.get_rotation())
print(err(r.set_line_needle_value, img, 10, 10))
nuzo.refr_now(disp)
nuzo.deinit()
print("done")
