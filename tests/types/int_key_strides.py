# Sets and dicts of numbers in strides (multiples, big and negative values,
# floats): built, probed with members and non-members, pruned and rebuilt;
# keys that compare equal across types (2, 2.0, True, an object hashing like
# its number) meet in tables of every size.
from _like import Like


def probe(keys, others):
    s = set(keys)
    d = dict.fromkeys(keys, 1)
    hits = sum(1 for k in others if k in s) + sum(d.get(k, 0) for k in others)
    for k in keys[::2]:
        s.discard(k)
        d.pop(k, None)
    hits += sum(1 for k in others if k in s) + sum(1 for k in others if k in d)
    s.update(keys[::4])
    return hits, len(s), len(d), len(s & set(others)), len(s - set(others)), len(s | set(others))


for n in (10, 100, 3000):
    tables = [
        [3 * i for i in range(n)],
        [1000 * i + 7 for i in range(n)],
        [-5 * i for i in range(n)],
        [2 ** 62 + 11 * i for i in range(n)],
        [0.5 * i for i in range(n)],
    ]
    for keys in tables:
        others = [k * 2 for k in keys[: n // 2]] + [k + 1 for k in keys[: n // 3]]
        print(n, probe(keys, others))
    # The set algebra of multiples.
    a, b = set(range(0, 6 * n, 2)), set(range(0, 6 * n, 3))
    print(len(a & b), len(a | b), len(a - b), len(a ^ b), sorted(a & b)[:5], min(b - a), max(a - b))

# Equal keys of other types find each other, big tables included.
for n in (10, 1000):
    ints = {i * 7: i for i in range(n)}
    print(all(ints[float(i * 7)] == i for i in range(n)), ints.get(7.0), ints.get(True * 7))
    floats = {float(i * 7): i for i in range(n)}
    print(all(floats[i * 7] == i for i in range(n)), 7 in floats, 7.5 in floats)
    likes = {Like(i * 9): i for i in range(n)}
    print(all(likes[i * 9] == i for i in range(n)), all(Like(i * 9) in ints or i * 9 % 7 for i in range(n)))
    mixed = set(range(0, 3 * n, 3)) | {Like(3 * n + 3), 2.0 ** 40, True}
    print(len(mixed), 2 ** 40 in mixed, 1 in mixed, Like(3) in mixed, 3 * n + 3 in mixed)

# Small ints keep their order in sets and in dicts built in order.
print(list(set(range(150))) == list(range(150)), list({i: 0 for i in range(300)}) == list(range(300)))
