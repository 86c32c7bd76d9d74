# dicts and sets updated, combined and reduced with themselves
d = {1: 2, 3: 4}
d.update(d); d |= d; print(sorted(d.items()), sorted((d | d).items()))
s = {1, 2, 3}
s.update(s); print(sorted(s))
s |= s; print(sorted(s))
s &= s; print(sorted(s))
s.intersection_update(s); print(sorted(s))
t = set(s); t ^= t; print(t)
t = set(s); t.symmetric_difference_update(t); print(t)
t = set(s); t -= t; print(t)
t = set(s); t.difference_update(t); print(t)
print(sorted(s.union(s)), sorted(s.difference(s)), sorted(s.symmetric_difference(s)), s.issubset(s), s.isdisjoint(s))
big = set(range(100))
for x in list(big):
    big.symmetric_difference_update([x])
print(big)
