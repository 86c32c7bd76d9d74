# Dicts and sets keyed by generated names ("item17", "4242", "user_00042"):
# an index built, looked up, pruned and rebuilt, as programs that key their
# records by an id do. The names' hashes lie close together.
def run(n):
    ids = ["item%d" % i for i in range(n)]
    nums = [str(i) for i in range(n)]
    index = {}
    for i, k in enumerate(ids):
        index[k] = i
    seen = set(nums)
    users = {"user_%05d" % i: i for i in range(0, n, 2)}
    hits = 0
    for i in range(0, 2 * n, 3):
        if ("item%d" % i) in index:
            hits += 1
        if str(i) in seen:
            hits += 1
        hits += users.get("user_%05d" % i, 0) & 1
    for k in ids[::2]:
        del index[k]
    for k in ids[::4]:
        index[k] = -1
    tails = {}
    for k in nums:
        tails[k[-3:]] = tails.get(k[-3:], 0) + 1
    return hits, len(index), sum(index.values()), len(seen), len(users), len(tails)


for size in (300, 3000, 10000, 20000):
    for _ in range(80000 // size):
        result = run(size)
    print(size, result)
