# Persistent touch calibration: six affine coefficients kept under the key
# "ts_config" of a small keyed-blob store, a file in the user's
# configuration directory ($XDG_CONFIG_HOME/kelbo, else ~/.config/kelbo).
import os
import struct
from lcd_utils import int_float_converter

_KEY = "ts_config"


def _store_dir():
    base = os.getenv("XDG_CONFIG_HOME")
    if not base or not base.startswith("/"):
        # Unset, empty or relative: the default place.
        home = os.getenv("HOME")
        if not home:
            raise OSError("no configuration directory: neither XDG_CONFIG_HOME nor HOME is set")
        base = home + "/.config"
    return base, base + "/kelbo"


def _parse(data):
    # The records in file order as [key bytes, data bytes]; a file that does
    # not walk cleanly to its end is damaged and reads as empty.
    records = []
    pos = 0
    while pos < len(data):
        nul = data.find(b"\0", pos)
        if nul == -1 or nul + 1 >= len(data):
            return []
        n = data[nul + 1]
        end = nul + 2 + n
        if end > len(data):
            return []
        records.append([data[pos:nul], data[nul + 2:end]])
        pos = end
    return records


def _key_bytes(key):
    k = key.encode("utf-8")
    if b"\0" in k:
        raise ValueError("key contains NUL")
    return k


class NVS:
    # A file of records, each the key's bytes, a NUL, one length byte and
    # that many data bytes, walked from the start. Nothing is written before
    # the first commit, which replaces the whole file at once.

    def __init__(self, name):
        if not isinstance(name, str) or name in ("", ".", "..") or "/" in name or "\0" in name:
            raise ValueError("store name must be a plain file name")
        self.name = name
        self._data_to_commit = None
        self._base, self._dir = _store_dir()
        self._path = self._dir + "/" + name

    def _records(self):
        if self._data_to_commit is not None:
            return _parse(self._data_to_commit)
        try:
            with open(self._path, "rb") as f:
                data = f.read()
        except OSError:
            return []
        return _parse(data)

    def _stage(self, records):
        self._data_to_commit = b"".join(k + b"\0" + bytes([len(v)]) + v for k, v in records)

    def get_blob(self, key, buf):
        k = _key_bytes(key)
        for rk, value in self._records():
            if rk == k:
                if len(value) < len(buf):
                    raise OSError("stored value too short: {}".format(key))
                buf[:] = value[:len(buf)]
                return
        raise OSError("key not found: {}".format(key))

    def set_blob(self, key, buf):
        k = _key_bytes(key)
        value = bytes(buf)
        if len(value) > 255:
            raise ValueError("value too long")
        records = self._records()
        for r in records:
            if r[0] == k:
                r[1] = value
                break
        else:
            records.append([k, value])
        self._stage(records)

    def erase(self, key):
        k = _key_bytes(key)
        records = self._records()
        kept = [r for r in records if r[0] != k]
        if len(kept) == len(records):
            raise OSError("key not found: {}".format(key))
        self._stage(kept)

    def commit(self):
        if self._data_to_commit is None:
            return
        for d in (self._base, self._dir):
            try:
                os.mkdir(d)
            except OSError:
                if not _is_dir(d):
                    raise
        tmp = self._path + ".tmp"
        try:
            with open(tmp, "wb") as f:
                f.write(self._data_to_commit)
            os.rename(tmp, self._path)
        except OSError:
            try:
                os.remove(tmp)
            except OSError:
                pass
            raise
        self._data_to_commit = None


def _is_dir(path):
    try:
        return os.stat(path)[0] & 0o170000 == 0o040000
    except OSError:
        return False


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
