# Statements and control flow.
def loops():
    out = []
    for i in range(10):
        if i == 2:
            continue
        if i == 6:
            break
        out.append(i)
    else:
        out.append("no break")
    print(out)
    for i in range(10, 0, -3):
        print("down", i)
    n, m, k = 1, 8, 3
    print([i for i in range(n, m, k)])
    for i in range(3):
        pass
    else:
        print("else after", i)
    x = 0
    while x < 3:
        x += 1
    else:
        print("while else", x)
    while 1:
        x += 1
        if x > 5:
            break
    print("while 1", x)
    while 0:
        print("never")
    else:
        print("while 0 else")


def branches(v):
    if v < 0:
        return "neg"
    elif v == 0:
        return "zero"
    elif v < 10:
        return "small"
    else:
        return "big"


def assignment():
    a, b = 1, 2
    a, b = b, a
    print(a, b)
    a, b, c = 1, 2, 3
    a, b, c = c, a, b
    print(a, b, c)
    first, *mid, last = [1, 2, 3, 4, 5]
    print(first, mid, last)
    *head, tail = "abc"
    print(head, tail)
    [p, q] = (7, 8)
    print(p, q)
    x = y = [0]
    x.append(1)
    print(x is y, y)
    d = {"k": 1}
    d["k"] += 10
    l = [1, 2, 3]
    l[1:] = [9]
    print(d, l)
    del l[0]
    del d["k"]
    print(l, d)


calls = []


def idx():
    calls.append("i")
    return 0


loops()
for v in (-1, 0, 5, 50):
    print(v, branches(v))
assignment()
box = [10]
box[idx()] += 5
print(box, calls)
if 0:
    def never():
        pass
try:
    never()
except NameError:
    print("never is not defined")
