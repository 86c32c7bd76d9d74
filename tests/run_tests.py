#!/usr/bin/env python3
"""Runs every test of one build: the unit tests (kelbo_unit), the command-line
cases of tests/cli/cases.py, the script tests, and the desktop smoke test
(tests/gui/run_smoke.py: a real window on a virtual X server) and the
gallery's pages against their goldens (tests/gui/run_gallery.py).

A script test is any tests/<dir>/**/*.py outside tests/cli, tests/unit and
tests/fuzz (inputs of the fuzzers) whose name does not start with '_' (those
are helpers the tests import; directories starting with "_" hold scripts that
wait for parts not built yet and are skipped). Its standard output and exit status are
compared with a .exp file beside it when there is one (status 0 unless the
script has a "# status: N" line), otherwise with what python3 prints for the
same script. Scripts with a "# slow" line are skipped with --stress.

The sessions of tests/repl/run_pty.py drive the interactive prompt in a
pseudo-terminal; they run with the command-line cases (or with --only repl).

Prints one line per failure and ends with the line "N passed, N failed";
the exit status is 1 when anything failed.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
NOT_SCRIPT_DIRS = {"cli", "unit", "fuzz", "repl", "gui"}
# Scripts whose output depends on being run as a source file (its path, the
# main program's arguments) say so with this line; --kbc skips them.
KBC_SKIP = re.compile(r"^# source only\s*$", re.M)
UNIT_TIMEOUT = 1800


class Result:
    def __init__(self, name, ok, detail=""):
        self.name, self.ok, self.detail = name, ok, detail


def clip(text, n=100):
    text = repr(text)
    return text if len(text) <= n else text[: n - 3] + "..."


def short_diff(expected, got):
    """The first line where two texts differ, as one line of text."""
    exp_lines = expected.splitlines(keepends=True)
    got_lines = got.splitlines(keepends=True)
    for i in range(max(len(exp_lines), len(got_lines))):
        e = exp_lines[i] if i < len(exp_lines) else None
        g = got_lines[i] if i < len(got_lines) else None
        if e != g:
            return "line %d: expected %s, got %s" % (
                i + 1, clip(e) if e is not None else "end", clip(g) if g is not None else "end")
    return "texts differ"


def run(argv, cwd=None, env=None, stdin="", timeout=30):
    """Runs a program; returns (status, stdout, stderr) or None on time-out."""
    try:
        p = subprocess.run(argv, cwd=cwd, env=env, input=stdin.encode(), capture_output=True,
                           timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    except OSError as e:
        return (-1000, "", str(e))
    return (p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"))


# --- unit tests -------------------------------------------------------------

PASSED_RE = re.compile(r"^\[  PASSED  \] (\d+) tests?\.", re.M)
FAILED_RE = re.compile(r"^\[  FAILED  \] ([A-Za-z_0-9/.]+\.[A-Za-z_0-9/]+)", re.M)


def unit_report(path):
    """(passed count, failed names) from gtest's XML report, or None."""
    try:
        root = xml.etree.ElementTree.parse(path).getroot()
    except (OSError, xml.etree.ElementTree.ParseError):
        return None
    passed, failed = 0, []
    for case in root.iter("testcase"):
        if case.get("status") != "run" or case.get("result") == "skipped":
            continue
        if case.find("failure") is not None:
            failed.append("%s.%s" % (case.get("classname"), case.get("name")))
        else:
            passed += 1
    return passed, failed


def unit_text_report(out):
    """(passed count, failed names) from gtest's printed summary."""
    passed = PASSED_RE.search(out)
    failed = []
    for m in FAILED_RE.finditer(out):
        if m.group(1) not in failed:
            failed.append(m.group(1))
    return int(passed.group(1)) if passed else 0, failed


