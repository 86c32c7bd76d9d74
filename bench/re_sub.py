# re: sub(r'\s+', ' ', ...) over a 1 MB text.
import re

chunk = "alpha  beta\t\tgamma \n delta   epsilon\nzeta eta  theta\t iota kappa lambda mu\n"
text = chunk * (1000000 // len(chunk))
ws = re.compile(r"\s+")
n = 0
for _ in range(12):
    out = ws.sub(" ", text)
    n += len(out)
print(len(text), n, out[:40])
