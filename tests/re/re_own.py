# re's own rules: matching by bytes (a str result that cuts a character is a
# UnicodeError), unsigned class bounds, \n as the letter n, $ only at the very
# end, sub and split ending at the first empty match, split refusing groups,
# and the patterns refused.
import re

print(re.match("..", "é").group(0), re.match(".", "é") is not None, len(re.match(".*", "日本").group(0)))
for call in (lambda: re.match(".", "é").group(0), lambda: re.search("[é]", "é").group(0),
             lambda: re.compile("b.").split("abéc"),
             lambda: re.sub("^.", "", "é"), lambda: re.sub("^.", lambda m: m.group(0), "é"),
             # a slice that begins inside a character, one that ends inside a
             # four-byte one, a split piece after a match that ends inside one
             lambda: re.search("[^a]$", "aé").group(0), lambda: re.search("b..", "ab😀").group(0),
             lambda: re.compile("a.").split("aéb"),
             # whole characters inside the slice are fine
             lambda: re.search("b.+c", "abé日😀c").group(0), lambda: re.compile("x").split("éx日😀xé")):
    try:
        print(repr(call()))
    except UnicodeError:
        print("UnicodeError")
print(re.sub("[é]", "", "aéb"), re.sub(".", "x", "é"), re.match(b".", b"\xc3\xa9").group(0))
print(re.search(b"[ -\xff]+", b"\x01\xe9\x80 z").group(0), re.search(b"[\x80-\xff]+", b"a\xc3\xa9b").group(0),
      re.match(b"[^\x00-\x7f]", b"\xff").group(0), re.match(b"[\xf0-\xff]", b"\x10"))
print(re.match(b"\\w", b"\xe9"), re.match(b"\\W", b"\xe9").group(0), re.match(b"\\S", b"\xa0").group(0))
print(re.match(r"\n", "n").group(0), re.match(r"\n", "\n"), re.match("\n", "\n") is not None, re.match(r"\t\.", "t.").group(0))
print(re.search("a$", "a\n"), re.search("a$", "a").group(0), re.search("^b", "a\nb"))
print(re.sub("x*", "-", "abc"), re.sub("b*", "-", "abc"), re.sub("a|", "-", "aab"), re.compile("x*").split("axbc"),
      re.compile("a|").split("aab"))
print(re.sub("a", r"\n\t\q", "a"), re.sub("a", "x\\", "a"), re.sub("a", r"\g<0>\g<0", "ab"), re.sub("a", "x", "aaaa", -1),
      re.compile("b").split("abcbd", -1), re.sub("a", "b", "aaa", count=2))
print(re.match("a{2}", "a{2}").group(0), re.match("[]a]", "]a"), re.match("[^]", "\n").group(0) == "\n",
      re.match("[]", ""), re.search("(?:)", "x").group(0) == "")
try:
    re.compile("(a)b").split("xaby")
except NotImplementedError as e:
    print("NotImplementedError", e)
try:
    re.sub("(a)", r"\5", "a")
except IndexError as e:
    print("IndexError", e)

for bad in ("(x)" * 64, "(" + "ab" * 70 + ")*", "a" * 200 + "|b", "(?=a)", "(?P<n>a)", "a**", "*a", "(a", "a)",
            "[a", "[z-a]", "\\", "a|+", "(?", "[" + "a" * 128 + "]"):
    try:
        re.compile(bad)
        print(len(bad), "compiled")
    except ValueError as e:
        print(len(bad), "ValueError", e)
print(re.compile("(x)" * 63) is not None, re.compile("(" + "ab" * 20 + ")*") is not None,
      re.compile("[" + "a" * 127 + "]") is not None)

p = re.compile("(a)(b)?", 99)
m = p.match("ab")
print(str(p).startswith("<re "), m, m.group(), re.search("b", "ab", 5, 0).group(0), p.search("xab", 9).group(1))
print(re.match("a", "ba"), re.compile(p) is p, re.search(p, "zab").group(2))
