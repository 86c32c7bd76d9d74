# searching, counting and replacing with negative and None bounds, empty
# needles and non-ASCII text (indexes count code points)
s = "abcabcabc"
print(s.find("c", -4), s.find("c", -100, -1), s.rfind("ab", -5), s.find("a", None, None), s.count("a", -3), s.count("bc", 2, -1))
print(s.index("c", 3, None), s.rindex("a", 0, -1), s.find("", 20), s.find("", 9), s.rfind(""), s.count("", 4, 2))
print(s.replace("abc", "x", -1), s.replace("b", "", 2), s.replace("", "-", 2), "é日".replace("", "|"), s.replace("zz", "y"))
print(s.split("b", 0), s.rsplit("b", 0), s.split("b", -1), s.rsplit("c", 1), s.rsplit("abc"), "a".split("a"))
print("x".center(4, "*") if False else "x".center(4), "abc".center(-1), s.startswith("c", -1), s.startswith("a", 100), s.endswith(""), s.startswith("", 9))
print("é日x".find("x"), "é日x".index("日"), "é日xé".rfind("é"), "é日é".count("é"), "日本日本".rindex("本", 0, 3), "aé".find("é", 1))
print("{:>6}|{:^6}|{:<6}".format("é日", "é日", "é日"), "%-4s|%4s" % ("日", "日"))
print("a\tb".split(), "x".join("abc"), "".join(["é", "日"]))
# One-byte needles at both ends, absent, and as NUL or high bytes, both ways.
b = b"\x00ab\xffa\x00"
print(b.find(b"\x00"), b.rfind(b"\x00"), b.find(b"\xff"), b.rfind(b"a", 0, 2), b.find(b"z"), b.rfind(b"z"), b.split(b"\x00"), b.rsplit(b"a", 1))
print("xabx".find("x"), "xabx".rfind("x"), "xabx".rfind("x", 0, 3), "xabx".find("x", 1, 3), "a,b,,c,".split(","), "a,b,,c,".rsplit(",", 2), bytearray(b"1-2-3").split(b"-"))

# Substring search around the size where a short text is searched by its
# first byte: texts of 255-258 bytes and needles of 15-18 bytes, the needle
# at the very end, overlapping partial matches and non-ASCII needles.
for hay_len in (0, 1, 2, 255, 256, 257, 258):
    for needle in ("ab", "aab", "a" * 15 + "b", "a" * 16 + "b", "a" * 17 + "b", "éb", "b"):
        hay = ("a" * hay_len)[: max(0, hay_len - len(needle))] + needle if hay_len >= len(needle) else "a" * hay_len
        print(hay_len, len(needle), hay.find(needle), hay.rfind(needle), hay.count(needle), needle in hay,
              hay.find(needle, 3), hay.find(needle, 0, hay_len - 1), ("x" + hay).index(needle) if needle in hay else -1,
              len(hay.split(needle)), hay.replace(needle, "!")[-3:], end=" /")
    print()
# A start alone, counted from the front over ASCII and multi-byte text: at,
# before and past the end, and an empty needle there.
for t in ("abcabc", "éaé日a", "日本語", ""):
    n = len(t)
    print([(t.find("a", k), t.find("", k), t.count("a", k), t.count("", k), t.rfind("a", k), t.startswith("a", k),
            t.find("a", k, None), t.find("a", -k - 1)) for k in (0, 1, 2, n - 1, n, n + 1, n + 9, 2 ** 40)])
try:
    "abc".index("a", 1)
except ValueError as e:
    print(e)
