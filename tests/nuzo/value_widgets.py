# Widgets that show and pick values, driven from Python: a pointer whose
# read callback is Python code moves a slider, a roller, a button matrix and
# a table; VALUE_CHANGED reaches Python callbacks; INT subjects follow the
# widgets and move them; arrays and buffers a script passes are checked
# against their lengths, and control-byte image sources are refused.
import gc
import nuzo
from _pointer import ScriptedPointer


def err(f, *args):
    try:
        return f(*args)
    except Exception as e:
        return type(e).__name__


nuzo.init()
disp = nuzo.display_create(240, 160)
scr = nuzo.screen_active()

# The pointer reads what the script last set.
ptr = ScriptedPointer(disp)
step = ptr.step
click = ptr.click


def centre(o):
    o.update_layout()
    return o.get_x() + o.get_width() // 2, o.get_y() + o.get_height() // 2


# Slider: a drag sets the bound subject once per VALUE_CHANGED; the subject
# moves the slider back.
s = nuzo.slider(scr)
s.set_size(200, 10)
s.set_pos(20, 20)
level = nuzo.subject_t()
level.init_int(0)
s.bind_value(level)
s.update_layout()
s.add_event_cb(lambda e: print("slider", s.get_value(), level.get_int()), nuzo.EVENT.VALUE_CHANGED, None)
step(60, 25, True)
step(100, 25, True)
step(170, 25, True)
step(170, 25, False)
level.set_int(12)
print("subject", s.get_value(), level.get_int())
level.remove_all_obj(s)
level.set_int(90)
step(40, 25, True)
step(30, 25, True)
step(30, 25, False)
print("unbound", s.get_value(), level.get_int())
s.delete()

# Roller: a click on the row below the band selects the next option.
r = nuzo.roller(scr)
r.set_options("zero\none\ntwo\nthree", nuzo.roller.MODE.NORMAL)
r.set_pos(20, 10)
pick = nuzo.subject_t()
pick.init_int(0)
r.bind_value(pick)
r.add_event_cb(lambda e: print("roller", r.get_selected(), pick.get_int()), nuzo.EVENT.VALUE_CHANGED, None)
x, y = centre(r)
row = 16 + r.get_style_text_line_space(0)    # the font's 16-px line and the line space
click(x, y + row)
pick.set_int(3)
buf = bytearray(8)
r.get_selected_str(buf, len(buf))
print("subject", r.get_selected(), bytes(buf).rstrip(b"\0"))
r.get_selected_str(buf, 3)
print(bytes(buf[:3]), err(r.get_selected_str, buf, 9), err(r.get_selected_str, bytearray(2), 3))
r.delete()

# Button matrix: a map without its closing "" still ends; the control map
# must hold a value for every button.
m = nuzo.buttonmatrix(scr)
m.set_size(200, 100)
m.set_pos(20, 20)
m.set_map(["A", "B", "\n", "C"])
m.add_event_cb(lambda e: print("matrix", m.get_selected_button(), m.get_button_text(m.get_selected_button())),
               nuzo.EVENT.VALUE_CHANGED, None)
m.update_layout()
click(m.get_x() + 150, m.get_y() + 25)
click(m.get_x() + 100, m.get_y() + 75)
print(err(m.set_ctrl_map, [0, 0]), err(m.set_ctrl_map, bytearray(8)))
m.set_ctrl_map([0, nuzo.buttonmatrix.CTRL.DISABLED, 2])
print(m.has_button_ctrl(1, nuzo.buttonmatrix.CTRL.DISABLED), m.has_button_ctrl(2, 2))
click(m.get_x() + 150, m.get_y() + 25)    # disabled: nothing
# The map keeps its texts alive, also when the script's list is gone.
m.set_map(["k%d" % i for i in range(3)])
gc.collect()
junk = ["x" * 20 for _ in range(200)]
print([m.get_button_text(i) for i in range(4)])
m.delete()

# Table: a click makes a cell active until the release; the selected cell
# is read through out-parameters of one u32 each.
t = nuzo.table(scr)
t.set_pos(0, 0)
t.set_cell_value(1, 1, "b")
print(t.get_row_count(), t.get_column_count(), t.get_cell_value(1, 1), repr(t.get_cell_value(5, 5)))
rc, cc = bytearray(4), bytearray(4)


def table_changed(e):
    t.get_selected_cell(rc, cc)
    print("table", int.from_bytes(rc, "little"), int.from_bytes(cc, "little"))


t.add_event_cb(table_changed, nuzo.EVENT.VALUE_CHANGED, None)
t.update_layout()
click(t.get_x() + 130 + 20, t.get_y() + t.get_height() - 10)
print(err(t.get_selected_cell, bytearray(2), cc), err(t.get_selected_cell, rc, []))
t.get_selected_cell(None, cc)
print(int.from_bytes(cc, "little"))
mine = {"mine": 1}
t.set_cell_user_data(0, 0, mine)
print(t.get_cell_user_data(0, 0) is not None, t.get_cell_user_data(3, 3))
print(err(t.set_cell_value, 0xFFFFFFFF, 0, "x"), t.get_row_count())
t.delete()

# Line points: the count stays within the points given.
ln = nuzo.line(scr)
pts = [{"x": 0, "y": 0}, {"x": 10, "y": 5}]
ln.set_points(pts, 2)
ln.update_layout()
print(ln.get_width(), ln.get_height(), err(ln.set_points, pts, 3))
ln.delete()

# Drop-down: a click on an option of the open list sets the subject; image
# sources and buffer sizes are checked.
d = nuzo.dropdown(scr)
d.set_options("red\ngreen\nblue")
d.set_pos(20, 10)
colour = nuzo.subject_t()
colour.init_int(0)
d.bind_value(colour)
d.add_event_cb(lambda e: print("dropdown", d.get_selected(), colour.get_int()), nuzo.EVENT.VALUE_CHANGED, None)
colour.set_int(2)
buf = bytearray(8)
d.get_selected_str(buf, 8)
print("subject", d.get_selected(), bytes(buf).rstrip(b"\0"), err(d.get_selected_str, buf, 20))
d.open()
lst = d.get_list()
lst.update_layout()
click(lst.get_x() + 10, lst.get_y() + lst.get_height() // 2)
print(err(d.set_symbol, "\x01abc"), err(d.set_symbol, b"\x00"))
d.set_symbol("v")
d.delete()

ib = nuzo.imagebutton(scr)
print(err(ib.set_src, nuzo.imagebutton.STATE.RELEASED, None, "\x02mid", None),
      err(ib.set_src, nuzo.imagebutton.STATE.RELEASED, b"\x1f", None, None),
      err(ib.set_src, nuzo.imagebutton.STATE.RELEASED, None, None, bytearray(b"\x00\x01")))
print(err(ib.set_src, nuzo.imagebutton.STATE.RELEASED, None, "A:mid.png", None))
