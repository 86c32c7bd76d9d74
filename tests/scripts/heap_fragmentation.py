# Keeping a few objects out of much garbage must still leave room for large
# blocks: the list of kept strings grows to tens of thousands of items and a
# large text is joined at the end.
# slow
out = []
for i in range(30000):
    parts = ("alpha beta gamma delta " * 8).split(" ")
    out.append("%s:%d" % (parts[i % 8], i))
    if i % 7 == 0:
        junk = [str(j) for j in range(40)]
text = "".join(out)
print(len(out), len(text), out[-1], text[:20])
big = bytearray(1 << 20)
print(len(big))
