# poll over named pipes and loopback sockets; the output is compared with
# python3's select.poll.
import os
import select
import socket
import _fifo

a, b, c = _fifo.make(3)
IN, OUT = select.POLLIN, select.POLLOUT


def show(res):
    names = {a.fileno(): "a", b.fileno(): "b", c.fileno(): "c"}
    out = []
    for obj, ev in res:
        fd = obj if isinstance(obj, int) else obj.fileno()
        out.append((names[fd], ev))
    print(sorted(out))


p = select.poll()
p.register(a, IN)
p.register(b, IN | OUT)
p.register(c.fileno(), IN)
show(p.poll(0))
a.write(b"x")
show(p.poll(0))
show(p.poll(100))
p.modify(b, IN)
show(p.poll(0))
a.read(1)
show(p.poll(0))
c.write(b"yy")
p.register(a, OUT)          # already registered: only the events change
show(p.poll())
p.unregister(c.fileno())
show(p.poll(0))
try:
    p.modify(c.fileno(), IN)
except OSError as e:
    print("modify", e.errno)
try:
    p.register(-1)
except ValueError:
    print("negative: ValueError")
print(select.POLLIN, select.POLLOUT, select.POLLERR, select.POLLHUP)
for f in (a, b, c):
    f.close()


def udp_socket():
    start = 20000 + int.from_bytes(os.urandom(2), "little") % 30000
    for port in range(start, start + 200):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.bind(socket.getaddrinfo("127.0.0.1", port)[0][-1])
            return s, port
        except OSError:
            s.close()
    raise OSError("no free port")


(u, pu), (v, pv) = udp_socket(), udp_socket()
q = select.poll()
q.register(u, IN)
q.register(v, IN | OUT)
names = {u.fileno(): "u", v.fileno(): "v"}


def show_sockets(res):
    print(sorted((names[o if isinstance(o, int) else o.fileno()], ev) for o, ev in res))


show_sockets(q.poll(0))
v.sendto(b"datagram", socket.getaddrinfo("127.0.0.1", pu)[0][-1])
show_sockets(q.poll(1000))
u.recv(100)
q.modify(v, IN)
show_sockets(q.poll(0))
u.close()
v.close()
