# re: sub with a callable replacement.
import re

text = " ".join("item%d=%d" % (i, i * 7 % 1000) for i in range(60000))
pair = re.compile(r"(\w+)=(\d+)")


def swap(m):
    return m.group(2) + ":" + m.group(1)


for _ in range(11):
    out = pair.sub(swap, text)
    out2 = pair.sub(lambda m: m.group(1).upper(), text)
print(len(text), len(out), out[:40], len(out2), out2[-20:])
