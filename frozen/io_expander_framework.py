# Pins behind an I/O-expander chip with the interface of a hardware pin; a
# concrete driver supplies _set_dir, _set_level and _get_level.
EXIO1 = 0x01
EXIO2 = 0x02
EXIO3 = 0x04
EXIO4 = 0x08
EXIO5 = 0x10
EXIO6 = 0x20
EXIO7 = 0x40
EXIO8 = 0x80


class Pin:
    IN = 0
    OUT = 1

    def __init__(self, id, mode=-1, value=None):
        self._id = id
        self._mode = 0
        self._buf = bytearray(2)
        self._mv = memoryview(self._buf)
        self.init(mode, value)

    def init(self, mode=-1, value=None):
        if mode != -1:
            self._set_dir(mode)
            self._mode = mode
        if value is not None:
            self._set_level(value)

    def value(self, x=None):
        if x is None:
            return self._get_level()
        self._set_level(x)

    def __call__(self, x=None):
        return self.value(x)

    def on(self):
        self.value(1)

    def off(self):
        self.value(0)

    def low(self):
        self.value(0)

    def high(self):
        self.value(1)

    def mode(self, mode=None):
        if mode is None:
            return self._mode
        self.init(mode=mode)

    def _set_dir(self, direction):
        raise NotImplementedError

    def _set_level(self, level):
        raise NotImplementedError

    def _get_level(self):
        raise NotImplementedError
