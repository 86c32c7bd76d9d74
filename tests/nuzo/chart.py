# The chart from a script: types, ranges, series and their values, external
# arrays held to the chart's point count, cursors, positions of points, a
# drawn frame, and series removed while the script still holds them.
import gc
import nuzo


def err(f, *args, **kw):
    try:
        f(*args, **kw)
    except Exception as e:
        return type(e).__name__
    return "ok"


nuzo.init()
disp = nuzo.display_create(80, 60)
buf = bytearray(80 * 60 * 4)
disp.set_buffers(buf, None, len(buf), nuzo.DISPLAY_RENDER_MODE.FULL)
flushes = []


def flush(d, area, px):
    flushes.append((area.x1, area.y1, area.x2, area.y2))
    d.flush_ready()


disp.set_flush_cb(flush)
scr = nuzo.screen_active()

c = nuzo.chart(scr)
print(c, c.get_type() == nuzo.chart.TYPE.LINE, c.get_point_count(), nuzo.CHART_POINT_NONE)
print(nuzo.chart.AXIS.PRIMARY_Y, nuzo.chart.AXIS.SECONDARY_Y, nuzo.chart.AXIS.PRIMARY_X, nuzo.chart.AXIS.SECONDARY_X)
print(nuzo.chart.UPDATE_MODE.SHIFT, nuzo.chart.UPDATE_MODE.CIRCULAR, nuzo.chart.TYPE.SCATTER)
c.set_size(80, 60)
c.set_style_pad_all(0, 0)
c.set_style_border_width(0, 0)
c.set_point_count(5)
c.set_range(nuzo.chart.AXIS.PRIMARY_Y, 0, 50)

# Values in SHIFT mode: the oldest is drawn at the left.
red = c.add_series(nuzo.color_hex(0xff0000), nuzo.chart.AXIS.PRIMARY_Y)
for v in (10, 20, 30, 40, 50, 60):
    c.set_next_value(red, v)
ys = c.get_y_array(red)
print([ys[i] for i in range(5)], red.start_point, c.get_x_start_point(red))
p = nuzo.point_t()
c.update_layout()
c.get_point_pos_by_id(red, 0, p)
print(p.x, p.y)
c.get_point_pos_by_id(red, 4, p)
print(p.x, p.y)

# The array pointers are the chart's own.
print(err(setattr, red, "y_points", None), err(setattr, red, "y_len", 99), red.y_len, red.y_ext_buf_assigned)
red.hidden = 1
print(red.hidden)
red.hidden = 0

# External arrays: a bytearray is used in place and must hold the point
# count; a shorter buffer or list is refused.
ext = bytearray(5 * 4)
green = c.add_series(nuzo.color_hex(0x00ff00), nuzo.chart.AXIS.PRIMARY_Y)
print(err(c.set_ext_y_array, green, bytearray(4 * 4)), err(c.set_ext_y_array, green, [1, 2, 3]))
c.set_ext_y_array(green, ext)
print(green.y_ext_buf_assigned, green.y_len)
c.set_value_by_id(green, 2, 7)
c.set_value_by_id(green, 9, 7)
print(ext[8], sum(ext))
c.set_ext_y_array(green, [5, 15, 25, 35, 45])
print(c.get_y_array(green)[4])
# Growing the count leaves the external array at its own length.
c.set_point_count(8)
print(green.y_len, red.y_len, c.get_y_array(green)[0])
c.set_value_by_id(green, 6, 1)
print(c.get_y_array(green)[0])

# Cursors.
cur = c.add_cursor(nuzo.color_hex(0x0000ff), nuzo.DIR.LEFT | nuzo.DIR.BOTTOM)
c.set_cursor_point(cur, green, 2)
print(cur.point_id, cur.ser == green, cur.pos_set)
pt = nuzo.point_t()
pt.x, pt.y = 3, 4
c.set_cursor_pos(cur, pt)
got = c.get_cursor_point(cur)
print(got.x, got.y, cur.pos_set)
c.set_cursor_point(cur, None, 1)
print(cur.ser == red)

# A frame is drawn and flushed.
nuzo.refr_now(disp)
print(len(flushes), flushes[-1])

# Scatter: every series gets x values.
c.set_type(nuzo.chart.TYPE.SCATTER)
c.set_next_value2(red, 30, 40)
print(c.get_x_array(red)[0], c.get_y_array(red)[0])
print(err(c.set_ext_x_array, red, bytearray(7 * 4)))
c.set_ext_x_array(red, bytearray(8 * 4))
print(red.x_ext_buf_assigned)

# Removed series: cursors on them are cleared; the script's reference
# stays usable and the chart ignores it.
c.remove_series(red)
gc.collect()
print(cur.ser, cur.point_id == nuzo.CHART_POINT_NONE, red.y_len)
c.set_next_value(red, 5)
print(c.get_series_next(None) == green, c.get_series_next(red))
nuzo.refr_now(disp)
c.delete()
gc.collect()
print(green.y_len, len(flushes))
