# Deep nesting: 100 000 nested lists load without recursion; printing them,
# or a tuple as deep, as JSON ends in RuntimeError.
# slow
import gc
import io
import json


def deep_load():
    y = json.loads(b"[" * 100000 + b"]" * 100000)
    n = 1
    while y[0]:
        y = y[0]
        n += 1
    print("depth", n + 1)


def deep_dump():
    y = json.load(io.BytesIO(b"[" * 100000 + b"]" * 100000))
    for call in (lambda: json.dumps(y), lambda: json.dump(y, io.StringIO())):
        try:
            call()
        except RuntimeError as e:
            print("RuntimeError", e)


def deep_tuple():
    t = ()
    for i in range(100000):
        t = (t,)
    try:
        json.dumps(t)
    except RuntimeError as e:
        print("RuntimeError", e)


def deep_dict():
    try:
        json.loads('{"a": ' * 50000 + "1" + "}" * 50000)
        print("loaded")
    except MemoryError:
        print("MemoryError")


def collect():
    gc.collect()


# Each step in its own call, with a collection between (from a call too, so
# that no stale word of the stack keeps a structure), so that one structure
# is gone before the next is built.
for step in (deep_tuple, deep_load, deep_dump, deep_dict):
    step()
    collect()
try:
    json.loads("[" * 1000 + "]" * 999)
except ValueError:
    print("unclosed ValueError")
