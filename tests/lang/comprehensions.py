# Comprehensions, generator expressions and their scopes.
print([x * x for x in range(6) if x % 2])
print({x: x * 2 for x in range(3)})
print(sorted({x % 3 for x in range(10)}))
print([(i, j) for i in range(3) for j in range(i)])
print(list(x + 1 for x in range(3)))
print(sum(x for x in range(5)))
x = "outer"
l = [x for x in range(2)]
print(x, l)


def in_func():
    y = 10
    return [y + i for i in range(3)]


print(in_func())


def walrus():
    r = [last := v for v in range(4)]
    return r, last


print(walrus())
[top := n for n in range(3)]
print(top)
data = [[1, 2], [3], []]
print([v for row in data for v in row])
print([[c for c in "ab"] for _ in range(2)])
