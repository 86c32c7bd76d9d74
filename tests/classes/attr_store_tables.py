# Stores into instance members take the slot the table's probing gives:
# first stores into a new instance, tables grown past several sizes, names
# removed and stored again (removed entries on the probe path), stores into
# one instance's table while others share the names, and setattr. The
# members' table order shows where each name went (name.exp holds it; the
# sorted lines are python3's too).
class Bag:
    pass


names = ["a%d" % i for i in range(40)]
for count in (1, 2, 3, 5, 8, 13, 40):
    b = Bag()
    for i, n in enumerate(names[:count]):
        setattr(b, n, i) if i % 2 else object.__setattr__(b, n, i)
    # The same names stored again replace the values in place.
    for n in names[:count]:
        setattr(b, n, getattr(b, n) * 10)
    print(count, sorted(b.__dict__.items()) == sorted((n, i * 10) for i, n in enumerate(names[:count])))
    print(list(b.__dict__))

# Removed entries on the way: delete and store again, in both orders.
b = Bag()
b.x = 1
b.y = 2
b.z = 3
del b.x
b.w = 4
del b.y
b.y = 5
b.x = 6
print(sorted(b.__dict__.items()), list(b.__dict__))
for round in range(30):
    n = names[round % 7]
    setattr(b, n, round)
    if round % 3 == 0:
        delattr(b, n)
    print(list(b.__dict__))
print(sorted(b.__dict__.items()))
# A full table with every other name removed: new names reuse the removed
# entries their probes pass first.
b = Bag()
for i, n in enumerate(names):
    setattr(b, n, i)
for n in names[::2]:
    delattr(b, n)
for i in range(20):
    setattr(b, "b%d" % i, i)
print(len(b.__dict__), list(b.__dict__))


# Attribute stores in methods, the machine's own store path.
class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def move(self, dx):
        self.x += dx
        self.label = "moved"
        return self


pts = [Point(i, -i).move(1) for i in range(5)]
print([(p.x, p.y, p.label) for p in pts])
p = pts[0]
del p.label
p.label = "again"
del p.x
p.x = 99
print(sorted(p.__dict__.items()), list(p.__dict__))
