#!/usr/bin/env python3
"""Runs the benchmarks: every benchmark program of a build (BUILD/bench_*),
then every Python benchmark bench/*.py under the build's kelbo and under
the distribution's /usr/bin/python3 (the python3 on PATH only when that is
missing) in the same run, and prints the time ratio kelbo / python for each
and their geometric mean. Builds nothing: `make bench` builds first.

A Python benchmark prints its result; the outputs are compared so that a
fast wrong answer does not count. Each is run `--repeat` times, its runs taking
turns with python's, and the best time is kept; each also runs with a 256 MiB heap, whose time and peak
resident memory are set beside python's. Every benchmark is sized to run at
least 0.3 s under python, so that process start-up does not decide it."""
import argparse
import math
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run_programs(build, timeout):
    names = sorted(n for n in os.listdir(build) if n.startswith("bench_")
                   and os.path.isfile(os.path.join(build, n))
                   and os.access(os.path.join(build, n), os.X_OK)) if os.path.isdir(build) else []
    failed = 0
    for name in names:
        print("== %s" % name, flush=True)
        try:
            p = subprocess.run([os.path.join(build, name)], capture_output=True, text=True,
                               timeout=timeout)
        except subprocess.TimeoutExpired:
            print("%s: timed out after %d s" % (name, timeout))
            failed += 1
            continue
        sys.stdout.write(p.stdout)
        if p.returncode != 0:
            sys.stdout.write(p.stderr)
            print("%s: exit status %d" % (name, p.returncode))
            failed += 1
    return failed


# python3 finds the stand-in of kelbo's module (decorators that return the
# function) here.
PY_ENV = dict(os.environ, PYTHONPATH=os.path.join(HERE, "_standin"))


def run_once(cmd, timeout):
    """(seconds, output, error text or None) of one run."""
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=HERE, env=PY_ENV)
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        return None, None, "timed out after %d s" % timeout
    dt = time.perf_counter() - t0
    if p.returncode != 0:
        return None, None, "exit status %d: %s" % (p.returncode, err.decode(errors="replace")[-300:])
    return dt, out, None


def peak_kb(cmd, timeout):
    """Peak resident set of one more run of cmd, in kilobytes (0 when
    unknown). It is read through /usr/bin/time: a child forked from this
    process would report this process's size as its own peak."""
    if not os.access("/usr/bin/time", os.X_OK):
        return 0
    try:
        p = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, cwd=HERE, timeout=timeout)
        return int(p.stderr.strip().splitlines()[-1])
    except (OSError, ValueError, IndexError, subprocess.TimeoutExpired):
        return 0


def best_times(cmds, repeat, timeout):
    """For each command, (best seconds, output, error text or None) of
    running it repeat times. The commands take turns, one run each in
    every round, so that a stretch of noise from the rest of the machine
    falls on all of them alike rather than on one command's runs."""
    best = [None] * len(cmds)
    outs = [None] * len(cmds)
    errs = [None] * len(cmds)
    for _ in range(repeat):
        for i, cmd in enumerate(cmds):
            if errs[i]:
                continue
            dt, o, err = run_once(cmd, timeout)
            if err:
                errs[i] = err
                continue
            outs[i] = o
            best[i] = dt if best[i] is None else min(best[i], dt)
    return [(None, None, errs[i]) if errs[i] else (best[i], outs[i], None) for i in range(len(cmds))]


def run_python(build, names, repeat, timeout, python, heap_runs):
    kelbo = os.path.join(build, "kelbo")
    scripts = sorted(n for n in os.listdir(HERE) if n.endswith(".py") and not n.startswith(("_", "run_")))
    if names:
        scripts = [s for s in scripts if s[:-3] in names or s in names]
    ratios, failed = [], 0
    big = ["-X", "heapsize=256M"]
    head = "%-12s %8s %8s %6s" % ("benchmark", "kelbo s", "python s", "ratio")
    if heap_runs:
        head += " %8s %6s %8s %8s %6s" % ("256M s", "ratio", "256M KB", "py KB", "mem")
    print(head)
    if "inflate.py" in scripts and not os.path.isdir(os.path.join(HERE, "_data")):
        subprocess.run([python, os.path.join(HERE, "_deflate_data.py")], check=False)
    for s in scripts:
        cmds = [[kelbo, s], [python, s]]
        if heap_runs:
            cmds.append([kelbo] + big + [s])
        runs = best_times(cmds, repeat, timeout)
        (kt, kout, kerr), (pt, pout, perr) = runs[0], runs[1]
        if kerr or perr:
            print("%-12s %s" % (s[:-3], "kelbo " + kerr if kerr else "python " + perr))
            failed += 1
            continue
        note = "" if kout == pout else "  (output differs from python)"
        r = kt / pt
        ratios.append(r)
        line = "%-12s %8.3f %8.3f %6.2f" % (s[:-3], kt, pt, r)
        if heap_runs:
            bt, bout, berr = runs[2]
            if berr:
                line += "  256M: " + berr
                failed += 1
            else:
                if bout != pout:
                    note += "  (256M output differs from python)"
                km, pm = peak_kb([kelbo] + big + [s], timeout), peak_kb([python, s], timeout)
                line += " %8.3f %6.2f %8d %8d %6.2f" % (bt, bt / pt, km, pm, km / pm if pm else 0.0)
        print(line + note, flush=True)
    if ratios:
        gm = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print("geometric mean ratio over %d benchmarks: %.2f (worst %.2f)" % (len(ratios), gm, max(ratios)))
    return failed


