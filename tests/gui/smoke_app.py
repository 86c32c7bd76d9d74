# The first-window example in a real window, for the desktop smoke test: it
# reports the button's place, and after the button's callback ran it writes
# the last frame the display flushed to the file named by KELBO_FRAME.
import os
import sys
import time

sys.path.append(os.getenv("KELBO_EXAMPLES"))
import first_window as app  # noqa: E402

frame = [None]
size = app.WIDTH * app.HEIGHT * 3
drv = app.display


def capture(disp, area, color_p):
    drv._flush_cb(disp, area, color_p)
    frame[0] = bytes(color_p.__dereference__(size))


drv._disp_drv.set_flush_cb(capture)
app.scr.invalidate()
time.sleep(0.3)
x = app.button.get_x() + app.button.get_width() // 2
y = app.button.get_y() + app.button.get_height() // 2
print("ready", x, y)
deadline = time.ticks_add(time.ticks_ms(), 10000)
while app.clicks == 0 and time.ticks_diff(deadline, time.ticks_ms()) > 0:
    time.sleep(0.05)
time.sleep(0.5)
with open(os.getenv("KELBO_FRAME"), "wb") as f:
    f.write(frame[0])
print("frame saved")
while True:
    time.sleep(1)
