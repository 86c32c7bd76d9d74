# replace with results of every size class: empty, short, exactly at and
# past the longest interned text (255 bytes), more hits than the first pass
# remembers (32), shrinking and growing patterns, limits, bytes and
# non-ASCII text.
cases = [
    ("a-b-c", "-", ""), ("a-b-c", "-", "--"), ("aaaa", "aa", "b"), ("aaa", "a", "aa"),
    ("x" * 255, "x", "y"), ("x" * 254 + "zz", "zz", "z"), ("x" * 254 + "z", "z", "zz"),
    ("ab" * 40, "b", "ccc"), ("ab" * 40, "ab", ""), ("é-é-é", "-", "ü"), ("ééé", "é", "e"),
    ("no hit here", "zz", "q"), ("end hit", "hit", "HIT"), ("hit start", "hit", ""),
]
for text, old, new in cases:
    for count in (-1, 0, 1, 33, 100):
        r = text.replace(old, new, count)
        b = text.encode().replace(old.encode(), new.encode(), count)
        assert b == r.encode(), (text, old, new, count)
        print(len(r), r[:12], r[-6:], hash(r) == hash("".join(list(r))), end="; ")
    print()
d = {"split": 1}
print(d["spxit".replace("x", "l")], "a,b".replace(",", "") in {"ab": 0})
s = "x" * 300
print(s.replace("x", "") == "", len(s.replace("xx", "x")), b"abc".replace(b"b", bytearray(b"BB")))
