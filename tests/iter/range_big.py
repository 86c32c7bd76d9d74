# range bounds, lengths and values beyond the small-int and machine-word range.
r = range(-2**62, 2**62)
print(r[-1], r[0], r[2**61])
print(list(range(2**63 - 8, 2**63 - 1, 5)))
print(list(range(-2**63 + 5, -2**63 + 1, -7)), list(range(-2**63 + 9, -2**63 + 1, -4)))
print(list(range(2**62 - 2, 2**62 + 2)))
print(len(range(2**62, 2**62 + 10, 3)), 2**62 + 3 in range(2**62, 2**62 + 10, 3))
print(range(2**62, 2**63 - 1)[2**61])
n = 0
for v in range(2**63 - 3, 2**63 - 1):
    n += 1
print(n)
print(list(enumerate('ab', 2**62 - 1)), next(reversed(range(2**62 + 5))))
print(list(zip(range(2**62 - 1, 2**62 + 1), 'xyz')))
