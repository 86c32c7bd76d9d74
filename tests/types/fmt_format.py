# str.format and f-strings: alignment, fill, sign, #, 0, width, comma,
# precision, types, conversions, nested fields, indexes and attributes
cases = [
    ("{:<8}|{:>8}|{:^8}|{:^7}|", ("ab", "ab", "ab", "ab")),
    ("{:*<8}|{:*>8}|{:*^8}|{:0>5}|{:.<6}", ("ab", "ab", "ab", "7", "x")),
    ("{:<6}|{:>6}|{:^6}|{:=6}|{:*=+7}|{:06}|{:=+06}", (42, 42, 42, -42, 42, -42, 42)),
    ("{:+}|{:-}|{: }|{:+}|{: }", (5, 5, 5, -5, -5)),
    ("{:x}|{:X}|{:#x}|{:#X}|{:o}|{:#o}|{:b}|{:#b}|{:08b}|{:#010x}", (255, 255, 255, 255, 8, 8, 5, 5, 5, 255)),
    ("{:d}|{:,}|{:,d}|{:10,}|{:010,}|{:,}", (1234567, 1234567, -1234567, 1234567, 1234567, 123)),
    ("{:e}|{:.2e}|{:E}|{:10.3e}|{:f}|{:.1f}|{:8.2f}|{:<8.2f}|{:^9.2f}|{:+.3f}", (1234.5, 0.000123, 1e10, 2.5, 1.5, 2.26, 3.14159, 3.14159, 3.14159, 1.0)),
    ("{:g}|{:.3g}|{:G}|{:g}|{:%}|{:.1%}|{:10.2%}", (0.0001, 1234.5, 1e-20, 1e16, 0.5, 0.123, 1.0)),
    ("{:s}|{:.2}|{:5.1}|{:>5.3s}|", ("abc", "abcdef", "xyz", "hello")),
    ("{!r}|{!s}|{!r:>8}|{!s:*^9}", ("a", "a", "ab", [1])),
    ("{0}{1}{0}|{1}", ("a", "b")),
    ("{}{}|{}", ("a", "b", "c")),
    ("{c}|{a}{b}|{a!r}", ()),
    ("{0[1]}|{0[0][1]}|{1[k]}|{1[k]!r}", ([["x", "y"], "z"], {"k": "v"})),
    ("{:{}}|{:{}.{}}|{:{w}.{p}f}|{:>{w}}", ("a", 4, 3.14159, 8, 3, 2.71828, "r")),
    ("{{}}|{{{}}}|{{x}}", (7,)),
    ("{:c}|{:c}|{:c}", (65, 233, 0x263A)),
]
for fmt, args in cases:
    print(fmt.format(*args, a=1, b=2, c="C", w=9, p=2))
class P:
    def __init__(self):
        self.x = 3
        self.inner = self
p = P()
print("{0.x}|{0.inner.x}|{p.x}".format(p, p=p))
n, w, v = 42, 10, 3.14159
print(f"{n}|{n:>{w}}|{v:.2f}|{n!r}|{'s'!r}|{n + 1:x}|{[n, 'a']}|{n:#x}|{v:{w}.{n // 20}}")
print("{:05}|{:<05}|{:>05}|{:^05}|{:x<05}".format(7, 7, 7, 7, 7), "{:05}|{:>05}".format("ab", "ab"))
print(("{:c}".format(0x263A)).encode(), len("{:c}".format(0x263A)))
for fmt, args in (("{", ()), ("}", ()), ("{0}", ()), ("{:d}", ("x",)), ("{:s}", (1,)), ("{a}", ()), ("{!x}", (1,)), ("{0[5]}", ([1],)),
                  ("{:=}", ("a",)), ("{0.nope}", (1,)), ("{}{0}", (1, 2))):
    try:
        print(fmt.format(*args))
    except (ValueError, IndexError, KeyError, AttributeError, TypeError) as e:
        print(type(e).__name__)
print("{:,d}|{:#x}|{:#o}|{:#b}".format(-1000, 0, 0, 0))
print("%#x|%#o|%#X|%+x|% o|%-#6x|%06.2f|%-+8.3e|%.0e" % (0, 0, 10, 10, 8, 15, -1.5, 12.5, 12345.0))
print("{:08.3f}|{:+08d}|{:^+9d}|{:*^+9.1f}|{:e}|{:.0%}".format(-3.14159, 42, 42, 2.25001, 0.0, 0.5))
print("%5.1f%%|%-5d|%5s|%-5r|" % (99.5, -3, None, None), "%s %s" % ("a", ("b", "c")))
print("{0!r:^10}|{0!s:*<6}|{1!r}".format("q", b"z"), "{:>{}}|{:^{w}}|{:{f}{a}{w}}".format("x", 3, "y", "z", w=5, f="-", a=">"))

# Small ints and strs formatted directly: every alignment and fill around
# them, zero padding of negative numbers, the ends of the small-int range and
# just past it, bools (their text under an empty spec), subclasses, widths
# below and above a multi-byte text's length, and precision on text.
class MyInt(int):
    def __str__(self):
        return "mine"
class MyStr(str):
    pass
ints = [0, 7, -7, 12345, -(2 ** 62), 2 ** 62 - 1, 2 ** 62, -(2 ** 62) - 1, 2 ** 63, True, False]
for spec in ("", "d", "5", "<5", "^6", "=6", "05", "*>7", "é<4", "+", " ", ",", "x"):
    print(spec, "|".join(("{:" + spec + "}").format(v) for v in (ints[:-2] if "é" in spec else ints)))
for fmt in ("%d", "%5d", "%-5d", "%05d", "%+d", "% d", "%x"):
    print(fmt, "|".join(fmt % v for v in ints))
texts = ["", "ab", "éé", "日本語", MyStr("sub")]
for spec in ("", "s", "1", "3", "<5", "^7", ">6", "*^5", ".1", ".2", "5.1", "é>4"):
    print(spec, "|".join(("{:" + spec + "}").format(t) for t in texts[:4]), "{:s}".format(texts[4]) if spec == "s" else "")
print("%3s|%-4s|%.1s|%5.2s|" % ("é", "日本", "日本", "abc"), "{}-{}".format(MyStr("x"), MyInt(3)))
