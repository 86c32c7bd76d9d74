# re against python3: one table of (pattern, subject) cases run through
# match and search, then split and sub with str, bytes and callable
# replacements, where both engines agree on the rules.
import re

from _groups import groups


CASES = [
    # alternation order
    ("a|ab", "ab"), ("ab|a", "ab"), ("x|y|z", "zyx"), ("(a|ab)(c|bcd)", "abcd"), ("(?:cat|dog)s?", "a dogs life"),
    ("|a", "a"), ("a|", "b"),
    # greedy and lazy loops
    ("a*", "aaab"), ("a*?", "aaab"), ("a+?", "aaab"), ("a*?b", "aab"), ("a+b", "caaab"), ("a??b", "ab"),
    ("<.*>", "<a><b>"), ("<.*?>", "<a><b>"), ("(ab)*", "ababx"), ("(ab)+?", "ababx"), ("(a|b)*c", "abbac"),
    ("x(ab)*?y", "xababy"), ("(a+)(a+)", "aaaa"), ("(a+?)(a+)", "aaaa"), ("(a*)(a*)", "aaa"), (".*x", "abcxdex"),
    ("(a*)*b", "aaab"), ("(a*)+b", "aab"), ("(a?)+", "aa"), ("(a|)*b", "aab"), ("(?:a*)*", "aaa"), ("(a*)*", "b"),
    ("(a*|b)*c", "abac"), ("(?:a*)+b", "aaa b"), ("(a*)*$", "aaa b"), ("((a*)*)*", "aaa b"), ("(a*)+?", "aaa b"),
    ("(a*?)*", "aaa b"), ("(|a)*", "aaa b"), ("(^)*", "aaa b"), ("($)+", "aaa b"), ("(a*)*b", "aaaac"), ("((a)|b)*", "ab"), ("(a)*", "aaa"), ("(?:(a)|b)*", "ab"),
    # classes
    ("[a-c]+", "abcd"), ("[^a-c]+", "abxyz"), ("[abc-]+", "a-b-d"), ("[a\\-z]+", "-az"), ("[\\d.]+", "v1.25x"),
    ("[\\s,]+", "a ,\t b"), ("[\\w]+", "hi_there!"), ("[^\\W\\d]+", "ab12cd"), ("\\d+", "abc 123 45"),
    ("\\D+", "12abc3"), ("\\s+", "a \t\n b"), ("\\S+", "  xy  "), ("\\w+", "  foo_1 bar"), ("\\W+", "ab, cd"),
    ("[.]", "a.b"), ("\\.", "a.b"), ("a.c", "abc a\nc"), ("[a-a]", "a"),
    ("[0-9a-fA-F]+", "xDEADbeef9z"),
    # anchors
    ("^a", "ba"), ("^b", "ab"), ("b$", "ab"), ("a$", "ab"), ("^$", ""), ("^", "abc"), ("$", "abc"), ("^abc$", "abc"),
    ("(^a|b)", "cab"), ("x*$", "axx"),
    # groups that took no part
    ("(a)|b", "b"), ("(a)?b", "b"), ("(a)?(b)?(c)", "c"), ("((a)|(b))+", "ab"), ("(a(b)?)+", "aba"),
    ("(?:(x)|(y))z", "yz"),
    # escapes taken literally, and characters that are not special here
    ("\\(\\)", "f()"), ("\\\\", "a\\b"), ("a\\*", "aa*"), ("}", "a}"), ("]", "a]"),
    # longer subjects
    ("(\\w+)@(\\w+)\\.com", "mail bob@example.com now"), ("\\d+-\\d+-\\d+", "date: 2024-01-31."),
    ("(\\d+)\\s*(\\w+)", "there are   42 apples"), ("[a-z]+ing", "nothing doing singing"),
]

for pattern, subject in CASES:
    for fn in (re.match, re.search):
        print(repr(pattern), repr(subject), groups(fn(pattern, subject)))
    bp, bs = pattern.encode(), subject.encode()
    print(groups(re.search(bp, bs)) == (None if groups(re.search(pattern, subject)) is None
                                         else [None if g is None else g.encode() for g in groups(re.search(pattern, subject))]))
    c = re.compile(pattern)
    print(groups(c.match(subject)) == groups(re.match(pattern, subject)), groups(c.search(subject, 0)) == groups(re.search(pattern, subject)))

SPLITS = [("a", "bab", 0), ("a", "babab", 1), ("a", "babab", 2), (",\\s*", "x, y,z,  w", 0), ("\\d+", "a1b22c333", 0),
          ("x", "abc", 0), ("a", "aaa", 0), ("[;:]", ";a:b;", 0), ("\\s+", "  lead and trail  ", 0),]
for pattern, subject, maxsplit in SPLITS:
    print(re.compile(pattern).split(subject, maxsplit), re.compile(pattern.encode()).split(subject.encode(), maxsplit))
print(re.compile("a").split("bab"))

SUBS = [("a", "x", "bab", 0), ("a", "x", "aaaa", 2), ("\\s+", " ", "a  b\t\tc\n", 0), ("(\\w+)=(\\w+)", r"\2=\1", "a=1, bb=22", 0),
        ("(a)(b)?", r"[\1\2]", "ab a", 0), ("(\\d)", r"<\g<1>>", "a1b2", 0), ("o", r"\\", "foo", 0), ("x", "y", "abc", 0),
        ("[aeiou]", "", "education", 0), ("(a)", r"\1\1", "ba", 0), ("l+", "L", "hello world", 1)]
for pattern, repl, subject, count in SUBS:
    print(re.sub(pattern, repl, subject, count), re.compile(pattern).sub(repl, subject, count),
          re.sub(pattern.encode(), repl.encode(), subject.encode(), count))

print(re.sub("[a-z]+", lambda m: m.group(0).upper(), "ab cd 12 ef"))
print(re.sub(b"\\d+", lambda m: str(int(m.group(0)) * 2).encode(), b"a1 b22 c333"))
print(re.sub("(\\w)(\\d)", lambda m: m.group(2) + m.group(1), "a1 b2 cc"))
kept = []
print(re.sub("\\d", lambda m: kept.append(m) or "#", "1a2b3"), [m.group(0) for m in kept])
s = "no match here"
print(re.sub("xyz", "!", s) is s, re.sub("(a", "", "") if False else "ok")

for bad in ("*a", "a**", "(a", "a)", "[a", "a|*", "\\", "(?<n>a)", "[z-a]"):
    try:
        re.compile(bad)
        print(repr(bad), "compiled")
    except Exception as e:
        print(repr(bad), "refused")
m = re.match("(a)(b)?", "a")
for i in (-1, 3, 10):
    try:
        m.group(i)
    except IndexError:
        print("IndexError", i)
try:
    re.sub("(a)", r"\5", "a")
except Exception:
    print("refused group 5")
for bad in (5, None, [1]):
    try:
        re.search("a", bad)
    except TypeError:
        print("TypeError")
