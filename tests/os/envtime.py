# Environment lookups with defaults and the wall-clock functions.
import os
import time

print(os.getenv("KELBO_SURELY_UNSET_VAR"), os.getenv("KELBO_SURELY_UNSET_VAR", 5))
print(os.getenv("HOME") is not None, os.sep)
print(len(os.urandom(0)), len(os.urandom(7)), len(os.urandom(100000)))
print(type(os.urandom(3)).__name__)

t = time.time()
print(type(t).__name__, t > 1.6e9, abs(time.time_ns() / 1e9 - t) < 5)
for secs in (0, 86399, 946684800, 951782400, 1709251199, 2000000000):
    print(tuple(time.gmtime(secs)))
for secs in (0, 951782400, 1234567890, 1700000000.7):
    lt = time.localtime(secs)
    print(time.mktime(tuple(lt)) == int(secs), time.mktime(tuple(lt)[:8] + (-1,)) == int(secs))
now = time.localtime()
print(len(tuple(now)), 1 <= now[7] <= 366, 0 <= now[6] <= 6)
a = time.time()
time.sleep(0.05)
time.sleep(0)
b = time.time()
print(0.04 < b - a < 2)
