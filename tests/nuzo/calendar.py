# slow
# The calendar from a script on SDL's offscreen driver: the types and the
# date record, day names from a list of texts (a short list refused, texts
# made at run time kept alive), highlighted dates with their count checked
# against the list, the headers moving the shown month, and a mouse click on
# a day read back as the pressed date in the calendar's callback.
import os
import time

os.putenv("SDL_VIDEODRIVER", "offscreen")
here = os.getcwd()
tmp = "/tmp/kelbo_calendar_%d" % (time.time_ns() % 1000000007)
os.mkdir(tmp)
os.chdir(tmp)
import ffi
import gc
import lcd_bus
import nuzo
import sdl_display
import sdl_pointer
import struct


def err(f, *args):
    try:
        return f(*args)
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)


sdl = ffi.open("libSDL2-2.0.so.0")
push_event = sdl.func("i", "SDL_PushEvent", "p")
window_from_id = sdl.func("p", "SDL_GetWindowFromID", "I")
W, H = 240, 240

nuzo.init()
bus = lcd_bus.SDLBus(flags=0)
display = sdl_display.SDLDisplay(data_bus=bus, display_width=W, display_height=H,
                                 frame_buffer1=bytearray(W * H * 3))
pointer = sdl_pointer.SDLPointer()
scr = display._disp_drv.get_screen_active()

cal = nuzo.calendar(scr)
cal.set_size(W, H)
arrows = nuzo.calendar_header_arrow(cal)
print(cal, arrows, nuzo.calendar_date_t.__SIZE__)
d = cal.get_showed_date()
print(type(d).__name__, d.year, d.month, d.day, cal.get_today_date().day)

# Day names: a list of texts; fewer than seven is refused.
cal.set_day_names(["S", "M", "T", "W", "T", "F", "S"])
m = cal.get_btnmatrix()
print(m.get_button_text(1), err(cal.set_day_names, ["S", "M"]), err(cal.set_day_names, ["S"] * 6 + [5]))

# Texts made at run time outlive the list they came in, through
# collections and new allocations.
def run_time_names():
    cal.set_day_names(["day%d" % i for i in range(7)])


run_time_names()
for _ in range(3):
    gc.collect()
    junk = ["zz%d" % (i + 10) for i in range(20000)]
del junk
print(m.get_button_text(0), m.get_button_text(6))


# Highlighted dates: records or dicts; the count may not pass the list.
dates = [nuzo.calendar_date_t({"year": 2024, "month": 1, "day": 9}), {"year": 2024, "month": 1, "day": 20},
         {"year": 2024, "month": 2, "day": 3}]
cal.set_highlighted_dates(dates, 3)
print(cal.get_highlighted_dates_num(), cal.get_highlighted_dates().day,
      [i for i in range(49) if m.has_button_ctrl(i, nuzo.buttonmatrix.CTRL.CUSTOM_2)])
print(err(cal.set_highlighted_dates, dates, 4), cal.get_highlighted_dates_num())

# The arrow header steps across the year.
prev = arrows.get_child(0)
label = nuzo.label.__cast__(arrows.get_child(1))
prev.send_event(nuzo.EVENT.CLICKED, None)
print(label.get_text(), cal.get_showed_date().month)

# The drop-down header: 1990 is option 35 of the default year list.
drops = nuzo.calendar_header_dropdown(cal)
cal.set_showed_date(1990, 5)
years, months = nuzo.dropdown.__cast__(drops.get_child(0)), nuzo.dropdown.__cast__(drops.get_child(1))
print(years.get_selected(), months.get_selected(), cal.get_child(0) == drops)
months.set_selected(11)
months.send_event(nuzo.EVENT.VALUE_CHANGED, None)
print(label.get_text())
drops.header_dropdown_set_year_list("1992\n1991\n1990\n1989")
print(years.get_option_count(), years.get_selected())
cal.set_showed_date(2024, 1)

# A click on the 15th (cell 15): the calendar's callback reads the date.
got = []


def changed(e):
    date = nuzo.calendar_date_t()
    res = cal.get_pressed_date(date)
    got.append((res == nuzo.RESULT.OK, date.year, date.month, date.day))


cal.add_event_cb(changed, nuzo.EVENT.VALUE_CHANGED, None)
nuzo.refr_now(display._disp_drv)
a = nuzo.area_t()
m.get_coords(a)
win = [i for i in range(1, 200) if window_from_id(i)][-1]
bw, bh = (a.x2 - a.x1 + 1) // 7, (a.y2 - a.y1 + 1) // 7
x, y = a.x1 + bw * 1 + bw // 2, a.y1 + bh * 3 + bh // 2
ev = bytearray(56)
struct.pack_into("<IIIIBBBBii", ev, 0, 0x401, 0, win, 0, 1, 1, 1, 0, x, y)
push_event(ev)
struct.pack_into("<IIIIBBBBii", ev, 0, 0x402, 0, win, 0, 1, 0, 1, 0, x, y)
push_event(ev)
bus.poll_events()
print(got)

push_event(struct.pack("<II", 0x100, 0) + bytes(48))
bus.poll_events()
for name in os.listdir("."):
    os.remove(name)
os.chdir(here)
os.rmdir(tmp)
