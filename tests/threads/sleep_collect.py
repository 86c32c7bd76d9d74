# Collections while a thread sleeps: its objects stay alive and the sleep
# carries on to its end afterwards.
import _thread
import gc
import time

done = _thread.allocate_lock()
done.acquire()
report = []


def sleeper():
    held = [str(i) * 3 for i in range(50)]
    t0 = time.time()
    time.sleep(0.3)
    report.append(time.time() - t0 >= 0.25)
    report.append(held == [str(i) * 3 for i in range(50)])
    done.release()


_thread.start_new_thread(sleeper, ())
while not done.acquire(0):
    gc.collect()
    junk = [[i] for i in range(20)]
print(report)
