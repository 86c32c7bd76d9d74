# Tuple keys in tables big enough to keep a tag per slot: equal tuples of
# other item types, tuple subclasses, objects that equal tuples, removal and
# re-adding (tests/types/hash_spread.py has a memo table keyed by pairs).
d = {}
for x in range(40):
    for y in range(30):
        d[(x, y)] = x * 100 + y
print(len(d), d[(3, 4)], d[(39, 29)], (40, 0) in d, (0, 30) in d)
# Equal tuples whose items are of other types hash alike and are found.
print(d[(3.0, 4)], d[(True, False)], d[(2, 1.0)], (3.5, 4) in d)

# Tuple subclasses are stored and found both ways.
class T(tuple):
    pass
print(d[T((5, 6))], T((7, 8)) in d)
d[T((100, 100))] = "sub"
print(d[(100, 100)], d[T((100, 100))])

# An object equal to a tuple and hashing as it does is found, and finds.
class Like:
    def __init__(self, t): self.t = t
    def __eq__(self, o): return o == self.t
    def __hash__(self): return hash(self.t)
print(d[Like((9, 9))], Like((99, 99)) in d)
d[Like((200, 1))] = "like"
print(d[(200, 1)])

# Removal, and keys added again in the freed slots.
for x in range(0, 40, 2):
    for y in range(30):
        del d[(x, y)]
print(len(d), (2, 3) in d, d[(3, 3)])
for x in range(0, 40, 4):
    for y in range(30):
        d[(x, y, "again")] = -x
print(len(d), d[(8, 7, "again")], (8, 7) in d, d.get((12, 3, "again")))

# Nested tuples and tuples holding strings built at run time.
n = {}
for i in range(300):
    n[((i, str(i)), ("k" + str(i % 17),))] = i
print(len(n), n[((42, "42"), ("k8",))], ((42, "42"), ("k9",)) in n)

print(sorted(k for k in d if type(k) is tuple and len(k) == 2)[:5])
