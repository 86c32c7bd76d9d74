# re: search over the lines of a 1 MB text.
import re

words = ["alpha", "beta", "gamma", "delta", "key=", "value", "12345", "x-ray", "omega", "zeta"]
lines = []
size = 0
i = 0
while size < 1000000:
    line = " ".join(words[(i * 7 + k) % 10] for k in range(6 + i % 5)) + " id%d" % i
    lines.append(line)
    size += len(line) + 1
    i += 1


def scan(lines):
    pat = re.compile(r"key=(\w+)")
    num = re.compile(r"id(\d+)$")
    hits = total = 0
    for line in lines:
        m = pat.search(line)
        if m:
            hits += len(m.group(1))
        total += len(num.search(line).group(1))
    return hits, total


hits = total = 0
for _ in range(50):
    h, t = scan(lines)
    hits += h
    total += t
print(len(lines), hits, total)
