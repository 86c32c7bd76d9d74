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
# lower/upper results find (and are found by) equal texts made other ways:
# names, texts joined at run time, non-ASCII letters the mapping leaves.
keys = ["abc", "".join(["hel", "lo w"]), "".join(["été", " x"]), "".join(["MIX", "ed9"]), "x" * 40]
table = dict.fromkeys(keys, 1)
probes = ["ABC".lower(), "HELLO W".lower(), "éTé X".lower(), "été X".lower(), "mixED9".upper(), "mix".upper() + "ed9",
          ("X" * 40).lower(), "Abc".upper().lower()]
print([table.get(p) for p in probes], {p.lower(): 0 for p in keys} == {p.upper().lower(): 0 for p in keys})
