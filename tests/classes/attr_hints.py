# Attribute reads on instances of 1 to 20 members whose names were last found
# at high slots of big tables (a module's globals, a dict of names): every
# read finds its own member, whatever the table sizes.
names = ["a%d" % i for i in range(40)] + ["x", "y", "z", "vx", "vy", "vz", "mass"]
big = {}
for i, n in enumerate(names * 3):
    big[n] = i
src = "\n".join("%s = %d" % (n, i) for i, n in enumerate(names))
g = {}
exec(src, g)


class Obj:
    pass


results = []
for count in range(1, 21):
    o = Obj()
    own = names[-count:] if count <= 7 else names[:count - 7] + names[-7:]
    for k, n in enumerate(own):
        setattr(o, n, k * 10 + count)
    total = 0
    for rep in range(3):
        for n in own:
            # a lookup in the big tables between reads moves the names' hints there
            total += big[n] + g[n]
            total += getattr(o, n)
    results.append(total)
    assert o.x == own.index("x") * 10 + count if "x" in own else True
print(results)

# The same names read by attribute syntax in a loop, as compiled code does.
class Body:
    def __init__(self, k):
        self.x, self.y, self.z = k, k + 1, k + 2
        self.vx, self.vy, self.vz = k * 2, k * 3, k * 4
        self.mass = k * 5


bodies = [Body(k) for k in range(5)]
s = 0
for step in range(200):
    for b in bodies:
        s += b.x + b.y + b.z + b.vx + b.vy + b.vz + b.mass + g["vy"] + big["mass"]
        b.vx += 1
print(s, [b.vx for b in bodies])
