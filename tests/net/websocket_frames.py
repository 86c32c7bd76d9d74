# Frame parsing and writing over an in-memory stream that hands out at most
# one byte per read (None when it has none yet, as a non-blocking socket).
# One call per byte makes it take about two minutes under the collector-stress
# build:
# slow
import io
import websocket


class Trickle(io.IOBase):
    def __init__(self, data, step=1):
        self.data, self.pos, self.step, self.out = data, 0, step, bytearray()
        self.hold = False

    def readinto(self, buf):
        if self.hold:
            self.hold = False
            return None
        if self.pos >= len(self.data):
            return 0
        n = min(len(buf), self.step, len(self.data) - self.pos)
        buf[:n] = self.data[self.pos:self.pos + n]
        self.pos += n
        return n

    def write(self, b):
        self.out += b
        return len(b)

    def ioctl(self, req, arg):
        return 0


def frame(opcode, payload, mask=None, fin=True):
    n = len(payload)
    h = bytes([(0x80 if fin else 0) | opcode])
    m = 0x80 if mask else 0
    if n < 126:
        h += bytes([m | n])
    elif n < 65536:
        h += bytes([m | 126]) + n.to_bytes(2, "big")
    else:
        h += bytes([m | 127]) + n.to_bytes(8, "big")
    if mask:
        h += mask
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return h + payload


def read_all(data, size=4096, step=1):
    s = Trickle(data, step)
    ws = websocket.websocket(s)
    got = bytearray()
    again = 0
    while True:
        try:
            b = ws.read(size)
        except OSError as e:
            print("OSError", e.errno)
            break
        if b is None:
            again += 1
            continue
        if not b:
            break
        got += b
    return bytes(got), s.out, ws


five = b"hello"
big = bytes(range(256)) * 300
cases = [
    ("plain", frame(1, five)),
    ("masked", frame(1, five, b"\x01\x02\x03\x04")),
    ("len300", frame(2, big[:300])),
    ("len300 masked", frame(2, big[:300], b"\xa0\xb1\xc2\xd3")),
    ("len76800 (64-bit)", frame(2, big)),
    ("len76800 masked", frame(2, big, b"\x10\x20\x30\x40")),
    ("ping between", frame(1, b"ab") + frame(9, b"pingdata") + frame(1, b"cd")),
    ("empty data frame", frame(1, b"") + frame(1, b"xy")),
    ("continuation", frame(2, b"ab", fin=False) + frame(0, b"cd")),
    ("close", frame(1, b"x") + frame(8, b"\x03\xe8") + frame(1, b"after")),
]
for name, data in cases:
    for size, step in ((4096, 1), (7, 3), (100000, 100000)):
        got, out, ws = read_all(data, size, step)
        print(name, size, step, len(got), got[:12], out.hex())

# A ping's payload is skipped even when the reader asks for one byte at a time.
got, out, ws = read_all(frame(9, b"0123456789") + frame(1, b"ok"), 1, 5)
print("ping unseen", got)

# A length above 2**32 - 1 is refused.
got, out, ws = read_all(bytes([0x82, 127]) + (1 << 32).to_bytes(8, "big"))

# Partial headers give None (EAGAIN) until complete.
s = Trickle(frame(1, five))
ws = websocket.websocket(s)
print([ws.read(10) for _ in range(3)])

# The opcode of the current data message.
s = Trickle(frame(2, b"bin"), 100)
ws = websocket.websocket(s)
ws.read(10)
print("get mode", ws.ioctl(8, 0))

# Writes: the three length forms and the opcode switch.
for n in (5, 125, 126, 200, 65535, 65536, 70000):
    s = Trickle(b"")
    ws = websocket.websocket(s)
    print(n, ws.write(bytes(n)), s.out[:10].hex(), len(s.out))
s = Trickle(b"")
ws = websocket.websocket(s)
print(ws.ioctl(9, 2), ws.ioctl(9, 1))
ws.ioctl(9, 2)
ws.write(b"ab")
print(s.out.hex())
try:
    ws.ioctl(77, 0)
except OSError as e:
    print("ioctl", e.errno)
try:
    websocket.websocket(3)
except (OSError, TypeError) as e:
    print("not a stream", type(e).__name__)
