# String processing: split, join, find, replace, formatting.
words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
line = " ".join(words * 4)
total = 0
found = 0
out = []
joined = 0
for i in range(260000):
    parts = line.split(" ")
    total += len(parts)
    s = "-".join(parts[i % 8:i % 8 + 5])
    found += s.find("eta") + line.find("theta", i % 50)
    r = s.replace("a", "A")
    out.append("%s:%d" % (r[:6], i) if i % 3 else "{}/{:>5}".format(r[:4], i))
    if len(out) == 10000:
        joined += len("".join(out))
        last = out[-1]
        out = []
joined += len("".join(out))
print(total, found, joined, last, line.upper()[:20], line.count("eta"))
