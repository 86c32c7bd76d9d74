# Python classes deriving from io.IOBase are streams: print writes to them
# through their write method (one call per piece), and a stream that is
# closed through the protocol calls their ioctl method.
import io

class Collect(io.IOBase):
    def __init__(self):
        self.parts = []
    def write(self, data):
        self.parts.append(bytes(data))
        return len(data)

c = Collect()
print("hello", 42, sep=",", file=c)
print(c.parts)

class Half(io.IOBase):
    # Takes one byte per call: the caller must keep writing the rest.
    def __init__(self):
        self.got = b""
    def write(self, data):
        self.got += bytes(data[:1])
        return 1

h = Half()
print("abc", end="", file=h)
print(h.got)

class Failing(io.IOBase):
    def write(self, data):
        return -28

try:
    print("x", file=Failing())
except OSError as e:
    print("OSError", e.errno)

try:
    print("x", file=42)
except OSError:
    print("not a stream")
print(isinstance(io.IOBase(), io.IOBase), io.IOBase() is io.IOBase())
