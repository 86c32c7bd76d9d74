# Splits whose pieces outnumber one batch of the gatherer (32), in both
# directions and with limits, and lists extended from tuples and lists in
# one step, the list itself included.
words = ["w%d" % i for i in range(100)]
line = " ".join(words)
for n in (0, 1, 31, 32, 33, 64, 65, 100):
    part = words[:n]
    text = ",".join(part)
    assert text.split(",") == (part if n else [""]), n
    assert (" ".join(part)).split() == part, n
    assert text.rsplit(",") == (part if n else [""]), n
    assert ("\n".join(part) + "\n").splitlines() == (part if n else [""]), n
    assert ("\r\n".join(part)).splitlines(True) == [w + "\r\n" for w in part[:-1]] + part[-1:], n
print(line.split(None, 40)[-1][:12], len(line.split(None, 40)))
print(line.rsplit(None, 40)[0][:12], len(line.rsplit(None, 40)))
print(line.rsplit(" ", 70)[:2], len(line.rsplit(" ", 70)))
print(" a  b ".split(), " a  b ".rsplit(None, 1), "".split(","), "x".rsplit("x"))

l = [1, 2]
l.extend((3, 4))
l.extend(l)
l.extend([])
l.extend(())
l.extend(range(2))
print(l)
big = []
for i in range(40):
    big.extend(tuple(range(i)))
    big.extend(list(range(i)))
print(len(big), big[-3:], sum(big))
print(list((1, 2, 3)), list([4, 5]), "-".join(("a", "b")), "-".join(["c"] * 40)[:9])

# Pieces met again in one split: equal texts of the same length and end
# bytes that differ inside, words beyond the memo's length, non-ASCII words,
# and repeats of words that are names elsewhere in the program.
same_shape = ["axcda", "abcda", "abxda", "axcda", "abcda", "abcXefgh", "abcYefgh", "abcdefXh", "abcdefYh"] * 3
long_word = "q" * 70
mixed = same_shape + [long_word, long_word + "r", long_word, "é", "éé", "é", "zeta", "split", "zeta"]
text = " ".join(mixed * 3)
for pieces in (text.split(), text.split(" "), text.rsplit(" "), text.rsplit(None, 7)):
    print(len(pieces), "|".join(w if len(w) < 9 else str(len(w)) for w in pieces[-12:]), len(set(pieces)))
counts = {}
for w in text.split():
    counts[w] = counts.get(w, 0) + 1
print(sorted(counts.items())[:6], len(counts))
a = text.split()
print([hash(w) == hash("".join(list(w))) for w in a[:5] + a[-9:]], a[0] == a[3], a.count("axcda"))
