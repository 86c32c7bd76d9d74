# The I/O-expander pin and the I2C bus and device wrappers, against a logging
# pin driver and a stand-in machine module with I2C and Pin.
import sys

import io_expander_framework as iox
from io_expander_framework import Pin

log = []


class LoggingPin(Pin):
    level = 0

    def _set_dir(self, direction):
        log.append(("dir", self._id, direction))

    def _set_level(self, level):
        log.append(("level", self._id, level))
        self.level = level

    def _get_level(self):
        return self.level


print([getattr(iox, "EXIO%d" % i) for i in range(1, 9)], Pin.IN, Pin.OUT)
p = LoggingPin(3)
print(log, p._mode, len(p._buf), len(p._mv))
p = LoggingPin(3, Pin.OUT, 1)
print(log, p.mode(), p.value(), p())
log.clear()
p.off()
a = p()
p.high()
b = p.value()
p.low()
p.on()
p(0)
print(log, a, b, p.value(5), p.mode(Pin.IN), p.mode(), log[-1])
for name in ("_set_dir", "_set_level", "_get_level"):
    try:
        getattr(Pin, name)(p, 1) if name != "_get_level" else Pin._get_level(p)
    except NotImplementedError:
        print(name, "NotImplementedError")

import i2c  # noqa: E402

# Without a machine module that has I2C and Pin, no bus can be made.
try:
    i2c.I2C.Bus(0, 1, 2)
except Exception as e:
    print(type(e).__name__, e)


class StandIn:
    owner = None
    calls = []

    class Pin:
        def __init__(self, n):
            self.n = n

        def __repr__(self):
            return "Pin(%d)" % self.n

    class I2C:
        def __init__(self, host, scl, sda, freq):
            StandIn.calls.append(("I2C", host, scl, sda, freq))

        def __getattr__(self, name):
            def call(*args, **kw):
                owner = StandIn.owner
                locked = owner is not None and owner._lock.locked() if hasattr(owner._lock, "locked") \
                    else owner._lock.is_locked()
                StandIn.calls.append((name, locked) + args + tuple(sorted(kw.items())))
                if name == "scan":
                    return [0x50]
                if name in ("readfrom", "readfrom_mem"):
                    return b"\x01" * args[-1]
                return None
            return call


sys.modules["machine"] = StandIn
for use_locks in (False, True):
    StandIn.calls = []
    bus = i2c.I2C.Bus(1, 22, 21, use_locks=use_locks)
    StandIn.owner = bus
    dev = i2c.I2C.Device(bus, 0x50, reg_bits=16)
    buf = bytearray(2)
    found = bus.scan()
    dev.write_readinto(b"\x12\x34", buf)
    print("register", hex(StandIn.calls[-1][3]))
    got = dev.read_mem(0x10, num_bytes=3)
    dev.write_mem(0x20, b"\x07")
    dev.read(num_bytes=2)
    dev.read(buf=buf)
    dev.write(b"\x09")
    bus.writeto(0x51, b"\x01", False)
    nested = None
    if not use_locks:
        # Without locks, nested blocks never block.
        with bus as inner:
            with bus:
                nested = inner is bus
    print("locks" if use_locks else "no locks", found, got, nested)
    for c in StandIn.calls:
        print("  ", c)
    print("   lock free after:", not (bus._lock.locked() if use_locks else bus._lock.is_locked()))

# Eight-bit registers: one address byte.
dev8 = i2c.I2C.Device(bus, 0x40)
StandIn.calls = []
dev8.write_readinto(b"\xAB\xCD", bytearray(1))
print(StandIn.calls)
del sys.modules["machine"]
