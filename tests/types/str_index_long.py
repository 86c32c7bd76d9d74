# Indexes, slices and lengths of long texts, ASCII and not, in every order:
# forwards, backwards, jumps near the start, the end and the last index
# looked up, two texts in turn, and texts made and dropped in a loop (a new
# text may take a dropped one's place).

def lcg(seed):
    while True:
        seed = (seed * 1103515245 + 12345) & 0x7fffffff
        yield seed


def digest(s, picks):
    out = []
    for i in picks:
        out.append(s[i])
    return ''.join(out)


parts = ['abc', 'é', 'xyz', '€', 'q', '😀', 'mnop', 'ü']
texts = [
    ''.join(parts[(i * 7) % len(parts)] for i in range(400)),
    'plain ascii text ' * 40,
    ('ñ' * 170) + 'tail',
    '€' * 200,
]

for t in texts:
    n = len(t)
    fwd = digest(t, range(n))
    back = digest(t, range(n - 1, -1, -1))
    rnd = lcg(n)
    picks = [next(rnd) % n for _ in range(300)]
    near = [i for k in range(0, n, 37) for i in (k, max(0, k - 3), min(n - 1, k + 5), n - 1 - k)]
    neg = [-(1 + (next(rnd) % n)) for _ in range(50)]
    print(n, fwd == t, back == t[::-1], digest(t, picks).encode()[:40], len(digest(t, near)),
          digest(t, neg).encode()[:20])
    print([t[a:b].encode()[:12] for a, b in ((0, 5), (n - 5, n), (n // 3, n // 2), (n // 2, n // 3), (-7, -2))])

# Two texts in turn.
a, b = texts[0], texts[2]
print(''.join(a[i] + b[i % len(b)] for i in range(0, len(a), 3)).encode()[:60])

# Texts made and dropped: each new one is counted and indexed afresh.
total = 0
sig = []
for r in range(300):
    s = ('é' * (r % 13)) + ('k%d-' % r) * (60 + r % 9) + ('€' * (r % 5))
    total += len(s)
    sig.append(s[len(s) // 2] + s[-1] + s[r % len(s)])
    junk = [str(k) * 10 for k in range(30)]
print(total, ''.join(sig).encode()[:80], len(junk))

# A text dropped and collected, then one made in its place: the new one is
# counted as itself.
import gc


def probe(k):
    s = ('é' * k) + ('x' * 300)
    return len(s), s[k + 5], s[-1]


seen = []
for k in range(40):
    seen.append(probe(k))
    gc.collect()
print(seen[:3], seen[-1], sum(n for n, _, _ in seen))

# Searches from a start (and to an end) walked along long texts.
for t in (texts[0], texts[1], 'wörd ' * 300):
    n = len(t)
    hits = []
    pos = t.find(' ')
    while pos >= 0:
        hits.append(pos)
        pos = t.find(' ', pos + 1)
    spans = [t.find('€', k, k + 40) for k in range(0, n, 23)]
    backs = [t.rfind('x', 0, k) for k in range(n, 0, -31)]
    counts = [t.count('z', k) for k in range(0, n, 97)] + [t.count('é', -k) for k in range(1, n, 89)]
    try:
        t.index('#', n // 2)
    except ValueError as e:
        err = str(e)
    print(n, len(hits), hits[:5], hits[-3:], spans[:8], backs[:8], counts[:10], err,
          t.find('q', -40), t.find('a', n + 5), t.find('', n))
