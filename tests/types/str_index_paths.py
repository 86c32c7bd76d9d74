# Indexing, slicing and searching by character position give the same
# answers for ASCII text (where positions are byte offsets) and for text
# with characters of two, three and four bytes, around word-sized runs.
texts = [
    "plain ascii text of some length",
    "h\u00e9llo w\u00f6rld \u20ac and more text after it",
    "\U0001f600" * 5 + "abcdefghijkl" + "\u00e9" * 9,
    "abcdefgh\u00e9ijklmnopqrstuvwxyz0123456789",
    "",
]
for t in texts:
    out = []
    n = len(t)
    for a in range(-2, n + 3, 3):
        for b in range(-1, n + 3, 4):
            out.append(t[a:b])
            out.append(t[a:b:2])
        if -n <= a < n:
            out.append(t[a])
        out.append("%d %d %d" % (t.find("e", a), t.find("t", a, a + 9), t.count("e", a)))
    print(n, "|".join(out))
