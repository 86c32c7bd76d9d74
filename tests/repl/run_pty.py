#!/usr/bin/env python3
"""Drives the interactive prompt in a pseudo-terminal through a table of
sessions, and with standard input from a pipe.

Each session sends keys and waits for the text it expects next in what the
program printed (terminal output, escape sequences included). Run alone as
`python3 tests/repl/run_pty.py --build build-x`, or through tests/run_tests.py.
"""
import os
import pty
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

UP, DOWN, RIGHT, LEFT = "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D"
HOME, END, DELETE = "\x1b[H", "\x1b[F", "\x1b[3~"
CTRL = {c: chr(ord(c) - 96) for c in "abcdefhknpuw"}
BANNER = ("NUZO Kelbo 1.23.0 on 2024-09-08; linux [GCC 13.2.0] version\r\n"
          "Use Ctrl-D to exit, Ctrl-E for paste mode\r\n")
PROMPT = ">>> "


class Failed(Exception):
    pass


class Session:
    """One run of the program on a pseudo-terminal."""

    def __init__(self, kelbo, home, args=(), timeout=10):
        self.timeout = timeout
        self.out = ""
        self.pos = 0
        env = dict(os.environ, HOME=home, TERM="dumb")
        env.pop("KELBOINSPECT", None)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execve(kelbo, [kelbo] + list(args), env)
            finally:
                os._exit(127)

    def _pump(self, wait):
        r, _, _ = select.select([self.fd], [], [], wait)
        if not r:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            return None
        if not data:
            return None
        self.out += data.decode("latin-1")
        return True

    def expect(self, text):
        """Waits until `text` appears after what was matched before."""
        end = time.monotonic() + self.timeout
        while True:
            i = self.out.find(text, self.pos)
            if i >= 0:
                self.pos = i + len(text)
                return
            left = end - time.monotonic()
            if left <= 0 or self._pump(min(left, 0.1)) is None:
                raise Failed("expected %r, got %r" % (text, self.out[self.pos:][-300:]))

    def wait_mode(self, raw):
        """Waits until the terminal is raw (the editor waits for a key) or
        cooked (code runs); switching to raw discards keys sent before."""
        import termios
        end = time.monotonic() + self.timeout
        while bool(termios.tcgetattr(self.fd)[3] & termios.ICANON) == raw:
            if time.monotonic() > end:
                raise Failed("the terminal did not become %s" % ("raw" if raw else "cooked"))
            self._pump(0.01)

    def send(self, keys, expect=None):
        os.write(self.fd, keys.encode("latin-1"))
        if expect is not None:
            self.expect(expect)

    def finish(self):
        """Reads to the end; returns the exit status."""
        end = time.monotonic() + self.timeout
        while time.monotonic() < end:
            if self._pump(0.1) is None:
                break
        else:
            os.kill(self.pid, signal.SIGKILL)
        _, st = os.waitpid(self.pid, 0)
        self.pid = 0      # reaped: its number may be reused
        self._close()
        return os.waitstatus_to_exitcode(st)

    def _close(self):
        # Closed once only: the number may already belong to another
        # thread's pipe when tests run side by side.
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1

    def kill(self):
        if self.pid > 0:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
            self.pid = 0
        self._close()


def entry(s, keys, *outputs):
    """Types an entry ending in Enter; expects its output, then a prompt."""
    s.send(keys + "\r")
    for o in outputs:
        s.expect(o)
    s.expect(PROMPT)


def leave(s, status=0):
    s.send(CTRL["d"])
    got = s.finish()
    if got != status:
        raise Failed("exit status %d, expected %d; output %r" % (got, status, s.out[-200:]))


# --- sessions ---------------------------------------------------------------

