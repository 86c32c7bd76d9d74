# Float hashes: the value truncated toward zero, so fractions hash as their
# integer part and non-finite values as 0; complex hashes combine both parts.
nan, inf = float("nan"), float("inf")
print(hash(2.5), hash(-1.5), hash(-0.5), hash(0.99), hash(1e15 + 0.5), hash(nan), hash(inf), hash(-inf))
print(hash(1e300), hash(2.0 ** 63), hash(-(2.0 ** 63)) == hash(-(2 ** 63)), hash(2.0 ** 62) == hash(2 ** 62))
print(hash(complex(2.5, 1.5)), hash(complex(7, 0)), hash(1j), hash(complex(-3, -3)))
d = {2.5: "a"}
print(d.get(2), d.get(2.5), len({2.25, 2.75, 2.5, 2}))
