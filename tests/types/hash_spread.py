# Hashes of tuples and frozensets depend on more than the sum of their
# items' hashes: pairs with one sum, and sets of small numbers with one
# sum, would otherwise all hash alike and a memo table keyed by them
# would probe in long runs.
pairs = [(a, b) for a in range(100) for b in range(100)]
print(len({hash(p) for p in pairs}) > 9900)
print(hash((1, 2)) != hash((2, 1)), hash((1, 2)) == hash((1.0, 2)), hash((True, 0)) == hash((1, 0)))
print(hash(((1, 2), 3)) != hash((1, (2, 3))), hash((1, 2, 3)) == hash(tuple([1, 2, 3])))
sets = [frozenset((a, b)) for a in range(60) for b in range(a + 1, 60)]
print(len({hash(s) for s in sets}) > len(sets) - 10)
print(hash(frozenset({1, 2, 3})) == hash(frozenset([3, 2, 1])), hash(frozenset({1, 4})) != hash(frozenset({2, 3})))

# A memo keyed by pairs: the number of partitions of 300.
memo = {}
def part(n, k):
    if n == 0:
        return 1
    if n < 0 or k == 0:
        return 0
    key = (n, k)
    if key in memo:
        return memo[key]
    r = part(n - k, k) + part(n, k - 1)
    memo[key] = r
    return r
print(part(300, 300), len(memo))
