# Texts that __str__ and __repr__ have just made, with no other reference,
# written into a growing result while collections run: the text must stay
# alive until it is copied. Here a collection runs at every allocation.
import gc
import io


class P:
    def __init__(self, n):
        self.n = n

    def __str__(self):
        if self.n == 0:
            return "P(a={0}, b={1}, c={2}, d={3})".format(36, 72, 72, 216)
        return "P(a={0}, b={1}, c={2})".format(self.n, self.n * 2, "x" * self.n)

    def __repr__(self):
        return "<" + str(self.n) * 3 + ">"


class B:
    def __repr__(self):
        return repr(bytes(range(65, 65 + 20)))


if hasattr(gc, "threshold"):
    gc.threshold(0)
out = []
for n in (0, 1, 7, 30, 0):
    p = P(n)
    out.append("%d: %s" % (n, p))
    out.append("{}: {}|{!r}".format(n, p, p))
    out.append(f"{p} {p!r} {[p, B()]}")
    out.append(str([p, (p, B())]))
    s = io.StringIO()
    print(p, repr(p), B(), file=s)
    out.append(s.getvalue())
if hasattr(gc, "threshold"):
    gc.threshold(-1)
for line in out:
    print(line)
