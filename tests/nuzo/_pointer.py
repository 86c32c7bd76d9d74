# A pointer device whose read callback is Python code: it reports what the
# script last set, and the script reads it by hand on a hand-advanced tick.
import nuzo


class ScriptedPointer:
    def __init__(self, disp):
        self.x = self.y = 0
        self.pressed = False
        self.indev = nuzo.indev_create()
        self.indev.set_type(nuzo.INDEV_TYPE.POINTER)
        self.indev.set_read_cb(self._read)
        self.indev.set_display(disp)
        self.indev.get_read_timer().pause()

    def _read(self, drv, data):
        data.point.x = self.x
        data.point.y = self.y
        data.state = nuzo.INDEV_STATE.PRESSED if self.pressed else nuzo.INDEV_STATE.RELEASED

    def step(self, x, y, pressed, dt=30):
        self.x, self.y, self.pressed = x, y, pressed
        nuzo.tick_inc(dt)
        self.indev.read()

    def click(self, x, y):
        self.step(x, y, True)
        self.step(x, y, False)
