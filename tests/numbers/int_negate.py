# Negation of ints at the edges of the one-word range (the most negative one
# word holds negates into a big int, and back), of bools, big ints, floats
# and an int subclass with its own __neg__; each value is also kept by a
# second name, which its negation must leave alone.
edge = 2 ** 62
values = [0, 1, -1, 7, edge - 1, -edge, -edge + 1, edge, -edge - 1, 2 ** 64, -(2 ** 100), True, False, 2.5, -0.0]
for v in values:
    kept = v
    n = -v
    print(repr(v), repr(n), type(n).__name__, -n == v, kept is v)


class Signed(int):
    def __neg__(self):
        return "negated " + str(int(self))


print(-Signed(3), -Signed(-edge))
x = -edge
for _ in range(3):
    x = -x
print(x, type(x).__name__)
