# splitlines over every mix of "\n", "\r" and "\r\n", with and without keepends,
# for str, bytes and bytearray, and over long texts of one kind of line end.
cases = ["", "a", "\n", "\r", "\r\n", "\n\r", "a\nb", "a\r\nb\r\n", "a\rb\rc", "a\n\nb\n", "\r\r\n\n", "x" * 100 + "\r" + "y" * 50,
         "é\nü\r\n€\r", "no end", "trail\n", "\r\n\r\n", "mixed\rold\nnew\r\nend"]
for c in cases:
    print(c.encode(), [l.encode() for l in c.splitlines()], [l.encode() for l in c.splitlines(True)],
          [l.encode() for l in c.splitlines(keepends=True)])
for c in [b"a\nb\r\nc\rd", b"", b"\r", b"x\r\n"]:
    print(c.splitlines(), c.splitlines(True), bytearray(c).splitlines())
big = "\r".join(str(i) for i in range(3000))
print(len(big.splitlines()), big.splitlines()[-2:], len(("ab\n" * 5000).splitlines()))
