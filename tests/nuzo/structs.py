# Struct references and struct types: the constructor's forms, field kinds
# (integers that wrap, bit fields, booleans, nested records that alias, C
# strings, integer pointers, fixed arrays, callbacks), element subscripts,
# casts, views, equality, print forms, and the refusal of stores into
# constant data and of pointers the heap does not confirm as objects.
import nuzo
from _err import err


def setitem(o, k, v):
    o[k] = v


# T(), T(n), T(other), T(dict), T(None).
a = nuzo.area_t()
print(a, a.x1, a.y1, a.x2, a.y2, a.__SIZE__)
many = nuzo.area_t(3)
many[2].x1 = 5
alias = many[1]
alias.y1 = 7
print(many[2].x1, many[1].y1, many[1] == alias, many[0] == many[1])
del many[1]
print(alias.y1)
d = nuzo.area_t({'x1': 1, 'y2': 4})
print(d.x1, d.y1, d.x2, d.y2)
copy = nuzo.area_t(d)
copy.x1 = 9
print(d.x1, copy.x1, copy == d, nuzo.area_t.__cast__(d) == d)
for bad in ({'zz': 1}, {1: 2}, nuzo.point_t(), None, 1.5):
    print(err(nuzo.area_t, bad))
print(err(nuzo.area_t, 1, 2), err(lambda: nuzo.area_t(x1=1)))

# Integer fields wrap to their width; conversions refuse what is no int.
a.x2 = 2**32 + 7
a.y2 = -1
print(a.x2, a.y2)
c = nuzo.color_t()
c.red = 300
c.green = True
print(c.red, c.green, c.blue)
for v in (2**70, 'x', 1.5):
    print(err(setattr, a, 'x1', v))
print(err(setattr, a, 'nope', 1), err(delattr, a, 'x1'))

# Bit fields: only their own bits change, and they read unsigned.
cls = nuzo.obj_class_t()
cls.instance_size = 0xFFFF
cls.editable = 5
cls.group_def = 2
print(cls.editable, cls.group_def, cls.instance_size, cls.theme_inheritable)
cls.editable = -1
print(cls.editable, cls.group_def, cls.instance_size)
hdr = nuzo.image_header_t()
hdr.w = 70000
print(hdr.w, hdr.h, hdr.magic)

# Nested records alias the outer record; a dict copies into them; a boolean
# field takes any value's truth.
data = nuzo.indev_data_t()
data.point.x = 5
print(data.point.x, data.point, data.point == data.point)
data.point = {'x': 1, 'y': 2}
print(data.point.x, data.point.y)
p = nuzo.point_t()
p.x = 11
data.point = p
p.x = 12
print(data.point.x)
print(err(setattr, data, 'point', None), err(setattr, data, 'point', a))
data.continue_reading = []
print(data.continue_reading)
data.continue_reading = "yes"
print(data.continue_reading)

# C strings, integer pointers (C_Array) and fixed arrays.
cls.name = "mine"
print(cls.name)
buf = bytearray(b"\xff\x01\x02\x03")
db = nuzo.draw_buf_t()
db.data = buf
arr = db.data
print(arr, arr[0], arr[1])
arr[1] = 300
arr[2] = -1
print(buf, err(setitem, arr, 0, True), err(setitem, arr, 0, 1.0), err(lambda: arr['x']))
del arr[0]
print(buf)
db.data = [1, 2, 3]
print(db.data[0], db.data[2])
disp_rec = nuzo.display_t()
print(len(disp_rec.inv_areas), disp_rec.inv_areas[0], len(disp_rec.inv_area_joined), disp_rec.inv_area_joined[:3])
disp_rec.inv_area_joined = [1, 2, 3]
print(disp_rec.inv_area_joined[:4])
first = disp_rec.inv_areas[0]
first.x1 = 3
print(disp_rec.inv_areas[0].x1)

# Casts and views.
raw = bytearray(8)
pt = nuzo.point_t.__cast__(raw)
pt.x = 0x01020304
pt.y = -2
print(raw, nuzo.point_t.__cast__(None), pt.__cast__(raw) == pt)
view = a.__dereference__()
print(len(view), a.__dereference__(0), a.__dereference__(4) is not None)
view[0] = 42
print(a.x1)
other = nuzo.point_t()
other.__cast_instance__(raw)
print(other.x, other == pt)

# A void * field set from a dict gives back a Blob whose __cast__() is the
# dict; a foreign pointer is refused.
tm = nuzo.timer_t()
box = {'k': 1}
tm.user_data = box
print(tm.user_data, tm.user_data.__cast__() is box, tm.user_data.__dereference__())
tm.user_data = raw
print(err(tm.user_data.__cast__))
tm.user_data = box
print(err(tm.user_data.__cast__, 5))
print(err(tm.user_data.__cast__, nuzo.area_t))

# Callback fields: a callable lands in the record's callbacks dict and reads
# back as itself; a record whose user_data holds a foreign pointer refuses.
def on_timer(t):
    pass


t2 = nuzo.timer_t()
t2.timer_cb = on_timer
print(t2.timer_cb is on_timer, sorted(t2.user_data.__cast__()))
t2.timer_cb = None
print(t2.timer_cb)
t3 = nuzo.timer_t()
t3.user_data = raw
print(err(setattr, t3, 'timer_cb', on_timer))

# Constant data: the class records refuse stores and writable views; a copy
# is writable.
print(nuzo.label_class, nuzo.label_class.name, nuzo.obj_class.width_def)
print(err(setattr, nuzo.label_class, 'width_def', 3))
print(err(nuzo.label_class.__dereference__))
print(err(nuzo.label_class.__cast_instance__, raw))
mine = nuzo.obj_class_t(nuzo.label_class)
print(err(setitem, nuzo.label_class, 0, mine), err(lambda: nuzo.label_class.__dereference__(8)))
mine.width_def = 3
print(mine.width_def, mine.name, mine.base_class == nuzo.obj_class)
print(nuzo._nesting, nuzo._nesting.value, err(setattr, nuzo._nesting, 'value', 3))

# C_Pointer views one pointer-sized slot four ways.
cp = nuzo.C_Pointer()
cp.int_val = -1
print(cp, cp.int_val, cp.uint_val, cp.ptr_val)
cp.str_val = "text"
print(cp.str_val)
