# Many global names read in turn, so that names share places in the cache of
# where globals were found: rebinding, deleting and shadowing a built-in
# must each be seen at the next read of every name.
N = 600
g = globals()
for i in range(N):
    g["v%d" % i] = i
names = ["v%d" % i for i in range(N)]
src = "def read_all():\n    return [%s]\n" % ", ".join(names)
exec(src)


def read_len():
    return len("abc")


for round in range(4):
    vals = read_all()
    print(round, sum(vals), vals[5], vals[N - 1], read_len())
    for i in range(0, N, 7):
        g["v%d" % i] = -i
    if round == 1:
        g["len"] = lambda s: 100
    if round == 2:
        del g["len"]
print(sum(read_all()))
del g["v13"]
try:
    read_all()
except NameError as e:
    print("NameError", "v13" in str(e))
g["v13"] = 13
print(sum(read_all()), read_len())
