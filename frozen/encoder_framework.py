# Encoder drivers: a concrete driver answers (value, key) from `_get_enc`.
import nuzo
import keypad_framework


class EncoderDriver(keypad_framework.KeypadDriver):
    _instance_counter = 1

    def __init__(self, touch_cal=None):
        self.__class__._instance_counter += 1
        self.id = self.__class__._instance_counter
        self._cursors = []
        self._last_enc_value = 0
        self._last_enc_diff = 0
        self._last_key = 0
        self._reader = keypad_framework._reading_device(self, nuzo.INDEV_TYPE.ENCODER, "encoder")
        keypad_framework._indev_base.IndevBase.__init__(self)
        self._set_type(nuzo.INDEV_TYPE.ENCODER)

    def _get_enc(self):
        raise NotImplementedError

    def _read(self, drv, data):
        r = self._get_enc()
        if r is None:
            data.enc_diff = self._last_enc_diff
            data.key = self._last_key
            return self._released(data)
        value, key = r
        if key is None:
            self._current_state = self.RELEASED
        else:
            self._current_state = self.PRESSED
            self._last_key = key
        if value is None:
            self._last_enc_diff = 0
            self._last_enc_value = 0
        else:
            self._last_enc_diff = self._last_enc_value + value
            self._last_enc_value = value
        data.enc_diff = self._last_enc_diff
        data.state = self._current_state
        data.continue_reading = True
        return True
