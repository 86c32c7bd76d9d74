# poll of stream objects without a descriptor, slot reuse and growth, ipoll.
import io
import select
import time
import _fifo


class Stream(io.IOBase):
    def __init__(self, ready_after):
        self.calls = 0
        self.ready_after = ready_after

    def ioctl(self, req, arg):
        if req == 3:
            self.calls += 1
            if self.ready_after and self.calls >= self.ready_after:
                return arg & select.POLLIN
            return 0
        return -1


# No descriptor: 1-millisecond host waits, each asking the stream again,
# for about the timeout.
idle = Stream(0)
p = select.poll()
p.register(idle, select.POLLIN)
t = time.ticks_ms()
print(p.poll(100))
dt = time.ticks_diff(time.ticks_ms(), t)
print("waited about the timeout:", 95 <= dt < 400, "asked many times:", idle.calls > 20)

late = Stream(5)
p.register(late, select.POLLIN | select.POLLOUT)
res = p.poll(1000)
print(len(res), res[0][0] is late, res[0][1], late.calls)

# Results hold the registered objects; descriptors and streams mixed.
files = _fifo.make(6)
q = select.poll()
for f in files[:4]:
    q.register(f, select.POLLOUT)
q.unregister(files[1])
q.register(files[4], select.POLLOUT)     # reuses the freed slot
q.register(files[5], select.POLLOUT)     # fifth slot: the array grows
q.register(files[1], select.POLLOUT)     # sixth
q.register(late, select.POLLIN)
res = q.poll(0)
print(len(res), sorted(str(files.index(o)) if o in files else "late" for o, ev in res))
print(all(ev == select.POLLOUT for o, ev in res if o in files))
files[2].write(b"z")
q.modify(files[2], select.POLLIN)
print([files.index(o) for o, ev in q.poll(0) if o in files and ev == select.POLLIN])

# ipoll: one shared tuple; one-shot clears the events of what it yields.
r = select.poll()
r.register(files[0], select.POLLOUT)
r.register(files[3], select.POLLOUT)
seen = []
tuples = []
for item in r.ipoll(0, 1):
    seen.append(files.index(item[0]))
    tuples.append(item)
print(sorted(seen), tuples[0] is tuples[1])
print(list(r.ipoll(0, 1)))
r.modify(files[3], select.POLLOUT)
print([(files.index(o), ev) for o, ev in r.ipoll(0, 1)])
print([(files.index(o), ev) for o, ev in r.ipoll(0)])
for f in files:
    f.close()
