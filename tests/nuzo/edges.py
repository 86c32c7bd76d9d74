# Call wrappers and the module table at their edges, one table: each row is
# a label, a call and the value it must give (an exception by its type).
import nuzo

nuzo.init()
nuzo.display_create(40, 30)
o = nuzo.obj()
lbl = nuzo.label(o)


def raised(f):
    try:
        f()
    except Exception as e:
        return type(e)
    return None


def private_copy():
    c = o.get_style_bg_color(0)
    c.red = (c.red + 1) & 255
    return o.get_style_bg_color(0).red != c.red


def coords():
    a = nuzo.area_t()
    c = nuzo.obj(nuzo.screen_active())
    c.set_pos(3, 4)
    c.set_size(10, 5)
    c.update_layout()
    c.get_coords(a)
    return (a.x1, a.y1, a.x2, a.y2)


def aliased_display():
    d = nuzo.display_get_default()
    d.dpi = 99
    return nuzo.display_get_default().dpi


def module_store():
    before = nuzo.tick_get
    return raised(lambda: setattr(nuzo, 'foo', 1)), hasattr(nuzo, 'foo'), nuzo.tick_get is before


def hexes():
    a, b = nuzo.color_hex(0xFF0000), nuzo.color_hex(0xFF0000)
    return a is b, (a.red, a.green, a.blue) == (b.red, b.green, b.blue) == (255, 0, 0)


CASES = [
    ('no parameters: task_handler gives an int', lambda: type(nuzo.task_handler()), int),
    ('no parameters: tick_get gives an int', lambda: type(nuzo.tick_get()) is int and nuzo.tick_get() >= 0, True),
    ('one signature, two functions', lambda: (o.set_style_width(7, 0), o.set_style_pad_top(7, 0),
                                              o.get_style_width(0), o.get_style_pad_top(0))[2:], (7, 7)),
    ('a record by value is a new copy each call', hexes, (False, True)),
    ('changing a returned record leaves the toolkit alone', private_copy, True),
    ('a record pointer argument is written through', coords, (3, 4, 12, 8)),
    ('a record pointer result aliases the toolkit', aliased_display, 99),
    ('ALIGN.CENTER', lambda: nuzo.ALIGN.CENTER, 9),
    ('enumerations have no constructor', lambda: raised(nuzo.ALIGN), TypeError),
    ('COORD.MIN', lambda: nuzo.COORD.MIN, -536870911),
    ('SIZE_CONTENT', lambda: nuzo.SIZE_CONTENT, 536872913),
    ('SYMBOL.OK is one character', lambda: (nuzo.SYMBOL.OK, len(nuzo.SYMBOL.OK)), ('\uf00c', 1)),
    ('SYMBOL.OK in UTF-8', lambda: nuzo.SYMBOL.OK.encode(), b'\xef\x80\x8c'),
    ('label.LONG.DOT through the type', lambda: nuzo.label.LONG.DOT, 1),
    ('label.LONG.DOT through an instance', lambda: lbl.LONG.DOT, 1),
    ('timer_t.set_period is a member', lambda: hasattr(nuzo.timer_t, 'set_period'), True),
    ('timer_set_period is no module function', lambda: hasattr(nuzo, 'timer_set_period'), False),
    ('screen_load is a module function', lambda: type(nuzo.screen_load).__name__, 'function'),
    ('screen_load is no member of obj', lambda: hasattr(nuzo.obj, 'screen_load'), False),
    ('_nesting outside callbacks', lambda: nuzo._nesting.value, 0),
    ('strlen', lambda: nuzo.strlen("abc"), 3),
    ('a store into the module is refused', module_store, (AttributeError, False, True)),
    ('functions on a record named after a widget are members of the record too',
     lambda: [m for t, ms in ((nuzo.image_decoder_dsc_t, 'open get_area close post_process'),
                              (nuzo.obj_class_t, 'event_base assign_id create_obj'), (nuzo.image_dsc_t, 'buf_free'))
              for m in ms.split() if not hasattr(t, m)], []),
    ('a store into an enumeration is refused', lambda: raised(lambda: setattr(nuzo.ALIGN, 'CENTER', 1)),
     AttributeError),
]

for label, f, want in CASES:
    try:
        got = f()
    except Exception as e:
        got = type(e)
    print(label + ':', 'ok' if got == want else 'got %r, want %r' % (got, want))