def run_unit(build, gtest_filter):
    binary = os.path.join(build, "kelbo_unit")
    if not os.path.exists(binary):
        return [Result("unit", False, "%s not found" % binary)]
    with tempfile.TemporaryDirectory() as tmp:
        report = os.path.join(tmp, "unit.xml")
        argv = [binary, "--gtest_color=no", "--gtest_output=xml:" + report]
        if gtest_filter:
            argv.append("--gtest_filter=" + gtest_filter)
        r = run(argv, timeout=UNIT_TIMEOUT)
        if r is None:
            return [Result("unit", False, "timed out after %d s" % UNIT_TIMEOUT)]
        status, out, err = r
        # The XML report is exact even when the printed lines come out
        # interleaved; the printed summary serves when there is no report.
        report_counts = unit_report(report)
    passed, failed = report_counts or unit_text_report(out)
    results = [Result("unit", True)] * passed
    results += [Result("unit/" + name, False, "failed") for name in failed]
    if status != 0 and (report_counts is None or not failed):
        # Ended without a report: a crash or an abort inside a test.
        running = re.findall(r"\[ RUN      \] ([A-Za-z_0-9/]+\.[A-Za-z_0-9/]+)", out)
        where = running[-1] if running else "?"
        tail = (err.strip().splitlines() or ["no output"])[-1]
        results.append(Result("unit/" + where, False, "kelbo_unit ended with status %d: %s"
                              % (status, clip(tail))))
    return results


# --- command-line cases -----------------------------------------------------

def load_cli_cases():
    path = os.path.join(HERE, "cli", "cases.py")
    if not os.path.exists(path):
        return []
    scope = {"__file__": path}
    with open(path, encoding="utf-8") as f:
        exec(compile(f.read(), path, "exec"), scope)
    return scope.get("CASES", [])


def check_text(what, expected, pattern, got, prog):
    if expected is not None:
        expected = expected.replace("@KELBO@", prog)
        if got != expected:
            return "%s: %s" % (what, short_diff(expected, got))
    if pattern is not None:
        pattern = pattern.replace("@KELBO@", re.escape(prog))
        if not re.fullmatch(pattern, got, re.S):
            return "%s: %s does not match %s" % (what, clip(got), clip(pattern))
    return None


