# Casting a widget to another widget type: only to a class the object's own
# class derives from, and a raw pointer only when it is a live object.
import nuzo

nuzo.init()
nuzo.display_create(32, 32)
scr = nuzo.screen_active()
lbl = nuzo.label(scr)
kb = nuzo.keyboard(scr)
sl = nuzo.slider(scr)


def err(f, *a):
    try:
        f(*a)
    except Exception as e:
        return type(e).__name__ + ': ' + str(e)
    return None


# A label read as another widget's record: every one refused before a member
# can touch it.
for t, member, args in [('canvas', 'fill_bg', (nuzo.color_hex(0), 255)), ('chart', 'set_point_count', (5,)),
                        ('table', 'set_cell_value', (3, 3, "x")), ('roller', 'get_selected', ()),
                        ('dropdown', 'get_option_count', ()), ('spangroup', 'get_span_count', ()),
                        ('keyboard', 'get_mode', ()), ('scale', 'set_range', (0, 10)),
                        ('menu', 'get_cur_main_page', ()), ('image', 'get_src', ()),
                        ('slider', 'get_value', ())]:
    print(t, err(lambda: getattr(getattr(nuzo, t).__cast__(lbl), member)(*args)))
print(lbl.get_text())

# To the object's own class, a base of it, or obj.
c = nuzo.buttonmatrix.__cast__(kb)
print(c, c.get_button_text(0) == kb.get_button_text(0), nuzo.bar.__cast__(sl).get_value() == sl.get_value())
o = nuzo.obj.__cast__(lbl)
print(o, o.get_x() == lbl.get_x(), nuzo.label.__cast__(o).get_text() == lbl.get_text())
print(err(nuzo.slider.__cast__, nuzo.bar(scr)), err(nuzo.label.__cast__, scr))

# The script's user data stays where it was; None casts to None.
lbl.set_user_data("mine")
print(nuzo.obj.__cast__(lbl).get_user_data(), lbl.get_user_data(), nuzo.label.__cast__(None))

# A raw pointer: a reference over the object's memory is accepted; heap memory
# that is no object (even one starting with a class record's address) and a
# deleted object's memory are refused.
ref = nuzo.area_t.__cast__(lbl)
back = nuzo.label.__cast__(ref)
print(back == lbl, back.get_text())
cp = nuzo.C_Pointer()
cp.ptr_val = nuzo.label_class
fake = nuzo.malloc(512)
nuzo.memset(fake, 0, 512)
nuzo.memcpy(fake, cp, 8)
print(err(nuzo.label.__cast__, fake), err(nuzo.obj.__cast__, nuzo.malloc(8)))
print(err(nuzo.label.__cast__, nuzo.display_get_default()))
lbl.delete()
print(err(back.get_text), err(nuzo.label.__cast__, ref), err(nuzo.label.__cast__, lbl))
