# The walrus operator and global declarations.
data = [1, 5, 3]
if (m := max(data)) > 4:
    print("max", m)
print([y for x in data if (y := x * 2) > 2])
i = 0
while (i := i + 1) < 3:
    print("i", i)
total = 0


def add(v):
    global total
    total += v


add(2)
add(3)
print(total)


def f():
    print([z := q for q in range(3)], z)


f()