def editing(s, home):
    s.expect(BANNER + PROMPT)
    entry(s, "1+2", "\r\n3\r\n")
    entry(s, "rint(1" + HOME + "p" + END + "+2)", "\r\n3\r\n")
    entry(s, "rint(4)" + CTRL["a"] + "p" + CTRL["e"], "\r\n4\r\n")
    entry(s, "print(99x\x7f)", "\r\n99\r\n")
    entry(s, "print(55xy" + CTRL["h"] + "\x7f)", "\r\n55\r\n")
    entry(s, "xprint(6)" + HOME + DELETE, "\r\n6\r\n")
    entry(s, "zprint(7)" + CTRL["a"] + CTRL["d"], "\r\n7\r\n")
    entry(s, "print(8)junk" + LEFT * 4 + CTRL["k"], "\r\n8\r\n")
    entry(s, "garbage" + CTRL["u"] + "print(9)", "\r\n9\r\n")
    entry(s, "print(10) oops" + CTRL["w"], "\r\n10\r\n")
    entry(s, "print(1 1)" + "\x1bb" + CTRL["h"], "\r\n11\r\n")
    entry(s, "print(2)" + CTRL["a"] + "\x1bf" + CTRL["f"] + "1", "\r\n12\r\n")
    entry(s, "print(3)" + CTRL["b"] * 2 + "1" + CTRL["f"] + RIGHT, "\r\n13\r\n")
    entry(s, "x = 3" + CTRL["b"] + "1" + CTRL["e"] + "+1")
    entry(s, "x", "\r\n14\r\n")
    # Enter on an empty line: "\r\n" and the prompt; Ctrl-A and Ctrl-B on an
    # empty line: a new line and the prompt.
    s.send("\r", "\r\n" + PROMPT)
    s.send(CTRL["a"], "\n" + PROMPT)
    s.send(CTRL["b"], "\n" + PROMPT)
    leave(s)


def history(s, home):
    s.expect(PROMPT)
    entry(s, "a = 11")
    entry(s, "print(a)", "\r\n11\r\n")
    entry(s, UP + UP + "\x7f2")
    entry(s, UP + UP, "\r\n12\r\n")                  # print(a) again
    # History now: print(a), a = 12, print(a), a = 11.
    entry(s, CTRL["p"] * 3 + CTRL["n"] * 2, "\r\n12\r\n")
    entry(s, "junk" + UP + DOWN + "print(a + 1)", "\r\n13\r\n")
    leave(s)


def completion(s, home):
    s.expect(PROMPT)
    entry(s, "longish_name_for_test = 3")
    entry(s, "print(longish_na\t)", "\r\n3\r\n")
    s.send("imp\t", "import ")
    entry(s, "sys", "")
    entry(s, "sys.stdo\t.write('w\\n')", "\r\nw\r\n")
    start = len(s.out)
    s.send("sys.std\t", "\r\n" + PROMPT + "sys.std")
    listing = s.out[start:s.pos]
    if not all(name in listing for name in ("stdin", "stdout", "stderr")):
        raise Failed("listing %r" % listing)
    s.send("err.write('e\\n')\r", "\r\ne\r\n")
    s.expect(PROMPT)
    # Tab after white space indents; nothing to complete does nothing.
    entry(s, "x = 1 \t+ 1; print(x)", "\r\n2\r\n")
    entry(s, "print(qqq_nothing\t)", "NameError")
    leave(s)


def multiline(s, home):
    s.expect(PROMPT)
    s.send("def f(x):\r", "\r\n...     ")
    s.send("return x * 2\r", "\r\n...     ")
    s.send("\r", "\r\n...     ")
    s.send("\r", "\r\n... ")
    s.send("\r", "\r\n" + PROMPT)
    entry(s, "f(21)", "\r\n42\r\n")
    # Typed indentation in place of the automatic one; brackets continue.
    s.send("for i in range(2):\r", "...     ")
    s.send("  print(i)\r", "\r\n... ")
    s.send("\r", "0\r\n1\r\n" + PROMPT)
    s.send("print(1,\r", "\r\n... ")
    entry(s, "2)", "\r\n1 2\r\n")
    # Ctrl-C in a continuation line drops the whole entry.
    s.send("if 1:\r", "...     ")
    s.send("print('no')" + CTRL["c"], "\n" + PROMPT)
    entry(s, "print('yes')", "\r\nyes\r\n")
    # Ctrl-C on a first line.
    s.send("abc" + CTRL["c"], "\r\n" + PROMPT)
    leave(s)


