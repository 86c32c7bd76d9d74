# Deep nesting: 100 000 nested lists load without recursion; printing them
# as JSON ends in RuntimeError. (A tuple as deep is in json_deep_tuple.py:
# each structure takes most of the default heap, so each has a process of
# its own.)
# slow
import io
import json


def depth(y):
    n = 1
    while y[0]:
        y = y[0]
        n += 1
    return n + 1


y = json.loads(b"[" * 100000 + b"]" * 100000)
print("depth", depth(y))
for call in (lambda: json.dumps(y), lambda: json.dump(y, io.StringIO())):
    try:
        call()
    except RuntimeError as e:
        print("RuntimeError", e)
try:
    json.loads("[" * 1000 + "]" * 999)
except ValueError:
    print("unclosed ValueError")