def run_interrupted(argv, env, markers, timeout):
    """Runs a program with standard input held open; each time its standard
    output has shown the next text of `markers`, sends it SIGINT. Returns
    (status, stdout, stderr) or None on time-out."""
    import signal
    import threading
    import time
    p = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    out, err = bytearray(), bytearray()

    def pump(stream, buf):
        for chunk in iter(lambda: stream.read1(4096), b""):
            buf.extend(chunk)
    readers = [threading.Thread(target=pump, args=(p.stdout, out), daemon=True),
               threading.Thread(target=pump, args=(p.stderr, err), daemon=True)]
    for t in readers:
        t.start()
    end = time.monotonic() + timeout
    seen = 0
    for marker in markers:
        while out.decode("utf-8", "replace").find(marker, seen) < 0:
            if time.monotonic() > end or p.poll() is not None:
                break
            time.sleep(0.01)
        seen = out.decode("utf-8", "replace").find(marker, seen) + len(marker)
        # Time to get into the loop, sleep or read that follows the marker.
        time.sleep(0.5)
        if p.poll() is None:
            p.send_signal(signal.SIGINT)
    try:
        # Input ends only once the program had time to react to the signal.
        try:
            p.wait(timeout=3)
        except subprocess.TimeoutExpired:
            pass
        p.stdin.close()
        p.wait(timeout=max(end - time.monotonic(), 1))
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        return None
    for t in readers:
        t.join()
    return (p.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"))


def run_cli_case(case, kelbo, timeout):
    name = "cli/" + case["name"]
    env = dict(os.environ)
    for k, v in case.get("env", {}).items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    if "sigint_after" in case:
        r = run_interrupted([kelbo] + case.get("args", []), env, case["sigint_after"], timeout)
    else:
        r = run([kelbo] + case.get("args", []), env=env, stdin=case.get("stdin", ""), timeout=timeout)
    if r is None:
        return Result(name, False, "timed out after %d s" % timeout)
    status, out, err = r
    problems = []
    if status != case.get("status", 0):
        problems.append("status %d, expected %d" % (status, case.get("status", 0)))
    for what, text in (("stdout", out), ("stderr", err)):
        p = check_text(what, case.get(what), case.get(what + "_re"), text, kelbo)
        if p:
            problems.append(p)
    return Result(name, not problems, "; ".join(problems))


def run_desktop(kelbo, name, timeout):
    # A real window on a virtual X server (tests/gui/run_<name>.py).
    r = run([sys.executable, os.path.join(HERE, "gui", "run_%s.py" % name), kelbo], timeout=timeout)
    if r is None:
        return Result("gui/" + name, False, "timed out after %d s" % timeout)
    status, out, err = r
    return Result("gui/" + name, status == 0, clip((out + err).strip().replace("\n", "; "), 300))


# --- prompt sessions in a pseudo-terminal (tests/repl/run_pty.py) ----------

def load_pty_module():
    path = os.path.join(HERE, "repl", "run_pty.py")
    if not os.path.exists(path):
        return None
    scope = {"__file__": path, "__name__": "run_pty"}
    with open(path, encoding="utf-8") as f:
        exec(compile(f.read(), path, "exec"), scope)
    return scope


def run_pty_case(pty_module, case, kelbo, timeout):
    name, ok, detail = pty_module["run_case"](case, kelbo, timeout)
    return Result(name, ok, detail)


# --- script tests -----------------------------------------------------------

def find_scripts():
    found = []
    for entry in sorted(os.listdir(HERE)):
        top = os.path.join(HERE, entry)
        if entry in NOT_SCRIPT_DIRS or not os.path.isdir(top) or entry.startswith((".", "_")):
            continue
        for root, dirs, files in os.walk(top):
            dirs[:] = sorted(d for d in dirs if not d.startswith((".", "_")))
            for f in sorted(files):
                if f.endswith(".py") and not f.startswith("_"):
                    found.append(os.path.join(root, f))
    return found


def script_markers(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    slow = re.search(r"^# slow\s*$", text, re.M) is not None
    m = re.search(r"^# status: (\d+)\s*$", text, re.M)
    return slow, int(m.group(1)) if m else 0


def kbc_command(path, kbc_dir, timeout, emit=""):
    """Compiles a script with the build tool into kbc_dir (its functions to
    machine code when emit is given) and returns the command that runs the
    compiled file as the main module, or a Result when the tool failed. The
    module gets a name of its own, so that the source beside it (found first
    on the search path) is not what runs."""
    name = os.path.relpath(path, HERE)
    module = "_kbc_" + re.sub(r"\W", "_", name[:-3])
    tool = os.path.join(os.path.dirname(kbc_dir), "kelbo-kbc")
    r = run([tool, "--name", os.path.basename(path)] + (["--emit", emit] if emit else []) +
            ["-o", os.path.join(kbc_dir, module + ".kbc"), path], timeout=timeout)
    if r is None or r[0] != 0:
        return Result(name, False, "kbc tool: " + ("timed out" if r is None else clip(r[2].strip(), 200)))
    return ["-m", module]


def run_script(path, kelbo, timeout, kbc_dir=None, emit=""):
    name = os.path.relpath(path, HERE)
    cwd, base = os.path.dirname(path), os.path.basename(path)
    exp_path = path[:-3] + ".exp"
    if os.path.exists(exp_path):
        with open(exp_path, encoding="utf-8", errors="replace") as f:
            exp_out = f.read()
        exp_status = script_markers(path)[1]
    else:
        ref = run(["python3", base], cwd=cwd, timeout=timeout)
        if ref is None:
            return Result(name, False, "python3 timed out")
        exp_status, exp_out = ref[0], ref[1]
    argv, env = [kelbo] + (["-X", "emit=" + emit] if emit else []) + [base], None
    if kbc_dir is not None:
        cmd = kbc_command(path, kbc_dir, timeout, emit)
        if isinstance(cmd, Result):
            return cmd
        argv = [kelbo] + (["-X", "emit=" + emit] if emit else []) + cmd
        # The compiled files first, then the frozen modules as by default.
        env = dict(os.environ, KELBOPATH=kbc_dir + ":.frozen")
    r = run(argv, cwd=cwd, env=env, timeout=timeout)
    if r is None:
        return Result(name, False, "timed out after %d s" % timeout)
    status, out, err = r
    problems = []
    if status != exp_status:
        last = (err.strip().splitlines() or [""])[-1]
        problems.append("status %d, expected %d%s" % (status, exp_status,
                                                      " (%s)" % clip(last, 80) if last else ""))
    if out != exp_out:
        problems.append("stdout: " + short_diff(exp_out, out))
    return Result(name, not problems, "; ".join(problems))


# ---------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build", help="build directory (default: build)")
    ap.add_argument("--label", default="", help="name of this build in failure lines")
    ap.add_argument("--stress", action="store_true", help="skip slow script tests")
    ap.add_argument("--timeout", type=int, default=30, help="seconds per command or script")
    ap.add_argument("--filter", default="", help="gtest filter for the unit tests")
    ap.add_argument("--only", action="append", default=[],
                    help="run only the script tests (and 'cli' cases) whose path under tests/ starts "
                         "with this prefix; the unit tests then run only with --filter (repeatable)")
    ap.add_argument("--emit", default="", choices=["", "native", "viper"],
                    help="run only the script tests, compiled with -X emit=EMIT")
    ap.add_argument("--jobs", type=int, default=0, help="parallel runs (default: the number of cores)")
    ap.add_argument("--kbc", action="store_true",
                    help="run the script tests from .kbc files the build tool writes (skips the unit "
                         "tests and command-line cases unless asked for with --only/--filter)")
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    kelbo = os.path.join(build, "kelbo")
    jobs = args.jobs or os.cpu_count() or 1
    if args.stress:
        # Every allocation collects there: allow more time. The thread race
        # tests take 30 to 90 s of the 240 there, by how loaded the machine
        # is.
        args.timeout *= 8

    scripts = []
    for path in find_scripts():
        slow, _ = script_markers(path)
        if not (args.stress and slow):
            scripts.append(path)
    if args.only:
        scripts = [p for p in scripts if os.path.relpath(p, HERE).startswith(tuple(args.only))]
    run_units = (not args.only or bool(args.filter)) and not args.emit
    run_cli = not args.emit and (not args.only or any("cli".startswith(o) or o.startswith("cli") for o in args.only))
    run_pty = not args.emit and (not args.only or any("repl".startswith(o) or o.startswith("repl") for o in args.only))
    pty_module = load_pty_module() if run_pty else None
    run_gui = not args.emit and not args.stress and (
        not args.only or any("gui".startswith(o) or o.startswith("gui") for o in args.only))

    kbc_dir = None
    if args.kbc:
        kbc_dir = tempfile.mkdtemp(prefix="kbc_", dir=build)
        run_units = bool(args.filter)
        run_cli = run_pty = run_gui = False
        pty_module = None
        scripts = [p for p in scripts if not KBC_SKIP.search(open(p, encoding="utf-8", errors="replace").read())]

    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        unit = pool.submit(run_unit, build, args.filter) if run_units else None
        others = [pool.submit(run_cli_case, c, kelbo, args.timeout) for c in load_cli_cases()] if run_cli else []
        others += [pool.submit(run_script, p, kelbo, args.timeout, kbc_dir, args.emit) for p in scripts]
        if run_gui:
            others += [pool.submit(run_desktop, kelbo, name, max(args.timeout, 150)) for name in ("smoke", "gallery")]
        if pty_module:
            others += [pool.submit(run_pty_case, pty_module, c, kelbo, args.timeout)
                       for c in pty_module["CASES"]]
        if unit:
            results += unit.result()
        for f in others:
            results.append(f.result())

    if kbc_dir is not None:
        shutil.rmtree(kbc_dir, ignore_errors=True)
    prefix = "[%s] " % args.label if args.label else ""
    failed = [r for r in results if not r.ok]
    for r in failed:
        print("%sFAIL %s: %s" % (prefix, r.name, r.detail))
    print("%d passed, %d failed" % (len(results) - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
