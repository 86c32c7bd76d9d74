# Instance attribute loads and stores that find their slot through the map's
# remembered position: objects with the same names in other orders, names
# removed and added again, through setattr and delattr too, and an object
# with more attributes than a remembered position can name.
class P:
    pass


names = ["n%d" % i for i in range(40)]
objs = []
for k in range(5):
    o = P()
    order = names[k:] + names[:k] if k % 2 else list(reversed(names))
    for nm in order:
        setattr(o, nm, (k, nm))
    objs.append(o)

total = 0
for rnd in range(3):
    for o in objs:
        total += o.n0[0] + o.n7[0] + o.n39[0]
        o.n7 = (o.n7[0] + 1, "n7")
print(total, [o.n7 for o in objs])

a, b = objs[0], objs[1]
del a.n3
try:
    a.n3
except AttributeError as e:
    print("gone", e)
print(b.n3)
a.n3 = "back"
setattr(a, "n5", "via setattr")
delattr(b, "n5")
print(a.n3, a.n5, hasattr(b, "n5"), b.n4)
b.n5 = "again"
print(b.n5, len(a.__dict__), len(b.__dict__))

big = P()
for i in range(600):
    setattr(big, "attr%d" % i, i)
s = 0
for rnd in range(2):
    for i in range(0, 600, 37):
        s += getattr(big, "attr%d" % i)
print(s, big.attr599, big.attr300, big.attr0)
big.attr599 += 1
big.attr0 = big.attr599 * 2
print(big.attr599, big.attr0)
