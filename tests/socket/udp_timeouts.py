# UDP between two sockets, raw addresses, and the timeouts: EAGAIN when
# non-blocking, ETIMEDOUT after the timeout even while another thread keeps
# collecting (each collection interrupts the waiting call).
import errno
import gc
import kelbo
import socket
import time
import _thread
import _net

a, port_a = _net.listen_any(kind=socket.SOCK_DGRAM)
b, port_b = _net.listen_any(kind=socket.SOCK_DGRAM)
print(b.sendto(b"ping", _net.addr("127.0.0.1", port_a)))
data, sender = a.recvfrom(100)
print(data, type(sender).__name__, socket.sockaddr(sender) == (2, b"\x7f\x00\x00\x01", port_b))
a.sendto(b"pong", 0, sender)
print(b.recv(2))        # the rest of the datagram is dropped

fam, typ, proto, canon, raw = socket.getaddrinfo("127.0.0.1", 80)[0]
print(fam, canon, socket.sockaddr(raw))
print(socket.sockaddr(_net.addr("::1", 8080))[:3])
for bad in (b"", b"\x02", b"\x02\x00\x00\x50\x7f\x00"):
    try:
        socket.sockaddr(bad)
    except ValueError:
        print("sockaddr ValueError", len(bad))
print(socket.sockaddr(b"\x01\x00/tmp/x"))
try:
    socket.inet_pton(socket.AF_INET, "1.2.3")
except OSError as e:
    print("pton", e.errno == errno.EINVAL)
try:
    a.recv(-1)
except ValueError:
    print("negative size ValueError")
try:
    socket.getaddrinfo("not a numeric address", 80, 0, 0, 0, 4)   # AI_NUMERICHOST
except OSError as e:
    print("resolver error", type(e.args[0]).__name__)

a.settimeout(0)
try:
    a.recv(10)
except OSError as e:
    print("non-blocking", e.errno == errno.EAGAIN)


def timed_recv(sock):
    t = time.ticks_ms()
    try:
        sock.recv(10)
    except OSError as e:
        dt = time.ticks_diff(time.ticks_ms(), t)
        print("timed out", e.errno == errno.ETIMEDOUT, 450 <= dt < 1500)


a.settimeout(0.5)
timed_recv(a)
a.settimeout(0.9999999)      # rounds to a whole second
a.settimeout(0.5)
running = [True]


def collector():
    while running[0]:
        gc.collect()
    running.append("done")


_thread.start_new_thread(collector, ())
time.sleep(0.05)
timed_recv(a)
running[0] = False
while len(running) < 2:
    time.sleep(0.01)
# A blocking receive that a collection interrupts runs the scheduled work
# and goes on receiving.
a.settimeout(None)
ran = []


def later():
    time.sleep(0.1)
    kelbo.schedule(ran.append, 5)
    gc.collect()
    time.sleep(0.1)
    b.sendto(b"again", _net.addr("127.0.0.1", port_a))


_thread.start_new_thread(later, ())
print(a.recv(10), ran)
a.close()
b.close()
