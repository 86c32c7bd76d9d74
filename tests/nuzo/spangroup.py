# slow
# Span groups from scripts: the type and its enumerations, spans as struct
# references with their own texts and styles, lookup from either end,
# deletion, the measures the line builder gives, the size modes and a frame
# drawn with an ellipsis.
import gc
import nuzo


nuzo.init()
disp = nuzo.display_create(160, 120)
disp.set_color_format(nuzo.COLOR_FORMAT.RGB888)
frame = bytearray(160 * 120 * 3)
disp.set_buffers(frame, None, len(frame), nuzo.DISPLAY_RENDER_MODE.DIRECT)
disp.set_flush_cb(lambda d, area, px: d.flush_ready())
scr = nuzo.screen_active()
g = nuzo.spangroup(scr)
print(g, g.get_mode() == nuzo.SPAN_MODE.EXPAND, g.get_overflow() == nuzo.SPAN_OVERFLOW.CLIP, g.get_max_lines())
print(nuzo.SPAN_MODE.FIXED, nuzo.SPAN_MODE.EXPAND, nuzo.SPAN_MODE.BREAK,
      nuzo.SPAN_OVERFLOW.CLIP, nuzo.SPAN_OVERFLOW.ELLIPSIS, nuzo.span_t.__SIZE__)

# Spans: copied texts (also from the span's own text) or borrowed ones.
a = g.new_span()
print(type(a).__name__, repr(a.txt), a.static_flag, a.spangroup == g)
a.set_text("hello world")
a.set_text(a.txt)
print(a.txt, a.static_flag)
b = g.new_span()


def borrow(span):
    span.set_text_static("static %d" % 5)    # a text made at run time stays valid


borrow(b)
for _ in range(3):
    gc.collect()
    junk = ["zz%d" % (i + 10) for i in range(20000)]
del junk
print(b.txt, b.static_flag)
c = g.new_span()
c.set_text(" end")
c.style.set_text_letter_space(2)
print(g.get_span_count(), g.get_child(0).txt, g.get_child(-1).txt, g.get_child(-3).txt, g.get_child(3), g.get_child(-4))

# Measures: one line in EXPAND mode; lines for a width; a line limit.
g.set_style_pad_all(0, 0)
g.update_layout()
w = g.get_expand_width(0)
print(w > 0, g.get_width() == w, g.get_height() == g.get_max_line_height(), g.get_expand_width(10))
one = g.get_expand_height(1000)
print(one == g.get_max_line_height(), g.get_expand_height(40) > 2 * one, g.get_expand_height(0))
g.set_mode(nuzo.SPAN_MODE.BREAK)
g.set_max_lines(2)
g.update_layout()
print(g.get_width(), g.get_expand_height(40) == 2 * one, g.get_max_lines())
g.set_mode(7)
print(g.get_mode() == nuzo.SPAN_MODE.BREAK)

# Deleting: a span of another group is left alone.
other = nuzo.spangroup(scr)
x = other.new_span()
g.delete_span(x)
g.delete_span(b)
print(g.get_span_count(), other.get_span_count(), g.get_child(1).txt)

# A fixed box of two lines ending with "...", drawn.
g.set_mode(nuzo.SPAN_MODE.FIXED)
g.set_size(60, 2 * one)
g.set_overflow(nuzo.SPAN_OVERFLOW.ELLIPSIS)
g.set_align(nuzo.TEXT_ALIGN.CENTER)
g.set_indent(nuzo.pct(10))
print(g.get_overflow() == nuzo.SPAN_OVERFLOW.ELLIPSIS, g.get_align() == nuzo.TEXT_ALIGN.CENTER, g.get_indent() == nuzo.pct(10))
before = bytes(frame)
nuzo.refr_now(disp)
print("drawn:", frame != before)
print(nuzo.span_is_break_char(ord(",")), nuzo.span_is_break_char(ord("a")))
other.delete()
g.delete()
# A span reference kept past its group's deletion reaches a detached span.
a.set_text("still safe")
print(a.txt, a.spangroup)
