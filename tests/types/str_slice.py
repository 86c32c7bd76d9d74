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
