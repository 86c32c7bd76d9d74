# A first window: a label, a button, a check box, a switch and an image.
# Clicking the button prints a line; the GUI keeps running while the script
# sleeps. Needs a desktop session (or run it under `xvfb-run`).
#
#     make run ARGS=examples/first_window.py
import time

import lcd_bus
import nuzo
import sdl_display
import sdl_pointer
import task_handler

WIDTH, HEIGHT = 480, 320

nuzo.init()
bus = lcd_bus.SDLBus(flags=0)
display = sdl_display.SDLDisplay(data_bus=bus, display_width=WIDTH, display_height=HEIGHT,
                                 color_space=nuzo.COLOR_FORMAT.RGB888)
pointer = sdl_pointer.SDLPointer()
th = task_handler.TaskHandler()

scr = nuzo.screen_active()
scr.set_flex_flow(nuzo.FLEX_FLOW.COLUMN)
scr.set_flex_align(nuzo.FLEX_ALIGN.CENTER, nuzo.FLEX_ALIGN.CENTER, nuzo.FLEX_ALIGN.CENTER)

title = nuzo.label(scr)
title.set_text("Hello from Kelbo")

clicks = 0


def on_click(event):
    global clicks
    clicks += 1
    count.set_text("Clicked {} times".format(clicks))
    print("button clicked", clicks)


button = nuzo.button(scr)
button_label = nuzo.label(button)
button_label.set_text("Click me")
button.add_event_cb(on_click, nuzo.EVENT.CLICKED, None)

count = nuzo.label(scr)
count.set_text("Not clicked yet")

check = nuzo.checkbox(scr)
check.set_text("Remember me")

switch = nuzo.switch(scr)

# A 32 x 32 picture made in memory: a blue-to-green ramp in RGB565.
pixels = bytearray(32 * 32 * 2)
for y in range(32):
    for x in range(32):
        c = ((x * 63 // 31) << 5) | (y * 31 // 31)
        pixels[(y * 32 + x) * 2] = c & 0xFF
        pixels[(y * 32 + x) * 2 + 1] = c >> 8
picture = nuzo.image_dsc_t({
    "header": {"magic": 0x19, "cf": nuzo.COLOR_FORMAT.RGB565, "w": 32, "h": 32,
               "stride": 64},
    "data_size": len(pixels),
    "data": pixels,
})
image = nuzo.image(scr)
image.set_src(picture)

if __name__ == "__main__":
    while True:
        time.sleep(1)