# Machine code: these run as bytecode, as native code (-X emit=native) and
# under python3 in the same run; viper_loops.py is viper code by its
# decorators, timed against python3 only.
NATIVE_BENCH = ["calls.py", "loops.py"]
VIPER_BENCH = ["viper_loops.py"]


def run_native(build, repeat, timeout, python):
    kelbo = os.path.join(build, "kelbo")
    failed = 0
    print("%-16s %9s %9s %9s %12s %10s" % ("machine code", "bytecode", "native", "python3", "native/bc", "vs python3"))
    for s in NATIVE_BENCH + VIPER_BENCH:
        viper = s in VIPER_BENCH
        cmds = [[kelbo] + ([] if viper else ["-X", "emit=native"]) + [s], [python, s]]
        if not viper:
            cmds.append([kelbo, s])
        runs = best_times(cmds, repeat, timeout)
        (nt, nout, nerr), (pt, pout, perr) = runs[0], runs[1]
        bt, bout, berr = (None, None, None) if viper else runs[2]
        err = berr or nerr or perr
        if err:
            print("%-16s %s" % (s[:-3], err))
            failed += 1
            continue
        note = "" if nout == pout and (viper or bout == pout) else "  (output differs)"
        print("%-16s %9s %9.3f %9.3f %12s %10.3f%s" % (s[:-3], "-" if viper else "%.3f" % bt, nt, pt,
                                                   "-" if viper else "%.2f" % (nt / bt), nt / pt, note),
              flush=True)
    return failed


