# Orderings a built-in left operand declines go to the right operand mirrored.
class V:
    def __init__(self, v): self.v = v
    def __lt__(self, o): return self.v < (o.v if isinstance(o, V) else o)
    def __gt__(self, o): return self.v > (o.v if isinstance(o, V) else o)
    def __le__(self, o): return self.v <= (o.v if isinstance(o, V) else o)
    def __ge__(self, o): return self.v >= (o.v if isinstance(o, V) else o)
print(3 < V(5), 3 > V(5), 3 <= V(3), 7 >= V(3), V(1) < 2)
print(max([V(1), V(3), V(2)]).v, min(V(4), V(2)).v)
try:
    3 < object()
except TypeError as e:
    print("TypeError")
