# Dict and set counting: word frequencies and membership.
text = ("the quick brown fox jumps over the lazy dog and the dog sleeps " * 20).split()
counts = {}
seen = set()
dups = 0
for rnd in range(6000):
    for w in text:
        counts[w] = counts.get(w, 0) + 1
        key = (w, rnd % 7)
        if key in seen:
            dups += 1
        else:
            seen.add(key)
letters = set()
for w in counts:
    letters |= set(w)
print(sorted(counts.items()), dups, len(seen), len(letters))
