# The nuzo module: enumeration types and their values, integer constants,
# where functions are placed (module, widget or struct type), the fixed
# module table, print forms, and the functions that take a raw address and a
# count refusing a count beyond the buffer they were given.
import nuzo
from _err import err


print(nuzo.ALIGN.CENTER, nuzo.ALIGN.OUT_RIGHT_BOTTOM, err(nuzo.ALIGN), err(lambda: nuzo.ALIGN.NOWHERE))
print(nuzo.COORD.MIN, nuzo.COORD.MAX, nuzo.SIZE_CONTENT, nuzo.GRID_CONTENT, nuzo.RADIUS_CIRCLE)
print(nuzo.ANIM_REPEAT_INFINITE, nuzo.ANIM_PLAYTIME_INFINITE, nuzo.IMAGE_HEADER_MAGIC, nuzo.STRIDE_AUTO)
print(nuzo.EVENT.CLICKED, nuzo.EVENT.DELETE, nuzo.EVENT.VSYNC, nuzo.EVENT.PREPROCESS, nuzo.STATE.PRESSED)
print(nuzo.DISPLAY_RENDER_MODE.FULL, nuzo.INDEV_TYPE.POINTER, nuzo.COLOR_FORMAT.RGB565, nuzo.OPA.COVER)
print(nuzo.obj.FLAG.CLICKABLE, nuzo.obj.TREE_WALK.END, nuzo.obj.CLASS_EDITABLE.FALSE)

# Placement: struct members, not module functions; module functions that
# take an object are not members of obj.
print(hasattr(nuzo.timer_t, 'set_period'), hasattr(nuzo, 'timer_set_period'))
print(hasattr(nuzo, 'screen_load'), hasattr(nuzo.obj, 'screen_load'), hasattr(nuzo.area_t, 'get_width'))
print(hasattr(nuzo.obj, 'create'), hasattr(nuzo, 'obj_create'), hasattr(nuzo, 'label_create'))
print(type(nuzo.screen_load).__name__, type(nuzo.tick_get) is type(nuzo.screen_load))

# The table is fixed.
print(err(setattr, nuzo, 'foo', 1), hasattr(nuzo, 'foo'), err(setattr, nuzo, 'tick_get', 1))
print(err(setattr, nuzo.area_t, 'x1', 1), err(setattr, nuzo.ALIGN, 'CENTER', 1), nuzo.ALIGN.CENTER)

# Print forms.
nuzo.init()
nuzo.display_create(16, 16)
db = nuzo.draw_buf_t()
db.data = bytearray(4)
print(nuzo.area_t(), nuzo.C_Pointer(), nuzo._nesting, db.data, db.unaligned_data, nuzo.obj(), nuzo.label())
print(nuzo.strlen("abc"), nuzo.tick_get() >= 0)
a = nuzo.area_t({'x1': 1, 'x2': 10})
print(a.get_width(), nuzo.area_t.get_width(a), err(nuzo.area_t.get_width, nuzo.point_t()))

# A raw address and a count: the count must fit in the buffer.
px = bytearray(b"\x01\x02\x03\x04\x05\x06\x07\x08")
nuzo.draw_sw_rgb565_swap(px, 4)
print(px)
print(err(nuzo.draw_sw_rgb565_swap, px, 5), err(nuzo.draw_sw_rgb565_swap, px, -1))
print(err(nuzo.draw_sw_rgb565_swap, [1, 2], 1))
print(px)
print(err(nuzo.radial_gradient, bytearray(63), 2, nuzo.grad_dsc_t()))
print(err(nuzo.rgb565_dither, bytearray(11), 2, 2, nuzo.COLOR_FORMAT.RGB888))
print(err(nuzo.draw_buf_t().init, 2, 2, nuzo.COLOR_FORMAT.L8, 2, bytearray(3), 4))
print(err(nuzo.draw_sw_rotate, bytearray(4), bytearray(3), 2, 2, 2, 2, nuzo.DISPLAY_ROTATION._90, nuzo.COLOR_FORMAT.L8))
print(err(nuzo.draw_sw_mask_apply, None, bytearray(4), 0, 0, 5))

# Generated wrappers: a record returned by value is a private copy; a record
# pointer result aliases the toolkit's memory; records by value take a
# reference or a dict, never None.
o = nuzo.obj()
o.set_style_bg_color(nuzo.color_hex(0xFF0000), 0)
col = o.get_style_bg_color(0)
print(col, col.red, col.green, nuzo.color_hex(0xFF0000) == nuzo.color_hex(0xFF0000))
col.red = 1
print(o.get_style_bg_color(0).red)
o.set_style_bg_color({'red': 1, 'green': 2, 'blue': 3}, 0)
print(o.get_style_bg_color(0).blue, err(o.set_style_bg_color, None, 0))
o.set_style_width(50, 0)
o.set_style_pad_top(3, 0)
o.set_style_opa(-1, 0)
print(o.get_style_width(0), o.get_style_pad_top(0), o.get_style_opa(0))
d1 = nuzo.display_get_default()
d2 = nuzo.display_get_default()
print(d1 == d2, d1.hor_res, d1.act_scr is nuzo.screen_active())
d1.dpi = 200
print(d2.dpi)

# Image sources: a text starting below 0x20 is refused; None clears.
print(err(o.set_style_bg_image_src, "\x01abc", 0), err(o.set_style_bg_image_src, bytearray(b"\x00"), 0))
o.set_style_bg_image_src(None, 0)

# A run of records from a list of dicts or references: the line keeps the
# block, which stays alive while the toolkit points to it.
import gc
ln = nuzo.line()
ln.set_points([{'x': 0, 'y': 0}, nuzo.point_t({'x': 10, 'y': 5})], 2)
gc.collect()
print(ln.get_self_width(), ln.get_self_height(), err(ln.set_points, [None], 1), err(ln.set_points, 5, 1))
