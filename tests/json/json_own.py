# json's own choices: 16-digit floats, nan and inf, quoted keys of any type,
# bytes and other values in their print form, lenient decoding and the
# refusals.
import io
import json

print(json.dumps([0.1 + 0.2, 1 / 3, 123456789012345678.0, 2.0, 1e22, 1e-7]))
print(json.dumps([float("nan"), float("inf"), -float("inf")]))
for d in ({(1, "a"): 1}, {None: 1}, {b"k": "v"}, {2: {3: 4}}, {False: 0}):
    print(json.dumps(d))
print(json.dumps([b'by"tes', bytearray(b"ba"), {1, 2} if False else "set", 1 + 2j, range(3)]))
print(json.dumps("\b\f\x0b\x7f"), json.dumps([1, [2]], separators=(b";", b"=")), json.dumps({"a": 1}, separators=("", "")))


class Thing:
    def __repr__(self):
        return "<thing>"


print(json.dumps([Thing()]))

for doc in ('[1 2 3]', '[1, 2}', '{"a" 1 "b" 2}', '{1: 2}', '{null: 1, true: 2, 1.5: 3}', '[1,,2,]', ',1',
            '{"a": {"b"}, 1}', '{"a": {"b"}}', '"\\x\\q\\\'"', '007', '1.', '-1.5E+2', '[1e3]', '[1]\x00junk',
            '[true false null]', '  \x0b\x0c[1]\x0b  '):
    try:
        v = json.loads(doc)
        print(repr(doc), sorted(v.items(), key=repr) if isinstance(v, dict) else v)
    except ValueError as e:
        print(repr(doc), "ValueError", e)

for doc in ('[1\x00]', 'NaN', 'Infinity', '.5', '[1]\x0b x', '{[1]: 2}', '{{}: 1}', '\x0b[1]', '"\\u00g0"', '[1+2]'):
    try:
        v = json.loads(doc)
        print(repr(doc), sorted(v.items(), key=repr) if isinstance(v, dict) else v)
    except ValueError as e:
        print(repr(doc), "ValueError", e)

for doc in (b'"\\ud800"', b'"\\udc00"', b'"\\ud800\\n"', b'"\\ud800\\u0041"', b'"\xff"', b'"\xc3"'):
    try:
        print(doc, json.loads(doc))
    except UnicodeError:
        print(doc, "UnicodeError")
print(json.loads(b'"\\ud800\\udc00"') == "\U00010000", len(json.loads('"\\uDBFF\\uDFFF"')))
try:
    json.dumps(b"\xff")
except UnicodeError:
    print("UnicodeError")

# Streams: a BytesIO read byte by byte, errors of a stream-less object.
s = io.BytesIO(b'{"x": [1, 2]}  tail')
try:
    json.load(s)
except ValueError:
    print("ValueError", s.read())
s = io.BytesIO(b'[1] ')
print(json.load(s), s.read())
out = io.StringIO()
json.dump({"k": [1, "é"]}, out, separators=(",", ":"))
print(out.getvalue())
for call in (lambda: json.dump(1, 5), lambda: json.load(5), lambda: json.loads(5), lambda: json.dumps(1, 2),
             lambda: json.dumps(1, separators=(1, 2)), lambda: json.dumps(1, separators=(",",)),
             lambda: json.dumps(1, indent=2)):
    try:
        call()
        print("accepted")
    except (OSError, TypeError, ValueError) as e:
        print(type(e).__name__)
