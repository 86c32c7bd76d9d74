# String processing: split, join, find, replace, formatting.
words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
line = " ".join(words * 4)
total = 0
found = 0
out = []
for i in range(20000):
    parts = line.split(" ")
    total += len(parts)
    s = "-".join(parts[i % 8:i % 8 + 5])
    found += s.find("eta") + line.find("theta", i % 50)
    r = s.replace("a", "A")
    out.append("%s:%d" % (r[:6], i) if i % 3 else "{}/{:>5}".format(r[:4], i))
print(total, found, len("".join(out)), out[-1], line.upper()[:20], line.count("eta"))
