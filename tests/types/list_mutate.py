# user __eq__ / __lt__ that empties the list being searched or compared
# gives an error or a result, never a crash
class Clear:
    def __init__(self, owner):
        self.owner = owner
    def __eq__(self, other):
        self.owner.clear()
        return False
    def __lt__(self, other):
        self.owner.clear()
        return False
    __hash__ = None

def fill(l, n=30):
    l.extend(Clear(l) for _ in range(n))
    return l

ops = [
    ("index", lambda l: l.index(0)),
    ("count", lambda l: l.count(0)),
    ("remove", lambda l: l.remove(0)),
    ("in", lambda l: 0 in l),
    ("eq", lambda l: l == [0] * len(l)),
    ("lt", lambda l: l < [0] * len(l)),
    ("tuple eq", lambda l: tuple(l) == (0,) * len(l)),
]
for name, op in ops:
    l = fill([])
    try:
        r = op(l)
        print(name, "result", type(r).__name__)
    except (ValueError, IndexError, RuntimeError) as e:
        print(name, type(e).__name__)
    print(len(l))
