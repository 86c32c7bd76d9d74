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
