# The keyboard and the pinyin input method from a script, on SDL's offscreen
# driver: mouse clicks on the keys type into a text area, OK reaches both
# partners, a script's own key map and dictionary survive collections, a
# candidate click puts the character in, and bad maps, modes and
# dictionaries are refused.
import os
import time

os.putenv("SDL_VIDEODRIVER", "offscreen")
here = os.getcwd()
tmp = "/tmp/kelbo_keyboard_%d" % (time.time_ns() % 1000000007)
os.mkdir(tmp)
os.chdir(tmp)
import ffi
import gc
import lcd_bus
import nuzo
import sdl_display
import sdl_pointer
import struct

sdl = ffi.open("libSDL2-2.0.so.0")
push_event = sdl.func("i", "SDL_PushEvent", "p")
window_from_id = sdl.func("p", "SDL_GetWindowFromID", "I")
W, H = 320, 240


def err(f, *args):
    try:
        f(*args)
    except Exception as e:
        return type(e).__name__
    return "ok"


def push(fmt, *fields):
    ev = bytearray(56)
    struct.pack_into(fmt, ev, 0, *fields)
    push_event(ev)


nuzo.init()
bus = lcd_bus.SDLBus(flags=0)
display = sdl_display.SDLDisplay(data_bus=bus, display_width=W, display_height=H,
                                 frame_buffer1=bytearray(W * H * 3))
pointer = sdl_pointer.SDLPointer()
scr = display._disp_drv.get_screen_active()
win = [i for i in range(1, 200) if window_from_id(i)][-1]


def click_at(x, y):
    push("<IIIIBBBBii", 0x401, 0, win, 0, 1, 1, 1, 0, x, y)
    bus.poll_events()
    push("<IIIIBBBBii", 0x402, 0, win, 0, 1, 0, 1, 0, x, y)
    bus.poll_events()


def width(m, i):
    m = nuzo.buttonmatrix.__cast__(m)
    return sum(b for b in (1, 2, 4, 8) if m.has_button_ctrl(i, b)) or 1


def key_pos(m, rows, text):
    """The centre of the key with the text, laid out as the button matrix
    lays its map out: rows of equal height, each row's width shared out by
    the keys' width units (rows gives the keys of each row)."""
    m.update_layout()
    a = nuzo.area_t()
    m.get_content_coords(a)
    w, h = a.x2 - a.x1 + 1, a.y2 - a.y1 + 1
    rg, cg = m.get_style_pad_row(0), m.get_style_pad_column(0)
    hu = h - rg * (len(rows) - 1)
    first = 0
    for r, n in enumerate(rows):
        units = [width(m, first + k) for k in range(n)]
        wu, before = w - cg * (n - 1), 0
        for k in range(n):
            if m.get_button_text(first + k) == text:
                x1, x2 = k * cg + wu * before // sum(units), k * cg + wu * (before + units[k]) // sum(units) - 1
                y1, y2 = r * rg + r * hu // len(rows), r * rg + (r + 1) * hu // len(rows) - 1
                return a.x1 + (x1 + x2) // 2, a.y1 + (y1 + y2) // 2
            before += units[k]
        first += n
    raise KeyError(text)


TEXT_ROWS = (12, 11, 12, 5)
SPECIAL_ROWS = (11, 12, 12, 5)


def tap(m, rows, *keys):
    for k in keys:
        click_at(*key_pos(m, rows, k))


print(nuzo.keyboard.MODE.TEXT_LOWER, nuzo.keyboard.MODE.NUMBER, nuzo.keyboard.MODE.USER_4,
      nuzo.ime_pinyin.PINYIN_MODE.K26, nuzo.ime_pinyin.PINYIN_MODE.K9, nuzo.ime_pinyin.PINYIN_MODE.K9_NUMBER)

# Clicks on the keys type into the linked text area.
ta = nuzo.textarea(scr)
ta.set_size(300, 40)
kb = nuzo.keyboard(scr)
kb.set_textarea(ta)
log = []
for o, name in ((kb, "kb"), (ta, "ta")):
    for code in ("READY", "CANCEL"):
        o.add_event_cb(lambda e, n=name, c=code: log.append(c + ":" + n), getattr(nuzo.EVENT, code), None)
print(kb.get_textarea() is ta, kb.get_mode(), nuzo.buttonmatrix.__cast__(kb).get_popovers())
tap(kb, TEXT_ROWS, "ABC", "H", "abc", "i", " ")
tap(kb, SPECIAL_ROWS, "1#")
tap(kb, SPECIAL_ROWS, "1")
print(repr(ta.get_text()), kb.get_mode())
tap(kb, SPECIAL_ROWS, "\uf00c", "\uf11c")    # OK, then the keyboard key
print(log)

