# strip/lstrip/rstrip with the default whitespace, ASCII sets, sets holding
# multi-byte characters (which must never cut a character of self), empty
# sets, NUL bytes, bytes and bytearray selves, and the type errors.
cases = ["  a b \t\n", "\x0b\x0cx\r", "..,hello;!?", "", "....", "é.é", ".é.", "éé", "\x00x\x00"]
sets = [None, ".,;:!?", "é", ".é", "xé", "", "a\x00", "\u3000", "\x80"[:0] + "b"]
for c in cases:
    for st in sets:
        print([r.encode() for r in (c.strip(st), c.lstrip(st), c.rstrip(st))])
for st in sets[1:]:
    c = "\u3000é\u3000x\u3000"
    print([r.encode() for r in (c.strip(st), c.lstrip(st), c.rstrip(st))])
bs = [b"  a \t", b"\x80\xffab\xff", b"\xe9.\xe9", b"", b"\x00x\x00", b"\xc3\xa9x\xc3"]
bsets = [None, b"\xff\x80", b".", b"\xa9", b"\x00", b"", b"\xc3"]
for c in bs:
    for st in bsets:
        print(c.strip(st), c.lstrip(st), c.rstrip(st), bytearray(c).strip(st), bytearray(c).rstrip(st))
# A word looked up after stripping: an unchanged result is still equal.
counts = {}
for word in "Lorem, ipsum; dolor! ipsum. dolor".split():
    w = word.strip(".,;:!?")
    counts[w] = counts.get(w, 0) + 1
print(sorted(counts.items()))
for bad in [(b"x", "x"), ("x", b"x"), ("x", 5), (bytearray(b"x"), "x")]:
    try:
        bad[0].strip(bad[1])
    except TypeError:
        print("TypeError", type(bad[0]).__name__, type(bad[1]).__name__)
# Sets made at run time, and interned sets used in turn.
dyn = "".join(["?", "!", "é"])
for t in ["?é!x!?", "!!", "é?x", "x"]:
    print([r.encode() for r in (t.strip(dyn), t.strip("?!"), t.rstrip(dyn), t.lstrip("x!"), t.strip("é?!x"))])
