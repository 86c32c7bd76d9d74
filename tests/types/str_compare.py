# comparisons and hashing of str and bytes
print("a" < "b", "a" < "ab", "abc" < "abd", "b" > "abc", "" < "a", "é" > "z", "abc" <= "abc", "abc" >= "abd")
print(b"a" < b"b", b"ab" > b"a", b"\xff" > b"a", b"abc" == b"abc", b"abc" != b"abd")
print("a" == b"a", "a" != b"a", "1" == 1, [] == "")
for a, b in (("a", b"a"), ("a", 1), (b"a", 1), ("a", None), ("a", [1])):
    for op in ("<", "<=", ">", ">="):
        try:
            eval("a %s b" % op)
            print("no error")
        except TypeError:
            print("TypeError", op)
d = {"a": 1, b"a": 2, "é": 3, "": 4}
print(d["a"], d[b"a"], d["é"], d[""], "ab"[0:1] in d, hash("abc") == hash("ab" + "c"), hash(b"xy") == hash(bytes([120, 121])))
st = {"x", "x", "y", "x" + "", b"x"}
print(len(st), "x" in st, b"x" in st, b"y" in st)
try:
    print(b"a" in "abc")
except TypeError:
    print("TypeError")
# long texts built at run time find keys made from literals
k = "x" * 100
d = {k: 1, "é" * 30: 2, b"z" * 70: 3}
print(d[("x" * 50) * 2], d["é" * 15 + "é" * 15], d[b"z" * 35 + b"z" * 35], ("x" * 50) * 2 in {k}, "ab" + "c" in {"abc": 0})
