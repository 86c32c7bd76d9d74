# slicing and indexing of str and bytes, steps of both signs, unicode text
for t in ("abcdefgh", "héllo wörld", b"abcdefgh"):
    print(t[0], t[-1], t[2:5], t[:3], t[3:], t[::2], t[1::3], t[::-1], t[::-2], t[5:1:-1], t[-2:-6:-2])
    print(t[100:], t[-100:2], t[2:100], t[5:2], t[::100], t[::-100], t[:], t[len(t):])
    for i in (len(t), -len(t) - 1):
        try:
            t[i]
        except IndexError:
            print("IndexError")
    try:
        t[::0]
    except ValueError:
        print("ValueError")
try:
    key = "x"
    "abc"[key]
except TypeError:
    print("TypeError")
s = "日本語テキスト"
print(s[1], s[1:3], s[::-1], s[::3], len(s))
for c in "aé日":
    print(c, end=" ")
print()
print(list(b"ab\xff"), [c for c in "xyz"])

# Slices taken at once from interned words, heap texts, bytes and a str
# subclass (which goes the general way), with bad bounds raising the same
# errors, and a slice object made apart that stays usable.
class S(str):
    def __getitem__(self, k):
        return "sub" + str(k.start)
w, h, b = "split", "héllo wörld" * 3, b"bytes\xff"
print(w[1:3], w[::-1], w[-2:], h[2:9], h[-5:-1:2], b[1:4], b[::-2], S("abc")[1:2])
for bad in (lambda: w["a":], lambda: b[:1.5], lambda: h[::0]):
    try:
        bad()
    except (TypeError, ValueError) as e:
        print(type(e).__name__)
sl = slice(1, 4)
print(w[sl], h[sl], b[sl], sl)
# A slice that covers the whole of an exact str is that str; a str
# subclass's slice is a new plain str.
class Tag(str):
    pass
for t in ("abc", "x" * 40, "héllo", Tag("hello")):
    print(t[:] is t, t[0:] is t, t[-len(t):] is t, t[-100:100] is t, t[:-1] is t, type(t[:]).__name__, t[:] == t)
