# Tick arithmetic wraps modulo 2**62; sleeps, the platform texts and the
# environment setters of this system.
import os
import platform
import time

M = 2 ** 62
for t in (0, 1, 12345, M // 2, M - 10, M - 1):
    for d in (0, 10, -10, 2 ** 61 - 1, -(2 ** 61 - 1)):
        s = time.ticks_add(t, d)
        assert 0 <= s < M, (t, d, s)
        assert time.ticks_diff(s, t) == d, (t, d)
print(time.ticks_add(M - 1, 1), time.ticks_add(0, -1) == M - 1)
print(time.ticks_diff(0, M - 1), time.ticks_diff(M - 1, 0), time.ticks_diff(2 ** 61, 0))
for d in (2 ** 61, -(2 ** 61), 2 ** 70):
    try:
        time.ticks_add(0, d)
    except OverflowError as e:
        print("OverflowError", e)
a = time.ticks_ms()
u = time.ticks_us()
time.sleep_ms(20)
time.sleep_ms(-5)
time.sleep_us(1000)
time.sleep_us(0)
print(time.ticks_diff(time.ticks_ms(), a) >= 19, time.ticks_diff(time.ticks_us(), u) >= 20000)
print(time.ticks_cpu(), type(time.clock()).__name__)
# A fraction that rounds to a whole second carries into the seconds.
t0 = time.ticks_ms()
time.sleep(0.9999997)
print(990 <= time.ticks_diff(time.ticks_ms(), t0) < 1900)
try:
    time.sleep(-1)
except OSError as e:
    print("OSError", e.args[0])
for bad in ((2000, 1, 1), [2000] * 10):
    try:
        time.mktime(bad)
    except TypeError as e:
        print("TypeError", e)
print(time.mktime([2000, 1, 1, 0, 0, 0, 0, 0]) == time.mktime((2000, 1, 1, 0, 0, 0, 0, 0, -1)))

print(platform.platform(), platform.platform(1, 2), platform.python_compiler(), platform.libc_ver("x"))
print(os.system("exit 3"), os.system("true"))
os.errno(7)
print(os.errno())
os.putenv("KELBO_OS_TEST_VAR", "one two")
print(os.getenv("KELBO_OS_TEST_VAR"))
print(os.system('test "$KELBO_OS_TEST_VAR" = "one two"'))
os.unsetenv("KELBO_OS_TEST_VAR")
print(os.getenv("KELBO_OS_TEST_VAR", "gone"))