# A script's map, kept by the toolkit through collections; OK and the
# other built-in keys need not be in it.
kb.set_map(kb.MODE.USER_1, ["A", "B", "\n", "Cc", ""], [1, 2, 1])
gc.collect()
junk = [str(i) * 10 for i in range(2000)]
gc.collect()
kb.set_mode(kb.MODE.USER_1)
print(kb.get_button_text(0), kb.get_button_text(1), kb.get_button_text(2), kb.get_button_text(3))
tap(kb, (2, 1), "B", "Cc")
print(repr(ta.get_text()))
# A map without its closing "" still ends; a short control map is refused.
kb.set_map(kb.MODE.USER_2, ["x", "y"], [1, 1])
kb.set_mode(kb.MODE.USER_2)
print(kb.get_button_text(1), kb.get_button_text(2))
print(err(kb.set_map, kb.MODE.USER_3, ["x", "y", "z", ""], [1, 1]),
      err(kb.set_map, 8, ["x", ""], [1]),
      err(kb.set_mode, 9),
      err(kb.set_textarea, kb))
plain = nuzo.buttonmatrix(scr)
plain.set_map(["p", "q", ""])
print(plain.get_popovers(), plain.get_button_text(1),
      err(plain.set_ctrl_map, [1]), err(plain.set_ctrl_map, [1, 2]))
plain.delete()
kb.set_popovers(True)
print(nuzo.buttonmatrix.__cast__(kb).get_popovers())
kb.set_popovers(False)

# The pinyin input method on the keyboard: n, i and a candidate click.
kb.set_mode(kb.MODE.TEXT_LOWER)
ta.set_text("")
ime = nuzo.ime_pinyin(scr)
ime.pinyin_set_keyboard(kb)
cand = ime.pinyin_get_cand_panel()
cand.set_height(40)
cand.align_to(kb, nuzo.ALIGN.OUT_TOP_MID, 0, 0)
print(ime.pinyin_get_kb() is kb, cand.has_flag(nuzo.obj.FLAG.HIDDEN))
tap(kb, TEXT_ROWS, "n", "i")
print(ta.get_text(), cand.has_flag(nuzo.obj.FLAG.HIDDEN), cand.get_button_text(1), cand.get_button_text(2))
tap(cand, (8,), cand.get_button_text(1))
print(ta.get_text(), cand.has_flag(nuzo.obj.FLAG.HIDDEN))

# A script's dictionary, copied with its texts.
builtin = ime.pinyin_get_dict()
ime.pinyin_set_dict([{"py": "ni", "py_mb": "\u4f60\u5462"}, nuzo.pinyin_dict_t({"py": "wo", "py_mb": "\u6211"})])
gc.collect()
junk = [str(i) * 10 for i in range(2000)]
gc.collect()
d = ime.pinyin_get_dict()
print(d.py, d.py_mb)
tap(kb, TEXT_ROWS, "w", "o")
print(cand.get_button_text(1), repr(cand.get_button_text(2)))
tap(cand, (8,), cand.get_button_text(1))
print(ta.get_text())
print(err(ime.pinyin_set_dict, [{"py": "Ni", "py_mb": "\u4f60"}]), err(ime.pinyin_set_dict, [{"py": "ni", "py_mb": "ab"}]),
      err(ime.pinyin_set_dict, "ni"), ime.pinyin_get_dict().py)

# The nine-key mode on the built-in dictionary: 6 then 4 give mi and ni.
ime.pinyin_set_dict(builtin)
ta.set_text("")
ime.pinyin_set_mode(ime.PINYIN_MODE.K9)
print(kb.get_mode(), repr(kb.get_button_text(2)), kb.get_button_text(19) == "\uf054")
tap(kb, (5, 5, 5, 5), "mno", "ghi")
print(ta.get_text(), kb.get_button_text(16), kb.get_button_text(17), repr(kb.get_button_text(18)))
tap(kb, (5, 5, 5, 5), "ni")
tap(cand, (8,), cand.get_button_text(1))
print(ta.get_text())

# Deleted partners are forgotten; deleting the input method takes the
# keyboard and the candidate bar along.
ta.delete()
print(kb.get_textarea())
ime.delete()
print(err(kb.get_mode), err(cand.get_x))
display._disp_drv.delete()
for name in os.listdir("."):
    os.remove(name)
os.chdir(here)
os.rmdir(tmp)
