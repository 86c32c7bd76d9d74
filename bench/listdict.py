# List and dict work: building, indexing, appending, comprehensions, lookups.
def lists():
    data = [i * 7 % 1000 for i in range(100000)]
    evens = [x for x in data if x % 2 == 0]
    total = 0
    for i in range(len(data)):
        total += data[i]
    data.reverse()
    stack = []
    for x in data:
        stack.append(x)
        if len(stack) > 10:
            stack.pop(0)
    return total, len(evens), sum(stack)


def dicts():
    d = {}
    for i in range(100000):
        d[i % 5000] = d.get(i % 5000, 0) + i
    keys = 0
    for k in d:
        keys += k
    inv = {v: k for k, v in d.items()}
    return len(d), keys, len(inv)


for _ in range(15):
    r = lists(), dicts()
print(r)
