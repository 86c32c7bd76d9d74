# poll over named pipes; the output is compared with python3's select.poll.
import select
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
