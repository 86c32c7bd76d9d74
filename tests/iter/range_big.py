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
# A for loop steps a range itself: values past the small ints are big ints,
# and a step past the end of the word range ends the loop.
for v in range(2**62 - 3, 2**62 + 3, 2):
    print(v, type(v).__name__, v - 2**62)
for v in range(-2**62 + 1, -2**62 - 3, -2):
    print(v, v + 2**62)
print([v for v in range(2**63 - 5, 2**63 - 1, 3)], [v for v in range(-2**63 + 4, -2**63 + 1, -2)])
print(sum(1 for v in range(0, 2**63 - 1, 2**61)), [v for v in range(10, 0, -4)], [v for v in range(3, 3)])
