# Truth of texts: interned and made at run time, empty or not, non-ASCII,
# bytes, and a str subclass whose __bool__ decides instead.
class Falsy(str):
    def __bool__(self):
        return False


def made(*parts):
    return "".join(parts)


values = ["", "a", made("", ""), made("ab", "c"), made("é"), "x" * 300, made("x" * 300)[:0], "abc"[1:1],
          "abc"[1:], b"", b"x", bytearray(), Falsy("yes"), Falsy(""), str(Falsy("long"))]
print([bool(v) for v in values])
print([1 if v else 0 for v in values], [v for v in values if not v])
words = [w.strip(".,") for w in made("a, .. b ,, c.").split()]
print([w for w in words if w], [not w for w in words])
