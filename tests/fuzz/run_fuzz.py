#!/usr/bin/env python3
"""Runs every fuzz target of a fuzz build (BUILD/fuzz_<name>, made with
-DKELBO_FUZZ=ON) for a bounded time on its committed seed corpus
tests/fuzz/corpus_<name>/, several at once. New inputs go to a scratch
directory, never into the committed corpus; a crash, hang, leak or
sanitizer report fails the run and its input is kept as BUILD/crash-<name>-*.

Prints one line per target and exits 1 when any failed or a target has no
corpus."""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run_target(build, name, seconds):
    corpus = os.path.join(HERE, "corpus_" + name)
    if not os.path.isdir(corpus):
        return False, "no seed corpus %s" % os.path.relpath(corpus, os.path.dirname(HERE))
    scratch = tempfile.mkdtemp(prefix="fuzz_%s_" % name, dir=build)
    # A fixed seed, so that a run can be repeated.
    cmd = [os.path.join(build, "fuzz_" + name), "-seed=1", "-max_total_time=%d" % seconds, "-timeout=10",
           "-rss_limit_mb=2048", "-print_final_stats=1",
           "-artifact_prefix=%s/crash-%s-" % (build, name), scratch, corpus]
    try:
        p = subprocess.run(cmd, capture_output=True, timeout=seconds * 3 + 60)
        out = p.stderr.decode("utf-8", "replace")
        ok = p.returncode == 0
    except subprocess.TimeoutExpired:
        ok, out = False, "did not stop within its time"
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    runs = [l.rsplit(":", 1)[1].strip() for l in out.splitlines() if l.startswith("stat::number_of_executed_units")]
    if ok:
        return True, "%s runs" % (runs[0] if runs else "?")
    lines = [l for l in out.splitlines() if "ERROR" in l or "SUMMARY" in l or "unexpected" in l or "deadly" in l]
    return False, "; ".join(lines[:3]) or out.strip()[-300:]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build-fuzz", help="fuzz build directory (default: build-fuzz)")
    ap.add_argument("--seconds", type=int, default=30, help="time per target (default: 30)")
    ap.add_argument("--jobs", type=int, default=4, help="targets run at once (default: 4)")
    ap.add_argument("names", nargs="*", help="targets to run (default: all)")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    names = args.names or sorted(f[len("fuzz_"):-len(".cpp")] for f in os.listdir(HERE)
                                 if f.startswith("fuzz_") and f.endswith(".cpp"))
    missing = [n for n in names if not os.access(os.path.join(build, "fuzz_" + n), os.X_OK)]
    failed = 0
    for n in missing:
        print("FAIL fuzz_%s: not built in %s" % (n, build))
        failed += 1
    names = [n for n in names if n not in missing]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = {n: pool.submit(run_target, build, n, args.seconds) for n in names}
        for n in names:
            ok, detail = results[n].result()
            print("%s fuzz_%s: %s" % ("ok  " if ok else "FAIL", n, detail), flush=True)
            failed += not ok
    print("%d fuzz targets passed, %d failed" % (len(names) + len(missing) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