def paste(s, home):
    s.expect(PROMPT)
    s.send(CTRL["e"], "paste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ")
    s.send("def g():\r", "def g():\r\n=== ")
    s.send("    return 5\r\r", "=== ")
    s.send("print(g(), __file__)\r", "=== ")
    s.send(CTRL["d"], "\r\n5 <stdin>\r\n" + PROMPT)
    s.send(CTRL["e"], "=== ")
    s.send("print('cancelled')\r" + CTRL["c"], "\r\n" + PROMPT)
    entry(s, "print('after')", "\r\nafter\r\n")
    if "cancelled\r\n" in s.out:
        raise Failed("the cancelled block ran")
    leave(s)


def interrupt(s, home):
    s.expect(PROMPT)
    s.send("while True: pass\r", "... ")
    s.send("\r")
    s.wait_mode(raw=False)
    time.sleep(0.3)
    s.send(CTRL["c"], "KeyboardInterrupt")
    s.expect(PROMPT)
    entry(s, "print('alive')", "\r\nalive\r\n")
    leave(s)


def exits(s, home):
    s.expect(PROMPT)
    entry(s, "1/0", "ZeroDivisionError")
    # The prompts are sys.ps1 and sys.ps2 (nothing when not a str).
    s.send("import sys; sys.ps1 = 'K> '; sys.ps2 = 'K. '\r", "\r\nK> ")
    s.send("(1,\r", "\r\nK. ")
    s.send("2)\r", "\r\n(1, 2)\r\nK> ")
    # No prompt to wait for: wait for the terminal to be raw again.
    s.send("sys.ps1 = 5; print('set')\r", "\r\nset\r\n")
    s.wait_mode(raw=True)
    s.send("print('bare')\r", "\r\nbare\r\n")
    s.wait_mode(raw=True)
    s.send("sys.exit(3)\r")
    got = s.finish()
    if got != 3:
        raise Failed("exit status %d, expected 3" % got)
    if "\r\nbare\r\nsys.exit(3)\r" not in s.out:
        raise Failed("a prompt where sys.ps1 is not a str: %r" % s.out[-60:])


def history_file(kelbo, home, timeout):
    """Sixty entries in one session: the file keeps the newest fifty, oldest
    first, readable by its owner only; the next session reads them back."""
    s = Session(kelbo, home, timeout=timeout)
    try:
        s.expect(PROMPT)
        for i in range(60):
            entry(s, "x = %d" % i)
        entry(s, "x = 59")                              # a repeat: kept once
        leave(s)
    finally:
        s.kill()
    path = os.path.join(home, ".kelbo.history")
    with open(path) as f:
        lines = f.read().split("\n")
    want = ["x = %d" % i for i in range(10, 60)] + [""]
    if lines != want:
        raise Failed("history file %r" % lines[:3])
    mode = stat.S_IMODE(os.stat(path).st_mode)
    if mode != 0o600:
        raise Failed("history file mode %o" % mode)
    s = Session(kelbo, home, timeout=timeout)
    try:
        s.expect(PROMPT)
        entry(s, UP + UP + "0", "")                     # x = 580
        entry(s, "print(x)", "\r\n580\r\n")
        leave(s)
    finally:
        s.kill()
    with open(path) as f:
        lines = f.read().split("\n")
    if lines[-3:] != ["x = 580", "print(x)", ""] or len(lines) != 51:
        raise Failed("history file after the second session %r" % lines[-4:])


def scheduled(s, home):
    """A callback scheduled by another thread runs while the prompt waits:
    the thread's collection interrupts the wait for a key."""
    s.expect(PROMPT)
    entry(s, "import kelbo, gc, _thread")
    entry(s, "cb = lambda a: print('tick', a)")
    s.send("def t():\r", "...     ")
    s.send("for i in range(3000000): pass\r", "...     ")
    s.send("kelbo.schedule(cb, 7); gc.collect()\r", "...     ")
    s.send("\r", "...     ")
    s.send("\r", "... ")
    s.send("\r", PROMPT)
    s.send("_thread.start_new_thread(t, ())\r", PROMPT)
    s.expect("tick 7")
    entry(s, "print('done')", "\r\ndone\r\n")
    # A callback that raises while the prompt waits: reported, and the
    # line being typed goes on.
    entry(s, "cb = lambda a: 1 / (a - 7)")
    s.send("_thread.start_new_thread(t, ())\r", PROMPT)
    s.send("print('still", "ZeroDivisionError")
    entry(s, " here')", "\r\nstill here\r\n")
    leave(s)


