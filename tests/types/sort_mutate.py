# a key function or __lt__ that changes the list being sorted gives an
# error or a result, never a crash
victim = list(range(50))
def clear_key(x):
    victim.clear()
    return x
try:
    victim.sort(key=clear_key)
    print("sorted", victim)
except ValueError as e:
    print("ValueError", e)

victim = list(range(50, 0, -1))
def grow_key(x):
    victim.extend(range(100))
    return x
try:
    victim.sort(key=grow_key)
    print("sorted")
except ValueError as e:
    print("ValueError", e)

class Evil:
    def __init__(self, v, owner):
        self.v = v
        self.owner = owner
    def __lt__(self, other):
        self.owner.clear()
        return self.v < other.v
items = []
items.extend(Evil(i, items) for i in range(40, 0, -1))
try:
    items.sort()
    print("sorted", len(items))
except ValueError as e:
    print("ValueError", e)

class Grow:
    def __init__(self, v, owner):
        self.v = v
        self.owner = owner
    def __lt__(self, other):
        self.owner.append(Grow(0, self.owner))
        return self.v < other.v
items = []
items.extend(Grow(i, items) for i in range(40, 0, -1))
try:
    items.sort()
    print("sorted", len(items))
except ValueError as e:
    print("ValueError", e)

class Pop:
    def __init__(self, v, owner):
        self.v = v
        self.owner = owner
    def __lt__(self, other):
        if self.owner:
            self.owner.pop()
        return self.v < other.v
items = []
items.extend(Pop(i, items) for i in range(40, 0, -1))
try:
    items.sort()
    print("sorted", len(items))
except ValueError as e:
    print("ValueError", e)

def raising(x):
    if x == 3:
        raise KeyError(x)
    return x
l = [5, 3, 1]
try:
    l.sort(key=raising)
except KeyError as e:
    print("KeyError", e, sorted(l))
