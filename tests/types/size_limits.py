# sizes past what memory holds are errors, never a wrap-around or a cut-down
# number: repetition, padding, '*' widths and precisions, deque lengths
from collections import deque
cases = [lambda: "a" * 2**62, lambda: [1] * 2**62, lambda: (1,) * 2**61, lambda: b"ab" * 2**62, lambda: "ab".center(2**62),
         lambda: "%*d" % (2**40, 1), lambda: "%.*f" % (2**40, 1.0), lambda: "%-*s" % (-2**40, "x"), lambda: "{:99999999999}".format(1),
         lambda: deque((), 2**62), lambda: bytes(2**62), lambda: "%c" % 2**70, lambda: "{:c}".format(-1)]
for i, f in enumerate(cases):
    try:
        f()
        print(i, "no error")
    except (MemoryError, OverflowError, ValueError) as e:
        print(i, type(e).__name__)
print("ab" * -3, [1] * -5, "%*d|%-*d|" % (3, 1, -3, 2))