def toolkit_ticks(s, home):
    """The toolkit keeps running while the prompt waits: its task handler's
    timer runs a toolkit timer that reports once it has run 20 times."""
    s.expect(PROMPT)
    entry(s, "import nuzo, task_handler")
    entry(s, "th = task_handler.TaskHandler(duration=10)")
    entry(s, "runs = []")
    entry(s, "cb = lambda t: runs.append(1) or (len(runs) == 20 and print('ran 20 times'))")
    s.send("tm = nuzo.timer_create(cb, 10, None); tm.set_repeat_count(-1)\r", PROMPT)
    s.expect("ran 20 times")
    entry(s, "th.deinit()")
    leave(s)


def input_line(s, home):
    """input() reads its line with the same editor."""
    s.expect(PROMPT)
    s.send("s = input('name? ')\r", "name? ")
    s.wait_mode(raw=True)
    s.send("ob" + HOME + "b" + END + "x\x7f\r", PROMPT)
    entry(s, "print(s, len(s))", "\r\nbob 3\r\n")
    s.send("input('? ')\r", "\r\n? ")
    s.wait_mode(raw=True)
    s.send(CTRL["d"], "EOFError")
    s.expect(PROMPT)
    s.send("input('? ')\r", "\r\n? ")
    s.wait_mode(raw=True)
    s.send("abc" + CTRL["c"], "KeyboardInterrupt")
    s.expect(PROMPT)
    leave(s)


def piped_inspect(kelbo, home, timeout):
    """-i with standard input from a pipe: the prompt runs after the script
    and reads the piped lines as typed ones."""
    script = os.path.join(home, "script.py")
    with open(script, "w") as f:
        f.write("x = 21\nprint('script ran')\n")
    env = dict(os.environ, HOME=home)
    p = subprocess.run([kelbo, "-i", script], input=b"print(x * 2)\nif x:\n  print('in')\n\n", env=env,
                       capture_output=True, timeout=timeout)
    out = p.stdout.decode("latin-1")
    want = ("script ran\n" + BANNER.replace("\r\n", "\n") + ">>> print(x * 2)\r\n42\n>>> if x:\r\n"
            "...     \b\b\b\x1b[K print('in')\r\n... \r\nin\n>>> \n")
    if p.returncode != 0 or out != want:
        raise Failed("status %d, output %r" % (p.returncode, out))


def term_signal(kelbo, home, timeout):
    """SIGTERM while the prompt waits with the terminal raw: the settings in
    force before are put back."""
    import termios
    # The terminal is made here and its settings read before the program
    # starts, so a fast start-up cannot switch it raw before they are read.
    master, slave = pty.openpty()
    before = termios.tcgetattr(slave)
    env = dict(os.environ, HOME=home, TERM="dumb")
    env.pop("KELBOINSPECT", None)
    p = subprocess.Popen([kelbo], stdin=slave, stdout=slave, stderr=slave, env=env,
                         start_new_session=True)
    os.close(slave)
    s = Session.__new__(Session)
    s.timeout, s.out, s.pos, s.pid, s.fd = timeout, "", 0, p.pid, master
    try:
        s.expect(PROMPT)
        s.wait_mode(raw=True)
        os.kill(p.pid, signal.SIGTERM)
        st = p.wait(timeout)
        s.pid = 0
        after = termios.tcgetattr(master)
        if after != before:
            raise Failed("terminal settings not restored: %r vs %r" % (after[:4], before[:4]))
        if st != -signal.SIGTERM:
            raise Failed("status %r, expected death by SIGTERM" % st)
    finally:
        s.kill()


