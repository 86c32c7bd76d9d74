# json against python3's json.dumps(..., ensure_ascii=False) and loads, and
# dump/load through files. Dicts with more than one key are compared as
# OrderedDicts or as sorted items (plain dicts iterate in slot order).
import json
import os
from collections import OrderedDict

try:
    json.dumps(1, ensure_ascii=False)

    def dumps(obj, **kw):
        return json.dumps(obj, ensure_ascii=False, **kw)

    def dump(obj, f, **kw):
        return json.dump(obj, f, ensure_ascii=False, **kw)
except TypeError:
    dumps, dump = json.dumps, json.dump

def show(v):
    """A value's text that does not depend on str repr or dict order."""
    if isinstance(v, str):
        return "<" + v + ">"
    if isinstance(v, (list, tuple)):
        return type(v).__name__ + "[" + ",".join(show(x) for x in v) + "]"
    if isinstance(v, dict):
        items = sorted(v.items(), key=lambda kv: (type(kv[0]).__name__, str(kv[0])))
        return "{" + ",".join(show(k) + ":" + show(x) for k, x in items) + "}"
    return repr(v)


VALUES = [
    None, True, False, 0, -1, 7, 2 ** 62, -2 ** 62 - 1, 2 ** 64, -10 ** 30,
    1.5, -0.25, 0.1, 100.0, 1e100, 1e16, -2.5e-8, 3.0e22, 0.0, -0.0,
    "", "abc", 'q"uote', "back\\slash", "a/b", "tab\tnew\nline\rcr", "\x00\x01\x1f\x7f", "é", "日本語", "😀 emoji",
    [], [1, [2, [3, []]]], (), (1, "a", None), [[], {}], {}, {"k": "v"}, {"k": [1, {"x": None}]},
    {1: 2}, {1.5: "f"}, {True: 0}, {None: 1}, {"": ""},
    OrderedDict([("b", 1), ("a", [True, False]), ("c", OrderedDict([("z", 0), ("y", 1)]))]),
    [OrderedDict([("id", i), ("name", "n%d" % i), ("score", i * 0.5), ("tags", ["t", str(i)])]) for i in range(4)],
]

for v in VALUES:
    text = dumps(v)
    print(text)
    print(dumps(v, separators=(",", ":")), dumps(v, separators=(" , ", " : ")))
    print(show(json.loads(text)))

DOCS = [
    '{"a": 1}', ' [1, 2.5, -3, "x", true, false, null] ', '{"nested": {"list": [[], [[]], {}]}}',
    '"\\u00e9\\u65e5\\n\\t\\r\\b\\f\\/\\\\\\""', '"\\ud83d\\ude00 and \\uD834\\uDD1E"', '"\\u0000"',
    '0', '-0', '-0.0', '1E5', '1e-5', '1.5e+3', '-12.75', '123456789012345678901234567890', '"日本"',
    '\n\t {"k"\n:\n"v"\n}\n', '[{"a": [1, {"b": [2, {"c": 3}]}]}]', '[1e400, -1e400]',
    '"\\u20ac\\u0024"',
]
for doc in DOCS:
    v = json.loads(doc)
    print(show(v))
    print(json.loads(doc.encode()) == v, json.loads(bytearray(doc.encode())) == v)

BAD = ['', ' ', '[', '{', ']', '}', 'tru', 'nul', 'falsy', '"abc', '[1', '{"a": [1}', '1 2', '[1] x', '[1]]',
       '"\\u12G4"', '"\\u12"', '"\\', '@', '[-]', '[1.2.3]', '[1e]', '{"a": 1', 'undefined', '"\\uZZZZ"']
for doc in BAD:
    try:
        json.loads(doc)
        print(repr(doc), "accepted")
    except ValueError:
        print(repr(doc), "ValueError")

# Files: dump then load, text and binary reads.
path = "/tmp/kelbo-json-%s.json" % os.urandom(6).hex()
doc = OrderedDict([("name", "Zoë"), ("items", [1, 2.5, None, [True]]), ("deep", [[[["x"]]]])])
try:
    with open(path, "w") as f:
        print(dump(doc, f))
        f.write("\n")
    with open(path) as f:
        text = f.read()
    print(show(text), text == dumps(doc) + "\n")
    with open(path) as f:
        print(show(json.load(f)))
    with open(path, "rb") as f:
        print(show(json.load(f)))
    with open(path, "w") as f:
        dump([1, {"a": "b"}], f, separators=(",", ":"))
    with open(path) as f:
        print(f.read())
    # More than one block of output, and the text written before an error.
    big = [OrderedDict([("n", i), ("s", "x" * (i % 50))]) for i in range(400)]
    with open(path, "w") as f:
        dump(big, f, separators=(",", ":"))
    with open(path) as f:
        text = f.read()
    print(len(text), text == dumps(big, separators=(",", ":")), json.loads(text) == [dict(d) for d in big])
    loop = [1, "two", [3]]
    loop.append(loop)
    with open(path, "w") as f:
        try:
            dump(loop, f)
        except ValueError:
            print("circular ValueError")
    with open(path) as f:
        print(repr(f.read()))
    with open(path, "w") as f:
        f.write("[1, 2,\n 3]   trailing")
    with open(path) as f:
        try:
            json.load(f)
        except ValueError:
            print("ValueError")
finally:
    os.remove(path)

for bad in ([","], (",", ":", "x"), [1, 2]):
    try:
        dumps([1, 2], separators=bad)
        print("accepted")
    except (TypeError, ValueError):
        print("refused")
for obj in ([1, 2], {"a": 1}):
    a = list(obj) if isinstance(obj, list) else dict(obj)
    (a.append if isinstance(a, list) else (lambda v: a.__setitem__("self", v)))(a)
    try:
        dumps(a)
    except ValueError:
        print("circular ValueError")
print(dumps([[1], [1]]), dumps({"a": [], "b": []}["a"]))
