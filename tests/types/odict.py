# OrderedDict keeps insertion order and compares by order
from collections import OrderedDict
o = OrderedDict()
for k in "zyxw":
    o[k] = ord(k)
del o["y"]
o["y"] = 0
print(o, list(o), list(o.keys()), list(o.values()), list(o.items()))
print(o.popitem(), o.popitem(), o)
print(OrderedDict(a=1), OrderedDict([("b", 1), ("a", 2)]), OrderedDict())
try:
    OrderedDict().popitem()
except KeyError:
    print("KeyError")
a = OrderedDict([("a", 1), ("b", 2)])
b = OrderedDict([("b", 2), ("a", 1)])
print(a == b, a == OrderedDict([("a", 1), ("b", 2)]), a == {"a": 1, "b": 2})
c = a.copy(); c["c"] = 3; print(type(c).__name__, c, a)
print(type(OrderedDict.fromkeys("ab")).__name__)
print(a.get("a"), a.setdefault("z", 9), a.pop("z"), a)
