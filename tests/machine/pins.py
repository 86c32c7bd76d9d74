# machine without the memory device: alignment is checked before it is
# opened, printing, Signal over PinBase subclasses, pulse timing.
import machine
import time

for mem, addr in [(machine.mem32, 3), (machine.mem32, 2), (machine.mem16, 1)]:
    try:
        mem[addr]
    except ValueError as e:
        print("ValueError:", e)
print(machine.mem8, machine.mem16, machine.mem32)
try:
    del machine.mem8[0]
except TypeError:
    print("delete: TypeError")


class Pin(machine.PinBase):
    def __init__(self, level):
        self.level = level
        self.writes = []

    def value(self, *v):
        if v:
            self.writes.append(v[0])
            self.level = 1 if v[0] else 0
            return None
        return self.level


p = Pin(1)
s = machine.Signal(p, invert=True)
print(s.value(), s(), machine.Signal(p).value(), machine.Signal(p, invert=False)())
s.on()
s.off()
s.value(0)
s(1)
print(p.writes)
print(machine.Signal(machine.Signal(p, invert=True), invert=True).value() == p.level)
for bad in [lambda: machine.Signal(5), lambda: machine.Signal(p, p), lambda: machine.Signal(),
            lambda: machine.Signal(p, inverted=True), lambda: machine.time_pulse_us(5, 1),
            lambda: machine.Signal(open("pins.py"))]:
    try:
        bad()
        print("no error")
    except TypeError:
        print("TypeError")
try:
    s(1, 2)
except TypeError:
    print("call: TypeError")


class Clocked(machine.PinBase):
    """High from 20 ms to 80 ms after it is made (long enough that a loaded
    machine still measures about 60 ms)."""
    def __init__(self):
        self.t0 = time.ticks_us()

    def value(self):
        dt = time.ticks_diff(time.ticks_us(), self.t0)
        return 1 if 20000 <= dt < 80000 else 0


print(machine.time_pulse_us(Pin(0), 1, 3000), machine.time_pulse_us(Pin(1), 1, 3000))
d = machine.time_pulse_us(Clocked(), 1, 1000000)
print("pulse about 60 ms:", 25000 <= d <= 95000)
d = machine.time_pulse_us(Clocked(), 0, 1000000)            # low at once, for 20 ms
print("low about 20 ms:", 15000 <= d <= 35000)
print(machine.idle())
print(machine.PinBase() is machine.PinBase(1, 2))
machine.soft_reset()
print("not reached")
