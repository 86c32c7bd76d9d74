# The child of faults.py: 2,000 connections never closed, half of them with
# contexts of their own, leave the resident size flat after collections.
import gc
from _streams import Silent, client


def rss_kb():
    with open("/proc/self/status") as f:
        return int(f.read().split("VmRSS:")[1].split()[0])


def unclosed(n, shared):
    for i in range(n):
        c = shared or client()
        c.wrap_socket(Silent(), do_handshake_on_connect=False)
        if i % 50 == 49:
            gc.collect()


shared = client()
unclosed(200, shared)
unclosed(200, None)
before = rss_kb()
unclosed(1000, shared)
unclosed(1000, None)
grown = rss_kb() - before
print("rss flat", grown < 16000, grown if grown >= 16000 else "")