def median_time(cmd, runs, cwd=HERE):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        p = subprocess.run(cmd, capture_output=True, cwd=cwd)
        times.append(time.perf_counter() - t0)
        if p.returncode != 0:
            return None
    times.sort()
    return times[len(times) // 2]


def spawn_times(cmds, runs, cwd=HERE):
    """Whole-process times of each command, the commands taking turns run
    after run so that a noisy stretch of the machine hits all of them alike;
    each list sorted. None when a run failed."""
    times = [[] for _ in cmds]
    with open(os.devnull, "wb") as null:
        for _ in range(runs):
            for cmd, t in zip(cmds, times):
                t0 = time.perf_counter()
                rc = subprocess.call(cmd, stdout=null, stderr=null, cwd=cwd)
                t.append(time.perf_counter() - t0)
                if rc != 0:
                    return None
    for t in times:
        t.sort()
    return times


def run_startup(build, python, runs=201):
    """Whole-process time of running nothing, next to starting /bin/true and
    python: the minimum and the median of alternating runs."""
    # python's runs are timed apart: each one leaves the processor's caches
    # cold for whatever runs next.
    times = spawn_times([[os.path.join(build, "kelbo"), "-c", "pass"], ["/bin/true"]], runs)
    ptimes = spawn_times([[python, "-c", "pass"]], 41)
    if times is None or ptimes is None:
        print("start-up: a run failed")
        return 1
    (k, t, p) = ((x[0], x[len(x) // 2]) for x in times + ptimes)
    print("start-up: kelbo -c pass %.2f ms min, %.2f ms median; /bin/true %.2f ms, %.2f ms (ratio %.2f min, "
          "%.2f median); python -c pass %.2f ms, %.2f ms (ratio %.3f, %.3f)"
          % (k[0] * 1e3, k[1] * 1e3, t[0] * 1e3, t[1] * 1e3, k[0] / t[0], k[1] / t[1], p[0] * 1e3, p[1] * 1e3,
             k[0] / p[0], k[1] / p[1]))
    return 0


def compile_source(lines):
    """A generated source of about `lines` lines: functions with loops,
    conditions, calls, literals and classes."""
    out, n, i = [], 0, 0
    while n < lines:
        out.append("def f%d(a, b=%d, *args, **kw):\n"
                   "    total = 0\n"
                   "    for i in range(a):\n"
                   "        if i %% 3 == 0 and b > i:\n"
                   "            total += i * b - (a // 2)\n"
                   "        elif i in (1, 2, 3):\n"
                   "            total -= len([x for x in args if x])\n"
                   "        else:\n"
                   "            total ^= {'k': i, 'v': [1, 2.5, 'text %d']}['k']\n"
                   "    return total, kw.get('z', None)\n"
                   "class C%d:\n"
                   "    def m(self, x):\n"
                   "        return f%d(x, x + 1) if x else self\n" % (i, i, i, i, i))
        n += 13
        i += 1
    return "".join(out), n


def run_compile(build, python, lines=10000, runs=5):
    """Lines per second compiling a generated source, next to python3's
    py_compile of the same file."""
    import tempfile
    text, n = compile_source(lines)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "gen_source.py")
        with open(path, "w") as fh:
            fh.write(text)
        k = median_time([os.path.join(build, "kelbo"), "-X", "compile-only", path], runs, tmp)
        base = median_time([os.path.join(build, "kelbo"), "-c", "pass"], runs, tmp)
        p = median_time([python, "-m", "py_compile", path], runs, tmp)
        pbase = median_time([python, "-c", "import py_compile"], runs, tmp)
    if None in (k, base, p, pbase):
        print("compile speed: a run failed")
        return 1
    kc, pc = max(k - base, 1e-6), max(p - pbase, 1e-6)
    print("compile speed (%d lines): kelbo %.0f lines/s, python %.0f lines/s, time ratio %.2f"
          % (n, n / kc, n / pc, kc / pc))
    return 0


def cpu_time(cmd, runs, cwd=HERE):
    """Median user + system time of a command (steadier than wall time on a
    busy machine), or None when a run failed."""
    times = []
    for _ in range(runs):
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=cwd)
        _, status, ru = os.wait4(p.pid, 0)
        if status != 0:
            return None
        times.append(ru.ru_utime + ru.ru_stime)
    times.sort()
    return times[len(times) // 2]


def run_kbc_imports(build, runs=21):
    """imports.py over the same modules as sources and as .kbc files written
    by the build tool, both under kelbo: the time ratio compiled / source."""
    import shutil
    import tempfile
    kelbo, tool = os.path.join(build, "kelbo"), os.path.join(build, "kelbo-kbc")
    src, kbc = tempfile.mkdtemp(prefix="imp_src_"), tempfile.mkdtemp(prefix="imp_kbc_")
    try:
        for i in range(200):
            name = "kelbo_bench_imp_%d.py" % i
            with open(os.path.join(src, name), "w") as f:
                f.write("N = %d\n\ndef value(k):\n    return N * k + %d\n\nTABLE = [N, N + 1, N + 2]\n" % (i, i % 7))
            if subprocess.run([tool, "--name", name, "-o", os.path.join(kbc, name[:-3] + ".kbc"),
                               os.path.join(src, name)]).returncode != 0:
                print("kbc imports: the build tool failed")
                return 1
        out = [subprocess.run([kelbo, "imports.py", d], capture_output=True, cwd=HERE).stdout for d in (src, kbc)]
        if out[0] != out[1] or not out[0]:
            print("kbc imports: outputs differ")
            return 1
        ws, wk = (median_time([kelbo, "imports.py", d], runs) for d in (src, kbc))
        cs, ck = (cpu_time([kelbo, "imports.py", d], runs) for d in (src, kbc))
        print("kbc imports: source %.2f ms, .kbc %.2f ms, ratio %.2f (cpu %.2f / %.2f ms, ratio %.2f)"
              % (ws * 1e3, wk * 1e3, wk / ws, cs * 1e3, ck * 1e3, ck / cs))
        return 0
    finally:
        shutil.rmtree(src, ignore_errors=True)
        shutil.rmtree(kbc, ignore_errors=True)


def reference_python():
    """The distribution's optimised build; the python3 first on PATH only
    when it is missing."""
    if os.access("/usr/bin/python3", os.X_OK):
        return "/usr/bin/python3"
    import shutil
    return shutil.which("python3") or sys.executable


def python_version(python):
    p = subprocess.run([python, "-c", "import sys; print(sys.version.split()[0])"], capture_output=True, text=True)
    return p.stdout.strip() or "unknown version"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build", help="build directory (default: build)")
    ap.add_argument("--timeout", type=int, default=600, help="seconds per benchmark")
    ap.add_argument("--repeat", type=int, default=3, help="runs per Python benchmark (best kept)")
    ap.add_argument("--no-programs", action="store_true", help="skip the compiled benchmark programs")
    ap.add_argument("--native", action="store_true", help="only the machine-code benchmarks")
    ap.add_argument("--no-heap", action="store_true", help="skip the runs with a 256 MiB heap")
    ap.add_argument("names", nargs="*", help="Python benchmarks to run (default: all)")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    python = reference_python()
    print("reference: %s (%s)" % (python, python_version(python)), flush=True)
    failed = 0
    if args.native:
        return 1 if run_native(build, args.repeat, args.timeout, python) else 0
    if not args.no_programs and not args.names:
        failed += run_programs(build, args.timeout)
    if not args.names:
        failed += run_startup(build, python)
        failed += run_compile(build, python)
        failed += run_kbc_imports(build)
    failed += run_python(build, args.names, args.repeat, args.timeout, python, not args.no_heap)
    if not args.names:
        failed += run_native(build, args.repeat, args.timeout, python)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
