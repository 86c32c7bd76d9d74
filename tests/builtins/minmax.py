# min, max, sorted, sum, all, any
print(max([3, 1, 2]), min([3, 1, 2]))
print(max(1, 2), min(1, 2), max(4, 9, 2))
print(max([], default=0), min((), default='empty'))
print(max(1, 2, key=lambda v: -v), min('bca'))
print(max(['aa', 'b', 'cccc'], key=len), min(['aa', 'b', 'cccc'], key=len))
# among equal keys the first item wins
pairs = [(1, 'first'), (1, 'second'), (0, 'zero'), (2, 'a'), (2, 'b')]
print(max(pairs, key=lambda p: p[0]), min(pairs, key=lambda p: p[0]))
one_a, one_b = [1], [1]
print(min([one_a, one_b]) is one_a, max([one_a, one_b]) is one_a)
print(max(range(5)), min(iter([7, 3, 9])))
for bad in ([], ()):
    try:
        max(bad)
    except ValueError:
        print('ValueError')
print(sorted([3, 1, 2]), sorted([3, 1], key=None), sorted('cab'))
print(sorted([3, 1, 2], reverse=True), sorted(['bb', 'a', 'ccc'], key=len))
print(sorted((5, -1, 3), key=abs, reverse=True))
src = [2, 1]
print(sorted(src), src)
print(sum([]), sum([1, 2, 3]), sum(range(10), 5), sum([[1], [2]], []))
print(sum([0.5, 0.25]), sum((1, 2), 10))
print(all([]), all([1, 2]), all([1, 0, 2]), any([]), any([0, '', 3]), any([0, None]))
print(all(x > 0 for x in [1, 2]), any(x > 1 for x in [0, 1]))
