# A file closed by one thread while another reads lines from it: the reader
# gets lines or a clear error, never a crash.
import _thread
import os
import time

# A name of its own for each run, so that two test runs at once do not share it.
P = "/tmp/kelbo_io_readahead_race_%s.tmp" % os.urandom(6).hex()
with open(P, "w") as f:
    for i in range(20000):
        f.write("line %d\n" % i)

results = []

def reader(f, lock):
    n = 0
    try:
        while True:
            line = f.readline()
            if not line:
                break
            n += 1
        results.append("end")
    except (ValueError, OSError):
        results.append("error")
    lock.release()

for round in range(20):
    f = open(P)
    lock = _thread.allocate_lock()
    lock.acquire()
    _thread.start_new_thread(reader, (f, lock))
    time.sleep(0.001 * (round % 4))
    f.close()
    lock.acquire()

print(len(results), all(r in ("end", "error") for r in results))
os.remove(P)
