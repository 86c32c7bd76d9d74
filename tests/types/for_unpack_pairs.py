# Loops that unpack the items of enumerate, zip and dict items as they come.
d = {"k%d" % i: i for i in range(200)}
print(sum(v for k, v in d.items()), sorted(k for k, v in d.items() if v % 50 == 0))
for i, x in enumerate("abc", 2 ** 62 - 2):
    print(i, x, type(i).__name__)
a, b, c = list(range(10)), "abcdefg", [1.5, 2.5, 3.5]
print([(x, y) for x, y in zip(a, b)], [(x, y, z) for x, y, z in zip(a, b, c)])
for x, y, z, w in zip(a, b, c, a):
    print(x, y, z, w)
for (x,) in zip(b):
    print(x, end="")
print()
for i, (x, y) in enumerate(zip(a, b)):
    if i == 5:
        print(i, x, y)
# Other lengths are refused as before.
for bad in (lambda: [1 for x, y, z in enumerate(a)], lambda: [1 for x, y, z in d.items()],
            lambda: [1 for x, y in zip(a, b, c)], lambda: [1 for x, y in d]):
    try:
        bad()
    except ValueError as e:
        print("ValueError")
# A dict's keys that are pairs, and its values.
pairs = {(1, 2): "a", (3, 4): "b"}
print(sorted(x + y for x, y in pairs), sorted(v for v in pairs.values()))
print(sorted((x, y) for x, y in pairs.keys()))
# The loop's variables are rebound each time; breaking and resuming.
it = iter(d.items())
seen = 0
for k, v in it:
    seen += 1
    if seen == 3:
        break
rest = [(k, v) for k, v in it]
print(len(rest) + seen == len(d), sorted(rest + [(k, v)])[-1])
# An iterator that raises in the middle.
def gen():
    yield 1
    yield 2
    raise KeyError("boom")
try:
    for i, x in enumerate(gen()):
        print(i, x)
except KeyError:
    print("KeyError")
# Changing the values while looping over the items.
e = {i: i for i in range(100)}
for k, v in e.items():
    e[k] = v * 10
print(sum(e.values()))
# In a generator, and over a dict subclass.
class D(dict):
    pass
def pairs_of(m):
    for k, v in m.items():
        yield k * v
print(sorted(pairs_of(D(x=3, y=4) if False else {2: 3, 4: 5})), sorted(k for k, v in D(a=1, b=2).items()))
