#!/usr/bin/env python3
"""Runs every benchmark program of a build (BUILD/bench_*) and prints its
output. Builds nothing: `make bench` builds first."""
import argparse
import os
import subprocess
import sys


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build", help="build directory (default: build)")
    ap.add_argument("--timeout", type=int, default=600, help="seconds per benchmark")
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    names = sorted(n for n in os.listdir(build) if n.startswith("bench_")
                   and os.path.isfile(os.path.join(build, n))
                   and os.access(os.path.join(build, n), os.X_OK)) if os.path.isdir(build) else []
    if not names:
        print("no benchmark programs in %s" % build)
        return 0
    failed = 0
    for name in names:
        print("== %s" % name, flush=True)
        try:
            p = subprocess.run([os.path.join(build, name)], capture_output=True, text=True,
                               timeout=args.timeout)
        except subprocess.TimeoutExpired:
            print("%s: timed out after %d s" % (name, args.timeout))
            failed += 1
            continue
        sys.stdout.write(p.stdout)
        if p.returncode != 0:
            sys.stdout.write(p.stderr)
            print("%s: exit status %d" % (name, p.returncode))
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
