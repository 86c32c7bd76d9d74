# Results of %, str.format and str() of every length around the room a
# short result is built in before it moves to the heap (the move may come
# from a padded field, a long argument or a nested conversion), with
# non-ASCII text, and after a conversion that raised half way.
def check(label, got, want):
    if got != want:
        print(label, len(got), len(want), repr(got[:20]), repr(want[:20]))
        return 1
    return 0


bad = 0
for n in range(40, 150, 3):
    word = "\u00e9x" * (n // 3) + "y" * (n % 3)
    bad += check("%s", "<%s|%d>" % (word, n), "<" + word + "|" + str(n) + ">")
    bad += check("%*d", "%*d" % (n, 7), " " * (n - 1) + "7")
    bad += check("format", "{:>{}}/{}".format("ab", n, word), " " * (n - 2) + "ab/" + word)
    bad += check("str list", str(["z" * n]), "['" + "z" * n + "']")
    bad += check("%c", "%c%s" % (0x20AC, "q" * n), "\u20ac" + "q" * n)
    bad += check("bytes", b"%s-%d" % (b"k" * n, n), b"k" * n + b"-" + str(n).encode())
print(bad)


class Loud:
    # A __str__ that itself formats a long result.
    def __init__(self, n):
        self.n = n

    def __str__(self):
        return "L%s" % ("-" * self.n)


class Broken:
    def __str__(self):
        raise ValueError("no text")

    __repr__ = __str__


print(str(Loud(200))[:5], len(str(Loud(200))), len("%s|%s" % (Loud(10), Loud(150))), "{} {}".format(Loud(3), Loud(0)))
for obj in (Broken(), [1, Broken()]):
    try:
        print("%s and more text to come %s" % ("x" * 50, obj))
    except ValueError as e:
        print("raised", e)
    try:
        print(str(obj))
    except ValueError as e:
        print("raised", e)
print("%s after" % "fine", str(12345678901234567890), "%.3f" % 2.5, "%-6s|" % "ab")
