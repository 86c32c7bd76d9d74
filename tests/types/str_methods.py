# str methods of the member table, each with its main paths and argument forms
s = "hello world, hello"
print(s.find("hello"), s.find("hello", 1), s.find("hello", 1, 10), s.find("zz"), s.find(""))
print(s.rfind("hello"), s.rfind("hello", 0, 10), s.rfind("zz"), s.rfind("", 3))
print(s.index("world"), s.rindex("l"), s.count("l"), s.count("l", 5), s.count("l", 5, 12), s.count(""))
for f in (s.index, s.rindex):
    try:
        f("zz")
    except ValueError:
        print("ValueError")
print(s.replace("hello", "bye"), s.replace("hello", "bye", 1), s.replace("", "-"), "aaa".replace("a", "bb", 0))
print(s.split(), s.split(","), s.split("l", 2), "  a  b  ".split(), "  a  b  ".split(None, 1))
print(s.rsplit("l", 2), "  a  b  c ".rsplit(None, 1), "a,b,,c".split(","), "".split(), "".split(","))
try:
    "a".split("")
except ValueError:
    print("empty separator")
print("-".join(["a", "b", "c"]), "".join([]), ", ".join(x for x in "xyz"))
try:
    "-".join(["a", 1])
except TypeError:
    print("join TypeError")
print(s.startswith("hell"), s.startswith("world", 6), s.startswith("x"), s.endswith("llo"), s.endswith("no"), s.startswith(""), "".endswith(""))
print(repr("  \t x y \n ".strip()), repr(" x ".lstrip()), repr(" x ".rstrip()), "xxhixx".strip("x"), "abchicba".strip("abc"))
print("xxhixx".lstrip("x"), "xxhixx".rstrip("x"), repr("".strip()), repr("xxx".strip("x")))
print(s.partition(" "), s.partition("zz"), s.rpartition(" "), s.rpartition("zz"))
try:
    s.partition("")
except ValueError:
    print("empty separator")
print(repr("ab".center(6)), repr("ab".center(7)), repr("abc".center(2)), repr("a".center(4)))
print("MiXeD 1".lower(), "MiXeD 1".upper())
for t in ("", " \t\n", "abc", "Abc", "ABC", "abc1", "123", "12a", "a b"):
    print(repr(t), t.isspace(), t.isalpha(), t.isdigit(), t.isupper(), t.islower())
print("héllo".encode(), "abc".encode("utf-8"), len("héllo"), len("héllo".encode()))
print("a{}b{}".format(1, 2))
print("abc" * 3, 2 * "ab", "abc" * 0, "abc" * -1, "a" + "b", "b" in "abc", "" in "abc", "d" not in "abc")
print(str(), str(12), str("x"), str(b"ab", "utf-8"), str([1, "a"]), repr("it's"), repr('say "hi"'), repr("a\nb\t\\\x01"))
print(ord("a"), ord("é"), chr(97), chr(233), chr(0x263A), len(chr(0x263A)))
# character sets with multi-byte characters strip whole characters only
for t, cs in (("ééxé", "è"), ("èéxéè", "è"), ("日本x本日", "日"), ("日本x本日", "本日"), ("aé", "\u00c3"), ("ée", "e\u00e9")):
    print("[%s] [%s] [%s]" % (t.strip(cs), t.lstrip(cs), t.rstrip(cs)), len(t.strip(cs)))
print(b"\xc3\xa9\xc3".strip(b"\xc3"), b"\xa9x\xa9".strip(b"\xa9"))
for t in ("a\nb\r\nc\rd", "a\n", "\n\n", "", "x", "a\r", "a\r\n\r\nb"):
    print(t.splitlines(), t.splitlines(True), t.splitlines(keepends=True), t.encode().splitlines())
# lower and upper of texts the mapping leaves alone, of str subclasses and of
# the byte types (a bytearray's result is its own copy).
class Word(str):
    pass
for t in ("abc", "Abc", "ABC", "", "a1-b", "x" * 300, "X" * 300 + "y", Word("abc"), Word("ABC")):
    lo, up = t.lower(), t.upper()
    print(lo[:8], up[:8], len(lo), type(lo).__name__, type(up).__name__, lo == t.lower(), up.lower() == lo)
ba = bytearray(b"abc")
lo = ba.lower()
ba[0] = 65
print(lo, ba, b"abc".lower(), b"ABC".upper(), bytearray(b"Ab").upper())
