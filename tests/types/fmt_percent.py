# printf-style formatting with %: conversions, flags, width, precision and *
cases = [
    ("%d|%i|%5d|%-5d|%05d|%+d|% d|%+05d|%-+5d", (42, 7, 42, 42, 42, 42, 42, 42, 42)),
    ("%d|%+d|% d|%05d|%-6d|", (-42, -42, -42, -42, -42)),
    ("%x|%X|%#x|%#X|%08x|%#08x|%-#8x|%o|%#o|%#5o", (255, 255, 255, 255, 255, 255, 255, 8, 8, 8)),
    ("%x|%o|%#x", (-255, -8, -255)),
    ("%s|%10s|%-10s|%.2s|%10.2s|%-6.3s|", ("abc", "abc", "abc", "abc", "abc", "abcdef")),
    ("%r|%r|%r|%s", ("a'b", [1, "x"], b"z", None)),
    ("%c|%c|%3c|%-3c|", ("a", 65, "z", "y")),
    ("%e|%E|%.2e|%10.3e|%-12.1e|%+e", (12345.678, 0.00012, 1.5, -1.5, 2.0, 1.0)),
    ("%f|%.2f|%8.3f|%-8.1f|%08.2f|%+.1f|% .1f|%.0f", (3.14159, 2.675, -1.5, 1.26, -3.5, 2.0, 2.0, 2.6)),
    ("%g|%g|%g|%.3g|%G|%g|%10.4g|%-10g|", (0.0001, 123456789.0, 1e-5, 3.14159, 1e20, 100.0, 2.5, 1.5)),
    ("%*d|%-*d|%.*f|%*.*f|", (5, 1, 5, 2, 2, 3.14159, 8, 3, 2.5)),
    ("%d%%|%%|%5.1f%%", (50, 12.34)),
    ("%d|%x|%f", (True, 10, 1)),
    ("%d|%s", (2 ** 70, 10 ** 20)),
]
for fmt, args in cases:
    print(fmt % args)
print("%s" % "one", "%d" % 3, "%s" % (1,), "%s" % [1, 2], "%(a)s-%(b)05d" % {"a": "x", "b": 7})
print(b"%s|%d|%5s|%x" % (b"ab", 5, b"c", 255))
print("%c" % 233, "%c" % 0x263A, "%c" % "é", len("%c" % 0x263A), ("%c" % 233).encode())
for fmt, args in (("%d", ("x",)), ("%d %d", (1,)), ("%d", (1, 2)), ("%z", (1,)), ("%c", ("ab",)), ("%(a)s", (1,))):
    try:
        print(fmt % args)
    except (TypeError, ValueError, KeyError) as e:
        print(type(e).__name__)
print("[%5s][%-4s][%.1s][%3c]" % ("é", "日本", "éa", 233))
print("[{:5}][{:^5}][{:.1}][{:*>4}][{:é^5}]".format("é", "日本", "éa", "日", "x"))
print("%x %X %o" % (2**64, 2**64 + 10, 2**65), "{:x}|{:,}".format(2**70, 2**70))
print("%s %r" % ((1, 2), "x"), "%s" % ((1, 2),), "%.3s|%5.1s|" % (b"abcd", [1]))
print(b"%c|%c|%c|%3c|%-3c|" % (65, 233, b"z", 66, b"y"), "%c|%3c" % ("é", "x"))
for a in (256, -1, b"ab", "x"):
    try:
        print(b"%c" % a)
    except (TypeError, OverflowError) as e:
        print(type(e).__name__)
# Results around and beyond the size the builder starts with, long literal
# runs between conversions, non-ASCII literal text, and results equal to
# texts that exist already.
for n in (240, 250, 253, 254, 255, 256, 300, 1000):
    pad = "x" * n
    r = ("%s|%d|" + pad + "%%é%s") % ("é" * 3, n, "日" * (n // 7))
    print(n, len(r), len(r.encode()), r[:12], r[-5:], r == "é" * 3 + "|" + str(n) + "|" + pad + "%é" + "日" * (n // 7))
print(("%s" % "append") == "append", ("%s%s" % ("app", "end")) is not None, "%s" % "" == "")
print(("|%s|" * 40) % tuple(range(40)))
