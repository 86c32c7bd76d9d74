# Text analysis: lines split into words, lowered and stripped of
# punctuation, counted in a dict, then a formatted report.
WORDS = ("Lorem ipsum dolor sit amet, consectetur adipiscing elit; sed do eiusmod "
         "tempor incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, "
         "quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo "
         "consequat. Duis aute irure dolor in reprehenderit in voluptate velit esse "
         "cillum dolore eu fugiat nulla pariatur! Excepteur sint occaecat cupidatat "
         "non proident, sunt in culpa qui officia deserunt mollit anim id est laborum.").split()


def make_text(lines):
    out = []
    n = len(WORDS)
    for i in range(lines):
        k = (i * 7) % n
        words = [WORDS[(k + j * 3) % n] for j in range(12)]
        if i % 5 == 0:
            words.append("Line%d" % i)
        out.append(" ".join(words))
    return "\n".join(out)


def analyse(text):
    counts = {}
    lengths = {}
    chars = 0
    for line in text.splitlines():
        chars += len(line)
        for word in line.split():
            w = word.strip(".,;:!?").lower()
            if not w:
                continue
            counts[w] = counts.get(w, 0) + 1
            n = len(w)
            lengths[n] = lengths.get(n, 0) + 1
    return counts, lengths, chars


text = make_text(10000)
for _ in range(17):
    counts, lengths, chars = analyse(text)
top = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[:10]
report = []
for word, n in top:
    report.append("{:<14}{:>7} {:5.1f}%".format(word, n, 100.0 * n / sum(counts.values())))
for n in sorted(lengths):
    report.append("len %2d: %d" % (n, lengths[n]))
caps = sum(1 for w in counts if w.startswith("line") and w[4:].isdigit())
print("\n".join(report))
print(len(counts), chars, caps, text.count("dolor"), text.upper()[:30])
