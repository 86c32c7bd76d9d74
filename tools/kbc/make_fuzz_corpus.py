#!/usr/bin/env python3
"""Writes the machine-code seeds of the compiled-file fuzz target: small
modules of native and viper functions compiled by the build tool
(BUILD/kelbo-kbc), each whole and cut short at a few places, into
tests/fuzz/corpus_kbc/. Run once after the file format or the emitter
changes; the output is committed.

    python3 tools/kbc/make_fuzz_corpus.py [--build build]
"""
import argparse
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CORPUS = os.path.join(ROOT, "tests", "fuzz", "corpus_kbc")

# (seed name, emitter option of the tool or "", source)
SOURCES = [
    ("tool_native", "", '''\
@kelbo.native
def f(a, b=2, *, c=3):
    def g(x):
        return x + a
    try:
        return g(b) * c
    except KeyError as e:
        raise ValueError(e)
    finally:
        a = None

@kelbo.native
def gen(n):
    with open("x") as h:
        yield from range(n)
'''),
    ("tool_viper", "", '''\
@kelbo.viper
def total(buf, n: int) -> int:
    p = ptr8(buf)
    s = 0
    i = 0
    while i < n:
        s += p[i] << 1
        i += 1
    return s

@kelbo.viper
def outer(k: uint) -> uint:
    def inner(x):
        return x
    inner(k)
    return k >> 3
'''),
    ("tool_whole_viper", "viper", '''\
def mul(a: int, b: int) -> int:
    return a * b

def name(x):
    return "n" + x

print(mul(3, 4), name("v"))
'''),
]


def cuts(n):
    """Lengths to cut a file of n bytes to: inside the header, the tables,
    and in and after the machine code."""
    return sorted({4, 6, n // 4, n // 2, (3 * n) // 4, n - 1} - {0, n})


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build", help="build directory with kelbo-kbc (default: build)")
    args = ap.parse_args()
    tool = os.path.join(os.path.abspath(args.build), "kelbo-kbc")
    with tempfile.TemporaryDirectory() as tmp:
        for name, emit, text in SOURCES:
            src = os.path.join(tmp, name + ".py")
            out = os.path.join(tmp, name + ".kbc")
            with open(src, "w") as f:
                f.write(text)
            cmd = [tool, "--name", name + ".py"] + (["--emit", emit] if emit else []) + ["-o", out, src]
            r = subprocess.run(cmd, capture_output=True, text=True)
            if r.returncode != 0:
                sys.stderr.write("%s: %s" % (name, r.stderr))
                return 1
            data = open(out, "rb").read()
            if data[2] != 0x0B:
                sys.stderr.write("%s: no machine code in the file\n" % name)
                return 1
            with open(os.path.join(CORPUS, name + ".kbc"), "wb") as f:
                f.write(data)
            for i, n in enumerate(cuts(len(data))):
                with open(os.path.join(CORPUS, "%s_cut%d.kbc" % (name, i)), "wb") as f:
                    f.write(data[:n])
            print("%s: %d bytes" % (name, len(data)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
