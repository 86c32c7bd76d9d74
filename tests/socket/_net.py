# Helpers of the loopback tests: addresses from numbers, a bound listening
# socket on a free port, waiting for a peer's port file.
import os
import socket
import time


def addr(host, port):
    return socket.getaddrinfo(host, port)[0][-1]


def listen_any(family=socket.AF_INET, host="127.0.0.1", kind=socket.SOCK_STREAM):
    """A socket bound to the first free port from a random start."""
    start = 20000 + int.from_bytes(os.urandom(2), "little") % 30000
    for port in range(start, start + 200):
        s = socket.socket(family, kind)
        try:
            s.bind(addr(host, port))
        except OSError:
            s.close()
            continue
        if kind == socket.SOCK_STREAM:
            s.listen(4)
        return s, port
    raise OSError("no free port")


def wait_port(path, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        try:
            with open(path) as f:
                port = int(f.read())
            os.remove(path)
            return port
        except OSError:
            time.sleep(0.01)
    raise OSError("peer did not start")
