# The matcher's bounds: loops over one-byte atoms run over a 1 MB subject
# without deep recursion, loops whose body can match nothing end, other deep
# backtracking raises RuntimeError (also in a thread with a 64 KiB stack),
# and match objects handed to a callable stay valid after the call.
import _thread
import gc
import re
import time

from _groups import groups

big = "x" * 1000000
print(len(re.match(".*", big).group(0)), len(re.search("x+$", big).group(0)), re.search("a.*b", big),
      len(re.match("[a-z]*?$", big).group(0)), len(re.match("(?:x)*", big).group(0)))
print(len(re.sub("\\s+", " ", " \t\n" * 300000)), re.sub("x*", "", big), len(re.search("\\S+", " " * 500000 + "end").group(0)))
print(len(re.match(b".*", big.encode()).group(0)), re.match(".*y", big))
# Positions around the sizes where a match object stores them wider: groups
# at the very end, one that took no part, one from the start.
for n in (32767, 32768, 65537):
    s = "x" * (n - 2) + "ab"
    m = re.search("(a)(c)?(b)$", s)
    print(n, m.group(1), m.group(2), m.group(3), len(m.group(0)), len(re.match("(x*)", s).group(1)))


for p in ("(a*)*", "(a?)+", "(a|)*", "(?:a*)+b", "(a*)*$", "((a*)*)*", "(a*)+?", "(a*?)*", "(|a)*", "(^)*", "($)+"):
    m = re.search(p, "aaa b")
    print(p, groups(m))
print(len(re.match("(a*)*", "a" * 100000).group(0)), re.match("(a*)*b", "a" * 16 + "c"))
# A subject shorter than the pattern needs is not searched at all.
print(re.search("(a*)*(a*)*(a*)*(a*)*(a*)*" + "a" * 2800, "a" * 190), re.search("x(a|b)+y", "xy"))

try:
    re.match("(ab)*", "ab" * 200000)
except RuntimeError as e:
    print("RuntimeError", e)


def in_thread(out):
    for call in (lambda: re.match("(ab)*", "ab" * 20000), lambda: re.compile("(?:" * 3000 + ")" * 3000),
                 lambda: len(re.match(".*", "y" * 200000).group(0)), lambda: re.sub("(y)", "z", "y" * 50000)[:3]):
        try:
            out.append(call() if call is not None else None)
        except RuntimeError as e:
            out.append("RuntimeError")
        except Exception as e:
            out.append(type(e).__name__)


_thread.stack_size(65536)
out = []
_thread.start_new_thread(in_thread, (out,))
for i in range(3000):
    if len(out) == 4:
        break
    time.sleep(0.01)
print(["RuntimeError" if x == "RuntimeError" else type(x).__name__ if not isinstance(x, (int, str)) else x for x in out])

kept = []
result = re.sub("(\\w)(\\d)", lambda m: kept.append(m) or m.group(2), "a1 b2 c3 " * 50)
gc.collect()
junk = [str(i) * 10 for i in range(2000)]
print(result[:12], len(kept), [m.group(0) + m.group(1) for m in kept[:3]], kept[-1].group(2), kept[0] is not kept[1])
