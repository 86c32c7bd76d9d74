# Widget wrappers and widget types: one wrapper per toolkit object, the
# constructor's argument checks, casts, equality, print forms, the delete
# hook through every wrapper, member lookup through the base type, Python
# subclasses, and the script's user data kept apart from the wrapper.
import nuzo
from _err import err


nuzo.init()
disp = nuzo.display_create(64, 48)
scr = nuzo.screen_active()
print(scr, disp.act_scr is scr, nuzo.screen_active() is scr)

# The same wrapper comes back for the same object.
b = nuzo.obj(scr)
lab = nuzo.label(b)
print(lab, lab.get_parent() == b, lab.get_parent() is b, b.get_child(0) is lab, scr.get_child(0) is b)
top = nuzo.label()
print(top, top.get_parent(), top.get_screen() is top)

# Construction takes one positional parent.
print(err(nuzo.label, scr, 1), err(nuzo.label, parent=scr))

# Members: read through the instance they bind it; through the type the
# first argument is checked; enumerations are members too.
lab.set_text("hello")
print(lab.get_text(), nuzo.label.get_text(lab))
print(err(nuzo.label.set_text, b, "x"))
lab.set_text(None)    # None re-applies the label's own text
print(repr(lab.get_text()))
print(nuzo.obj.FLAG.CLICKABLE, lab.FLAG.HIDDEN, b.get_width() >= 0)
print(err(setattr, lab, 'set_text', 5), err(setattr, lab, 'foo', 5))

# Arguments: None and values that are no widget pass a null object; the
# argument count and keywords are checked first.
lab.align_to(None, nuzo.ALIGN.CENTER, 0, 0)
lab.align_to(5, nuzo.ALIGN.CENTER, 0, 0)
print(err(nuzo.obj.set_x, b, 10, 3), err(lambda: b.set_x(x=10)))
print(err(b.set_x, 2**70), err(b.set_x, 1.5))

# Casts make new wrappers over the same object; wrappers of different types
# never compare equal.
o = nuzo.obj.__cast__(lab)
c = nuzo.label.__cast__(o)
print(c, c == o, c.get_parent() is b, scr.get_child(0) is b)
tm = nuzo.timer_t()
tm.user_data = lab
print(tm.user_data, nuzo.label.__cast__(tm.user_data) == lab, nuzo.obj.__cast__(None))

# The script's user data stays apart from the wrapper.
print(b.get_user_data())
mine = {"mine": 1}
b.set_user_data(mine)
print(b.get_user_data() is mine, scr.get_child(0) is b)
b.set_user_data(5)
print(b.get_user_data(), scr.get_child(0) is b)

# A Python subclass passes as its widget.
class Fancy(nuzo.label):
    def shout(self):
        self.set_text(self.get_text().upper() if self.get_text() else "!")


f = Fancy(scr)
f.set_text("quiet")
f.shout()
print(f.get_text(), f.get_parent() is scr, err(nuzo.label.set_text, f, "x"))

# Text arguments: a str (interned or not) and bytes pass their own bytes, a
# bytearray its buffer; other values are refused.
t = nuzo.label(scr)
long_text = "".join(["not", " an ", "interned", " text"])
for v in ("ab", long_text, b"by" + b"tes", bytearray(b"buf\0"), 5, 1.5):
    print(err(t.set_text, v), repr(t.get_text()))

# Record arguments: a reference of the record's type, a dict (a new record
# filled from it) and an instance of a Python subclass pass their data; other
# values are refused.
class Wide(nuzo.area_t):
    pass


wide = Wide({'x1': 2, 'x2': 30})
for v in (nuzo.area_t({'x1': 1, 'x2': 10}), {'x1': 0, 'x2': 4, 'y2': 2}, wide, nuzo.point_t(), 5, "x"):
    dst = nuzo.area_t()
    print(err(dst.copy, v), dst.x2, dst.y2)
print(wide.get_width(), err(nuzo.area_t.get_width, wide))

# Deleting an object clears every wrapper over it and over its children.
b.delete()
for w in (b, lab, c):
    print(w, err(w.set_x, 1), w == w)
print(err(nuzo.label.__cast__, b))
top.delete()
print(err(top.get_text), err(top.get_parent))
