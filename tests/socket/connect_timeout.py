# A blocking connect that cannot complete (the listener's queue is full)
# times out with ETIMEDOUT after the socket's timeout, also while another
# thread keeps collecting: an interrupted connect is waited for, not
# repeated, and the wait keeps its deadline.
import errno
import gc
import socket
import time
import _thread
import _net

srv, port = _net.listen_any()
srv.listen(0)
addr = _net.addr("127.0.0.1", port)
running = [True]


def collector():
    while running[0]:
        gc.collect()
    running.append("done")


held = []
for collecting in (False, True):
    if collecting:
        _thread.start_new_thread(collector, ())
        time.sleep(0.05)
    for i in range(5):
        c = socket.socket()
        c.settimeout(0.5)
        t = time.ticks_ms()
        try:
            c.connect(addr)
            held.append(c)          # queued: the next one has to wait
        except OSError as e:
            dt = time.ticks_diff(time.ticks_ms(), t)
            print("collecting" if collecting else "quiet", e.errno == errno.ETIMEDOUT, 450 <= dt < 1500)
            c.close()
            break
running[0] = False
while len(running) < 2:
    time.sleep(0.01)
