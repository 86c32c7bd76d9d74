# Helpers of the TLS tests: the certificates, openssl peers started in the
# background on 127.0.0.1 (and killed by the tests), connecting with retries.
import os
import socket
import time

CERTS = "/tmp/kelbo-tls-certs"
HERE = __file__.rsplit("/", 1)[0] if "/" in __file__ else "."
if os.system("sh %s/_mkcerts.sh %s" % (HERE, CERTS)) != 0:
    raise OSError("making certificates failed")


def path(name):
    return CERTS + "/" + name


def data(name):
    with open(path(name), "rb") as f:
        return f.read()


def addr(port):
    return socket.getaddrinfo("127.0.0.1", port)[0][-1]


def free_port():
    start = 20000 + int.from_bytes(os.urandom(2), "little") % 30000
    for port in range(start, start + 200):
        s = socket.socket()
        try:
            s.bind(addr(port))
        except OSError:
            s.close()
            continue
        s.close()
        return port
    raise OSError("no free port")


class Peer:
    """A background command; its pid goes to a file so that stop() kills it."""

    def __init__(self, cmd, out="/dev/null"):
        self.pidfile = "/tmp/kelbo-tls-pid-" + os.urandom(6).hex()
        self.out = out
        os.system("%s >%s 2>&1 </dev/null & echo $! > %s" % (cmd, out, self.pidfile))

    def stop(self):
        try:
            with open(self.pidfile) as f:
                pid = f.read().strip()
            os.system("kill %s 2>/dev/null; sleep 0.05" % pid)
            os.remove(self.pidfile)
        except OSError:
            pass


def server(args, port=None):
    """openssl s_server on 127.0.0.1 with the given arguments; answers
    (peer, port) once it accepts connections."""
    port = port or free_port()
    p = Peer("openssl s_server -accept 127.0.0.1:%d %s" % (port, args))
    end = time.time() + 10
    while time.time() < end:
        s = socket.socket()
        try:
            s.connect(addr(port))
            s.close()
            return p, port
        except OSError:
            s.close()
            time.sleep(0.05)
    p.stop()
    raise OSError("s_server did not start")


def connect(port):
    # A peer that has just answered the start-up probe may be a moment from
    # listening again on a loaded machine: a refused connection is retried.
    end = time.time() + 5
    while True:
        s = socket.socket()
        s.settimeout(10)
        try:
            s.connect(addr(port))
            return s
        except OSError as e:
            s.close()
            if e.args[0] != 111 or time.time() > end:
                raise
            time.sleep(0.05)


def python_peer(cmd):
    """A python3 server started as `cmd PORTFILE`, which writes the port it
    bound to PORTFILE; answers (peer, port)."""
    portfile = "/tmp/kelbo-tls-port-" + os.urandom(6).hex()
    peer = Peer(cmd.replace("PORTFILE", portfile))
    for _ in range(500):
        try:
            with open(portfile) as f:
                port = int(f.read())
            os.remove(portfile)
            return peer, port
        except (OSError, ValueError):
            time.sleep(0.02)
    peer.stop()
    raise OSError("peer did not start: " + cmd)
