# The SDL display and pointer drivers over the real bus on SDL's offscreen
# driver: the frame handed to the bus equals the same screen rendered on a
# memory display; mouse events pushed into SDL's queue press the button, tick
# the check box and move the switch; a resize reallocates the buffers and a
# quit deletes the display.
import os
import time

os.putenv("SDL_VIDEODRIVER", "offscreen")
# The pointer keeps its calibration store in the current directory.
here = os.getcwd()
tmp = "/tmp/kelbo_sdl_gui_%d" % (time.time_ns() % 1000000007)
os.mkdir(tmp)
os.chdir(tmp)
import ffi
import lcd_bus
import nuzo
import sdl_display
import sdl_pointer
import struct

sdl = ffi.open("libSDL2-2.0.so.0")
push_event = sdl.func("i", "SDL_PushEvent", "p")
window_from_id = sdl.func("p", "SDL_GetWindowFromID", "I")
W, H = 160, 120
SIZE = W * H * 3


def push(fmt, *fields):
    ev = bytearray(56)
    struct.pack_into(fmt, ev, 0, *fields)
    push_event(ev)


log = []


def build(scr):
    scr.set_flex_flow(nuzo.FLEX_FLOW.COLUMN)
    label = nuzo.label(scr)
    label.set_text("Kelbo")
    button = nuzo.button(scr)
    nuzo.label(button).set_text("OK")
    check = nuzo.checkbox(scr)
    check.set_text("Yes")
    switch = nuzo.switch(scr)
    return button, check, switch


nuzo.init()
bus = lcd_bus.SDLBus(flags=0)
display = sdl_display.SDLDisplay(data_bus=bus, display_width=W, display_height=H,
                                 frame_buffer1=bytearray(SIZE))
pointer = sdl_pointer.SDLPointer()
print("single buffered:", not display._disp_drv.is_double_buffered())
frames = []


def capture(disp, area, color_p):
    display._flush_cb(disp, area, color_p)
    frames.append(bytes(color_p.__dereference__(SIZE)))


display._disp_drv.set_flush_cb(capture)
button, check, switch = build(display._disp_drv.get_screen_active())
for code in ("PRESSED", "RELEASED", "CLICKED"):
    button.add_event_cb(lambda e, code=code: log.append(code), getattr(nuzo.EVENT, code), None)
nuzo.refr_now(display._disp_drv)

# The same screen on a memory display.
mem = nuzo.display_create(W, H)
mem.set_color_format(nuzo.COLOR_FORMAT.RGB888)
mem_buf = bytearray(SIZE)
mem.set_buffers(mem_buf, None, SIZE, nuzo.DISPLAY_RENDER_MODE.DIRECT)
mem.set_flush_cb(lambda disp, area, px: disp.flush_ready())
build(mem.get_screen_active())
nuzo.refr_now(mem)
print("frame equals the memory display:", len(frames) > 0 and frames[-1] == bytes(mem_buf))

# A change of one label flushes only its area; the window still gets the
# whole frame, equal to the memory display's after the same change.
frames.clear()
for scr in (display._disp_drv.get_screen_active(), mem.get_screen_active()):
    scr.get_child(0).set_text("Kelbo 2")
nuzo.refr_now(display._disp_drv)
nuzo.refr_now(mem)
print("partial redraw shown whole:", len(frames) > 0 and frames[-1] == bytes(mem_buf))
mem.delete()
display._disp_drv.set_default()

# Mouse events on the window: a click on the button, then on the check box
# and the switch.
win = [i for i in range(1, 200) if window_from_id(i)][-1]


def click(obj):
    x = obj.get_x() + obj.get_width() // 2
    y = obj.get_y() + obj.get_height() // 2
    push("<IIIIBBBBii", 0x401, 0, win, 0, 1, 1, 1, 0, x, y)
    push("<IIIIBBBBii", 0x402, 0, win, 0, 1, 0, 1, 0, x, y)
    bus.poll_events()


click(button)
print("button:", log)
click(check)
print("check box checked:", check.has_state(nuzo.STATE.CHECKED))
click(switch)
knob0 = switch.has_state(nuzo.STATE.CHECKED)
nuzo.tick_inc(20)
nuzo.timer_handler()
frames.clear()
nuzo.tick_inc(400)
nuzo.timer_handler()
nuzo.refr_now(display._disp_drv)
print("switch on:", knob0, "redrawn:", len(frames) > 0)

# A resize event of the window reallocates both buffers at the new size.
push("<IIIBBBBii", 0x200, 0, win, 5, 0, 0, 0, 200, 150)
bus.poll_events()
print("resized:", display._disp_drv.get_horizontal_resolution(), display._disp_drv.get_vertical_resolution(),
      len(display._frame_buffer1), len(display._frame_buffer2))

# A quit event deletes the display and releases the bus.
push("<II", 0x100, 0)
bus.poll_events()
print("deleted:", display not in sdl_display.DisplayDriver.get_displays(), sdl_display._active_event_poll)
for name in os.listdir("."):
    os.remove(name)
os.chdir(here)
os.rmdir(tmp)
