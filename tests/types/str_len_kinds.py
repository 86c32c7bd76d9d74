# len() of every kind of text: names, str objects made at run time (ASCII
# and multi-byte, lengths around whole eight-byte words), subclasses with
# and without their own __len__, bytes; lower/upper of the same texts.
class Plain(str):
    pass


class Counted(str):
    def __len__(self):
        return 1000


pieces = ["a", "é", "€", "𝄞", "ab"]
for n in (0, 1, 7, 8, 9, 15, 16, 17):
    for p in pieces:
        t = "".join([p] * n)
        print(n, p, len(t), len(t + "x"), len(t.upper()), t.upper() == t.lower().upper())
print(len("len"), len(Plain("abcé")), len(Counted("abc")), len(Counted("")), len(b"\xe9\x80"), len(bytearray(3)))
print([len(w.lower()) for w in "Ünïcode WORDS mixed-Case".split()], "MiXeD é".lower(), "mixed 5".upper())
