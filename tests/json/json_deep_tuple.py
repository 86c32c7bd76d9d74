# A 100 000-deep tuple: JSON printing ends in RuntimeError. Lists from a
# stream read byte by byte and dicts, nested 20 000 deep, load.
# slow
import io
import json

t = ()
for i in range(100000):
    t = (t,)
try:
    json.dumps(t)
except RuntimeError as e:
    print("RuntimeError", e)
t = None
y = json.load(io.BytesIO(b"[" * 20000 + b"]" * 20000))
n = 1
while y[0]:
    y = y[0]
    n += 1
print("depth", n + 1)
y = None
d = json.loads('{"a": ' * 20000 + "1" + "}" * 20000)
n = 0
while isinstance(d, dict):
    d = d["a"]
    n += 1
print(n, d)