def u8(text):
    """The UTF-8 bytes of a text, as the latin-1 characters Session sends
    and collects."""
    return text.encode("utf-8").decode("latin-1")


def typed_ahead(s, home):
    """Keys typed while an entry runs, and several lines pasted in one
    write, are all read by the following prompts."""
    s.expect(PROMPT)
    s.send("import time; time.sleep(0.5)\r")
    s.send("print(6*7)\r")
    s.expect("\r\n42\r\n")
    s.expect(PROMPT)
    s.send("print('one')\rprint('two')\rprint('three')\r")
    for word in ("one", "two", "three"):
        s.expect("\r\n%s\r\n" % word)
    s.expect(PROMPT)
    leave(s)


def non_ascii(s, home):
    """UTF-8 characters are typed, edited and redrawn as whole characters."""
    s.expect(PROMPT)
    entry(s, u8('print("café")'), u8("\r\ncafé\r\n"))
    # Backspace removes the whole character: one column back, then clear.
    s.send(u8("é") + "\x7f", u8("é") + "\b\x1b[K")
    entry(s, "print(1)", "\r\n1\r\n")
    # Left and Right step over it, one column each.
    s.send(u8("print('éb')") + LEFT * 3, "\b\b\b")
    s.send(LEFT, "\b")
    s.send("a", "a" + u8("éb')") + "\b" * 4)
    s.send(RIGHT, u8("é"))
    entry(s, "c", u8("\r\naécb\r\n"))
    entry(s, u8("print(len('xé') + len('é'" + LEFT + "ü" + END + "))"), "\r\n4\r\n")
    # Ctrl-D and Delete take the whole character under the cursor; invalid
    # sequences (a stray continuation byte, an overlong form) are dropped.
    entry(s, u8("print('é") + "\x80\xc0\xaf" + u8("ü')") + LEFT * 3 + CTRL["d"], u8("\r\né\r\n"))
    entry(s, u8("print('éü')") + LEFT * 4 + DELETE, u8("\r\nü\r\n"))
    s.send("t = input('? ')\r", "? ")
    s.wait_mode(raw=True)
    s.send(u8("héllo wörld") + "\r", PROMPT)
    entry(s, "print(len(t), t)", u8("\r\n11 héllo wörld\r\n"))
    leave(s)


def utf8_history(kelbo, home, timeout):
    """A UTF-8 line goes into the history file and comes back from it."""
    s = Session(kelbo, home, timeout=timeout)
    try:
        s.expect(PROMPT)
        entry(s, u8("w = 'ünïcode ✓'"))
        leave(s)
    finally:
        s.kill()
    with open(os.path.join(home, ".kelbo.history"), encoding="utf-8") as f:
        if f.read() != "w = 'ünïcode ✓'\n":
            raise Failed("history file does not hold the line")
    s = Session(kelbo, home, timeout=timeout)
    try:
        s.expect(PROMPT)
        entry(s, UP, "")
        entry(s, "print(len(w), w)", u8("\r\n9 ünïcode ✓\r\n"))
        leave(s)
    finally:
        s.kill()


TERMIOS_SCRIPT = """
import termios
a = termios.tcgetattr(0)
print(repr(a))
b = list(a)
b[3] &= ~8
b[6] = list(a[6])
b[6][0] = b'\\x01'
b[6][4] = '\\x02'
b[6][5] = 2
b[6][6] = 3
termios.tcsetattr(0, termios.TCSANOW, b)
print(repr(termios.tcgetattr(0)))
termios.tcsetattr(0, termios.TCSANOW, a)
for bad in ([1, 2, 3], a[:6] + [a[6][:31]], a[:6] + [[b''] + a[6][1:]], a[:6] + [a[6][:-1] + [None]]):
    try:
        termios.tcsetattr(0, termios.TCSANOW, bad)
    except TypeError:
        print('TypeError')
termios.setraw(0)
"""


