# Sorting: numbers, keys, tuples, already sorted and reversed input.
def round_of(seed):
    data = []
    for i in range(70000):
        seed = (seed * 1103515245 + 12345) & 0x7fffffff
        data.append(seed % 100000)
    a = sorted(data)
    b = sorted(data, key=lambda v: -v)
    c = sorted(a)
    d = sorted(a, reverse=True)
    pairs = sorted([(v % 100, v) for v in data[:20000]])
    print(a[0], a[-1], b[0], c[500], d[500], pairs[0], pairs[-1], sum(a[:100]))
    return seed


seed = 12345
for rnd in range(9):
    seed = round_of(seed)
