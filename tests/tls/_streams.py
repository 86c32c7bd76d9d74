# In-memory streams of the TLS tests, and a client context that verifies
# nothing.
import io
import tls


class Silent(io.IOBase):
    """Never has anything to read; takes every write."""

    def readinto(self, buf):
        return None

    def write(self, b):
        return len(b)

    def ioctl(self, req, arg):
        return 0


class Raising(Silent):
    """Raises the given exception on every read."""

    def __init__(self, exc):
        self.exc = exc

    def readinto(self, buf):
        raise self.exc


def client(mode=tls.CERT_NONE):
    ctx = tls.SSLContext(tls.PROTOCOL_TLS_CLIENT)
    ctx.verify_mode = mode
    return ctx
