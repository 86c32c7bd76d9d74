# Persistent touch calibration: six affine coefficients kept under the key
# "ts_config" of a small keyed-blob store in a file of the current directory.
import struct
from lcd_utils import int_float_converter

_KEY = "ts_config"


class NVS:
    # A file of records: key bytes, one length byte, that many data bytes.

    def __init__(self, name):
        self.name = name
        self._data_to_commit = None
        try:
            self._file = open(name, "rb")
        except OSError:
            with open(name, "wb"):
                pass
            self._file = open(name, "rb")

    def _read_all(self):
        if self._data_to_commit is not None:
            return self._data_to_commit
        self._file.seek(0)
        return self._file.read()

    @staticmethod
    def _find(data, key):
        k = key.encode("utf-8")
        start = data.find(k)
        if start == -1:
            raise OSError("key not found: {}".format(key))
        return k, start

    def get_blob(self, key, buf):
        data = self._read_all()
        k, start = self._find(data, key)
        rest = data[start + len(k):]
        second = rest.find(k)
        if second != -1:
            rest = rest[:second]
        if len(rest) < 1 + len(buf) or rest[0] < len(buf):
            raise OSError("stored value too short: {}".format(key))
        buf[:] = rest[1:1 + len(buf)]

    def set_blob(self, key, buf):
        if len(buf) > 255:
            raise ValueError("value too long")
        data = self._read_all()
        k = key.encode("utf-8")
        record = k + bytes([len(buf)]) + bytes(buf)
        start = data.find(k)
        if start == -1:
            self._data_to_commit = data + record
            return
        after = start + len(k)
        n = data[after] if after < len(data) else 0
        end = min(after + 1 + n, len(data))
        self._data_to_commit = data[:start] + record + data[end:]

    def erase(self, key):
        data = self._read_all()
        k, start = self._find(data, key)
        after = start + len(k)
        n = data[after] if after < len(data) else 0
        end = min(after + 1 + n, len(data))
        self._data_to_commit = data[:start] + data[end:]

    def commit(self):
        if self._data_to_commit is None:
            return
        self._file.close()
        with open(self.name, "wb") as f:
            f.write(self._data_to_commit)
        self._file = open(self.name, "rb")
        self._data_to_commit = None


class _NoStore:
    # Used when the calibration file cannot be made: the driver works
    # uncalibrated and nothing is stored.

    def get_blob(self, key, buf):
        raise OSError("no calibration store")

    def set_blob(self, key, buf):
        pass

    def erase(self, key):
        pass

    def commit(self):
        pass


def _coefficient(name):
    attr = "_" + name

    def getter(self):
        return getattr(self, attr)

    def setter(self, value):
        setattr(self, attr, value)
        self._is_dirty = True

    return property(getter, setter)


class TouchCalData:

    def __init__(self, name):
        try:
            self._config = NVS(name)
        except OSError:
            self._config = _NoStore()
        buf = bytearray(24)
        try:
            self._config.get_blob(_KEY, buf)
            words = struct.unpack("<IIIIII", buf)
            values = [round(int_float_converter(w), 7) for w in words]
        except OSError:
            values = [None] * 6
        (self._alphaX, self._betaX, self._deltaX, self._alphaY, self._betaY, self._deltaY) = values
        self._is_dirty = False

    alphaX = _coefficient("alphaX")
    betaX = _coefficient("betaX")
    deltaX = _coefficient("deltaX")
    alphaY = _coefficient("alphaY")
    betaY = _coefficient("betaY")
    deltaY = _coefficient("deltaY")

    def _values(self):
        return (self._alphaX, self._betaX, self._deltaX, self._alphaY, self._betaY, self._deltaY)

    def save(self):
        if not self._is_dirty:
            return
        values = self._values()
        if None in values:
            self._config.erase(_KEY)
        else:
            blob = struct.pack("<IIIIII", *[int_float_converter(float(v)) for v in values])
            self._config.set_blob(_KEY, blob)
        self._config.commit()

    def reset(self):
        self.alphaX = self.betaX = self.deltaX = None
        self.alphaY = self.betaY = self.deltaY = None
        self.save()
