# list methods of the member table and the list operators
l = [3, 1, 2]
l.append(4); print(l)
l.extend([5, 6]); l.extend((7,)); l.extend(x for x in "ab"); l.extend(l[:2]); print(l)
print(l.count(3), l.count("a"), l.count(99), l.index(2), l.index(3, 1), l.index(1, 0, 3))
for args in ((99,), (3, 1, 5), (1, 2)):
    try:
        l.index(*args)
    except ValueError:
        print("ValueError", args)
l.insert(0, "h"); l.insert(-1, "m"); l.insert(100, "e"); l.insert(-100, "s"); print(l)
print(l.pop(), l.pop(0), l.pop(-2), l.pop(1), l)
try:
    [].pop()
except IndexError:
    print("IndexError pop empty")
try:
    [1].pop(5)
except IndexError:
    print("IndexError pop range")
l.remove("a"); print(l)
try:
    l.remove("zz")
except ValueError:
    print("ValueError remove")
l.reverse(); print(l)
c = l.copy(); c.append("new"); print(len(l), len(c), c is l)
l.clear(); print(l, c[-1])
n = [5, 2, 8, 1, 9]; n.sort(); print(n)
n.sort(reverse=True); print(n)
w = ["bb", "a", "ccc"]; w.sort(key=len); print(w)
w.sort(key=len, reverse=True); print(w)
w.sort(key=lambda s: s[-1]); print(w)
try:
    [1, "a", 2].sort()
except TypeError:
    print("TypeError sort")
try:
    n.sort(len)
except TypeError:
    print("TypeError positional key")
print([1, 2] + [3], [1, 2] * 2, 2 * [0], [1] * 0, [1] * -3, 2 in [1, 2], 3 not in [1, 2], len([]), bool([]), bool([0]))
a = [1]; b = a; a += (2,); print(a, b, a is b)
a *= 2; print(a)
try:
    [1] + (2,)
except TypeError:
    print("TypeError add tuple")
print(list(), list("ab"), list(range(3)), list({1: 2}), list((1, 2)))
# A list built by many extends and += of lists (its capacity grows by
# doubling), extended with itself and with an empty list along the way.
big = []
for i in range(3000):
    big.extend([i, -i])
    if i % 700 == 0:
        big.extend(big[-3:])
        big.extend([])
    if i == 1500:
        big.extend(big)
    big += [i * 2]
print(len(big), big[:7], big[-4:], sum(big), big.count(0))
