# One table of parsers and argument lists whose values must equal what
# python3's argparse gives for them.
import argparse


def dests(spec):
    out = []
    for names, kw in spec:
        d = kw.get("dest")
        if d is None:
            long = [n for n in names if n.startswith("--")]
            d = (long or names)[0].lstrip("-").replace("-", "_")
        out.append(d)
    return sorted(out)


def values(ns, spec):
    return [(d, getattr(ns, d)) for d in dests(spec)]


def make(spec):
    p = argparse.ArgumentParser()
    for names, kw in spec:
        p.add_argument(*names, **kw)
    return p


PKX = [(("-t", "--target"), {}), (("-i", "--index"), {}), (("--kbc",), {"action": "store_true"}),
       (("--no-kbc",), {"action": "store_true"}), (("package",), {"nargs": "+"})]
OPTS = [(("-v", "--verbose"), {"action": "store_true"}), (("-q",), {"action": "store_false", "dest": "loud"}),
        (("-c", "--count"), {"default": "1"}), (("--mode-name",), {"action": "store_const", "const": "fast"}),
        (("-n",), {"nargs": 2}), (("--opt",), {"nargs": "?", "default": "dflt"}),
        (("--many",), {"nargs": "*"})]
POS = [(("first",), {}), (("rest",), {"nargs": "*"})]

cases = [
    (PKX, ["a@1", "b"]),
    (PKX, ["-t", "/lib", "-i", "http://x", "a"]),
    (PKX, ["--no-kbc", "a", "b", "c"]),
    (PKX, ["a", "--", "-b"]),
    (PKX, ["-t", "x", "-t", "y", "a"]),
    (PKX, ["--kbc", "a"]),
    (OPTS, []),
    (OPTS, ["-v", "-q", "-c", "5"]),
    (OPTS, ["--verbose", "--count", "7", "--mode-name"]),
    (OPTS, ["-n", "a", "b"]),
    (OPTS, ["--opt", "x", "--many", "a", "b", "-v"]),
    (OPTS, ["--many"]),
    (POS, ["one"]),
    (POS, ["one", "two", "three"]),
    (POS, ["-"]),
    (POS + OPTS, ["-v", "one", "two"]),
    (POS + OPTS, ["one", "-c", "3"]),
]
for spec, args in cases:
    print(args, values(make(spec).parse_args(args), spec))

# parse_known_args collects what it does not know.
p = make(PKX)
ns, rest = p.parse_known_args(["a", "-x", "-t", "t"])
print(values(ns, PKX), rest)