def termios_attrs(kelbo, home, timeout):
    """termios on a pseudo-terminal, read back by python3 on the same one:
    tcgetattr agrees (VMIN and VTIME as ints), tcsetattr round-trips, bad
    lists are refused, setraw leaves the documented raw settings."""
    import termios
    master, slave = pty.openpty()
    try:
        mine = termios.tcgetattr(slave)
        p = subprocess.run([kelbo, "-c", TERMIOS_SCRIPT], stdin=slave, capture_output=True, timeout=timeout)
        after = termios.tcgetattr(slave)
    finally:
        os.close(slave)
        os.close(master)
    lines = p.stdout.decode("latin-1").splitlines()
    if p.returncode != 0 or len(lines) != 6:
        raise Failed("status %d, output %r %r" % (p.returncode, lines, p.stderr[-200:]))
    cc = [c if i not in (termios.VTIME, termios.VMIN) or isinstance(c, int) else ord(c)
          for i, c in enumerate(mine[6])]
    want = mine[:6] + [cc]
    if eval(lines[0]) != want:
        raise Failed("tcgetattr %r, python3 reads %r" % (lines[0], want))
    changed = list(want)
    changed[3] &= ~termios.ECHO
    changed[6] = [b"\x01"] + cc[1:4] + [b"\x02", 2, 3] + cc[7:]
    if eval(lines[1]) != changed:
        raise Failed("after tcsetattr %r, want %r" % (lines[1], changed))
    if lines[2:] != ["TypeError"] * 4:
        raise Failed("bad lists: %r" % lines[2:])
    raw = list(mine)
    raw[0] &= ~(termios.IXON | termios.ICRNL | termios.ISTRIP | termios.INPCK | termios.BRKINT)
    raw[1] = 0
    raw[2] = (raw[2] & ~(termios.CSIZE | termios.PARENB)) | termios.CS8
    raw[3] = 0
    raw[6] = list(mine[6])
    raw[6][termios.VMIN] = 1
    raw[6][termios.VTIME] = 0
    if after != raw:
        raise Failed("after setraw python3 reads %r, want %r" % (after[:4], raw[:4]))


def run_in_session(fn):
    def run(kelbo, home, timeout):
        s = Session(kelbo, home, timeout=timeout)
        try:
            fn(s, home)
        finally:
            s.kill()
    run.__doc__ = fn.__doc__
    return run


CASES = [
    ("editing", run_in_session(editing)),
    ("history", run_in_session(history)),
    ("completion", run_in_session(completion)),
    ("multiline", run_in_session(multiline)),
    ("paste", run_in_session(paste)),
    ("interrupt", run_in_session(interrupt)),
    ("exits", run_in_session(exits)),
    ("history-file", history_file),
    ("scheduled", run_in_session(scheduled)),
    ("input", run_in_session(input_line)),
    ("toolkit-ticks", run_in_session(toolkit_ticks)),
    ("piped-inspect", piped_inspect),
    ("sigterm", term_signal),
    ("termios", termios_attrs),
    ("typed-ahead", run_in_session(typed_ahead)),
    ("non-ascii", run_in_session(non_ascii)),
    ("utf8-history", utf8_history),
]


def run_case(case, kelbo, timeout):
    """(name, ok, detail) of one case, each in a fresh HOME."""
    name, fn = case
    home = tempfile.mkdtemp(prefix="kelbo_repl_")
    try:
        fn(kelbo, home, timeout)
        return ("repl/" + name, True, "")
    except Failed as e:
        return ("repl/" + name, False, str(e))
    except OSError as e:
        return ("repl/" + name, False, "%s: %s" % (type(e).__name__, e))
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    import argparse
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--timeout", type=int, default=10)
    ap.add_argument("names", nargs="*", help="run only these cases")
    args = ap.parse_args()
    kelbo = os.path.join(os.path.abspath(args.build), "kelbo")
    failed = 0
    for case in CASES:
        if args.names and case[0] not in args.names:
            continue
        name, ok, detail = run_case(case, kelbo, args.timeout)
        if not ok:
            failed += 1
            print("FAIL %s: %s" % (name, detail))
    total = sum(1 for c in CASES if not args.names or c[0] in args.names)
    print("%d passed, %d failed" % (total - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
