# Int keys in big maps and sets: other small ints are passed without a
# comparison, while bools, floats and big ints equal to them still match.
d = {}
for i in range(-500, 2500, 3):
    d[i * 7] = i
print(len(d), d[7], d[-3500], 8 in d)
d[1] = "one"
d[0] = "zero"
print(d[True], d[False], d[1.0], d[0.0], True in d, 1.5 in d)
d[True] = "true"
print(d[1], len(d))
big = 2 ** 62
d[big] = "big"
d[big - 1] = "small"
print(d[2 ** 62], d[(2 ** 62) - 1], d[float(2 ** 62)], d[2 ** 63 // 2])
for i in range(-500, 2500, 6):
    del d[i * 7]
print(len(d), (-3500) in d, d[-3479], sum(k for k in d if type(k) is int) % 1000003)
for i in range(0, 3000, 4):
    d[i] = -i
print(len(d), d[8], d[4], d.get(12))

s = set(range(0, 4000, 3))
s.update(range(0, 4000, 5))
print(len(s), True in s, 1.0 in s, 3.0 in s, 4 in s)
s.discard(15)
s -= set(range(0, 4000, 7))
s.add(True)
print(len(s), sum(s), 1 in s, 15 in s)
