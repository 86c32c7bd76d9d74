# Scales from scripts: defaults and setters, the label text list (ended by
# the binding, its texts copied), sections as records with their methods,
# and needles.
import gc
import nuzo


def err(f, *args):
    try:
        r = f(*args)
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)
    return r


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
print(nuzo.scale_t.__cast__(s).custom_label_cnt)
nuzo.refr_now(disp)
s.set_text_src(["a", None, "b"])    # a None ends the list there
print(nuzo.scale_t.__cast__(s).custom_label_cnt, err(s.set_text_src, ["a", 5]))
s.set_text_src(None)
sc = nuzo.scale_t.__cast__(s)
print(sc.custom_label_cnt, err(setattr, sc, "custom_label_cnt", 9), err(setattr, sc, "txt_src", None))

# Sections: records a script holds, restyled through their methods.
red = nuzo.style_t()
red.init()
red.set_line_color(nuzo.color_hex(0xFF0000))
sec = s.add_section()
sec.set_range(0, 5)
sec.set_style(nuzo.PART.INDICATOR, red)
sec.set_style(nuzo.PART.MAIN, red)
print(type(sec).__name__, sec.minor_range, sec.major_range, sec.first_tick_idx_in_section)
nuzo.refr_now(disp)
print(sec.first_tick_idx_in_section, sec.last_tick_idx_in_section)

# Needles on a round scale: each line keeps its own two points.
r = nuzo.scale(scr)
r.set_mode(nuzo.scale.MODE.ROUND_INNER)
r.set_size(100, 100)
n1, n2 = nuzo.line(r), nuzo.line(r)
r.set_line_needle_value(n1, 40, 0)
r.set_line_needle_value(n2, -10, 100)
p1, p2 = nuzo.line_t.__cast__(n1).point_array, nuzo.line_t.__cast__(n2).point_array
print(nuzo.line_t.__cast__(n1).point_num, p1 != p2)
img = nuzo.image(r)
r.set_image_needle_value(img, 50)
print(img.get_rotation())
print(err(r.set_line_needle_value, img, 10, 10))
nuzo.refr_now(disp)
nuzo.deinit()
print("done")
