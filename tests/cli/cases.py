# Command-line cases, read by tests/run_tests.py.
#
# Each case is a dict:
#   name      unique name, shown on failure
#   args      arguments after the program
#   env       variables to set (a value of None removes the variable)
#   stdin     text fed to standard input (default: empty)
#   status    expected exit status
#   stdout / stderr        expected text exactly
#   stdout_re / stderr_re  expected text as a regular expression (full match)
#   sigint_after  texts: standard input stays open, and each time standard
#                 output has shown the next text the process gets SIGINT
# In expected texts @KELBO@ stands for the program path the runner used.

USAGE_ERROR = "Invalid command line arguments. Use -h option for help.\n"


def usage(heap=8388608):
    return (
        "usage: @KELBO@ [<opts>] [-X <implopt>] [-c <command> | -m <module> | <filename>]\n"
        "Options:\n"
        "-h : print this help message\n"
        "-i : enable inspection via REPL after running command/module/file\n"
        "-v : verbose (trace various operations); can be multiple\n"
        "-O[N] : apply bytecode optimizations of level N\n"
        "\n"
        "Implementation specific options (-X):\n"
        "  compile-only                 -- parse and compile only\n"
        "  emit={bytecode,native,viper} -- set the default code emitter\n"
        "  heapsize=<n>[w][K|M] -- set the heap size for the GC (default %d)\n" % heap
    )


CASES = [
    dict(name="help", args=["-h"], status=0, stdout=usage(), stderr=""),
    dict(name="help-after-options", args=["-i", "-v", "-O2", "-X", "emit=viper", "-X", "compile-only", "-h"],
         status=0, stdout=usage(), stderr=""),
    # Options after -c, -m or the script name are not options of the process.
    dict(name="help-after-script-is-an-argument", args=["no-such-script.py", "-h"], status=2,
         stdout="", stderr_re=r"@KELBO@: can't open file 'no-such-script\.py': \[Errno 2\] "
                              r"No such file or directory\n"),
    dict(name="missing-script", args=["/nonexistent/dir/x.py", "a", "b"], status=2, stdout="",
         stderr="@KELBO@: can't open file '/nonexistent/dir/x.py': [Errno 2] No such file or directory\n"),
    dict(name="later-heapsize-wins", args=["-X", "heapsize=4k", "-X", "heapsize=700", "-h"], status=0,
         stdout=usage(700)),
]

# Accepted heap sizes, seen through the default that -h reports.
for text, size in [("700", 700), ("4k", 4096), ("4K", 4096), ("1000w", 2000), ("1000W", 2000),
                   ("0x1000", 4096), ("01750", 1000), ("2M", 2097152), ("1M", 1048576),
                   ("1wK", 2048), ("1wm", 2097152), ("+800", 800)]:
    CASES.append(dict(name="heapsize=" + text, args=["-X", "heapsize=" + text, "-h"], status=0,
                      stdout=usage(size), stderr=""))

# Usage errors found before the heap exists.
for args in [["-X", "heapsize=699"], ["-X", "heapsize=4kb"], ["-X", "heapsize=300w"],
             ["-X", "heapsize="], ["-X", "heapsize=k"], ["-X", "heapsize=-4k"],
             ["-X", "heapsize=1Mw"], ["-X", "heapsize=0x7fffffffffffffffM"],
             ["-X", "heapsize=99999999999999999999"], ["-X", "heapsize=0x7000000000000000w"],
             ["-X"], ["-i", "-X"], ["-X", "foo"], ["-X", "emit=fortran"], ["-X", "Compile-only"],
             ["-X", "heapsize=699", "-h"]]:
    CASES.append(dict(name="usage-error " + " ".join(args), args=args, status=1, stdout="",
                      stderr=USAGE_ERROR))

# Usage errors of the main scan (after the runtime is up).
for args in [["-vv"], ["-q"], ["-"], ["--"], ["-c"], ["-m"], ["-i", "-c"], ["-v", "-x"]]:
    CASES.append(dict(name="usage-error " + " ".join(args), args=args, status=1, stdout="",
                      stderr=USAGE_ERROR))

# A heap the C allocator cannot supply stops the process before it is used.
CASES.append(dict(name="heap-unavailable", args=["-X", "heapsize=0x1000000000000000"],
                  env={"ASAN_OPTIONS": "allocator_may_return_null=1"}, status=1, stdout="",
                  stderr_re=r".*cannot allocate a heap of 1152921504606846976 bytes\n"))

# -m and KELBOPATH: the modules are fixtures of the import tests, found
# through KELBOPATH (sys.path is "" and then its pieces).
import os  # noqa: E402

IMPORT_MODS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "import", "_mods")
CASES += [
    # A module file runs as __main__ with sys.argv from the module name on.
    dict(name="-m module", args=["-m", "m_main", "x", "y"], env={"KELBOPATH": IMPORT_MODS}, status=7,
         stdout="", stderr=""),
    # A package runs through its __main__ submodule, after the package.
    dict(name="-m package", args=["-m", "pkg_run"], env={"KELBOPATH": IMPORT_MODS}, status=8,
         stdout="", stderr=""),
    dict(name="-m package.__main__", args=["-m", "pkg_run.__main__"], env={"KELBOPATH": IMPORT_MODS},
         status=8, stdout="", stderr=""),
    # A submodule run as __main__ still imports relative to its package.
    dict(name="-m submodule relative import", args=["-m", "pkg.runrel"], env={"KELBOPATH": IMPORT_MODS},
         status=41, stdout="", stderr=""),
    # A package without __main__ is imported and nothing else happens.
    dict(name="-m package without __main__", args=["-m", "pkg"], env={"KELBOPATH": IMPORT_MODS},
         status=1, stdout="", stderr_re=r".*ImportError: no module named 'pkg\.__main__'\n"),
    dict(name="-m raising module", args=["-m", "m_raises"], env={"KELBOPATH": IMPORT_MODS}, status=1,
         stdout="", stderr_re=r"Traceback \(most recent call last\):\n.*m_raises\.py.*RuntimeError.*\n"),
    dict(name="-m missing module", args=["-m", "no_such_module"], env={"KELBOPATH": IMPORT_MODS}, status=1,
         stdout="", stderr_re=r".*ImportError: no module named 'no_such_module'\n"),
    dict(name="-m refuses a path", args=["-m", "../import/_mods/m_main"], env={"KELBOPATH": IMPORT_MODS},
         status=1, stdout="", stderr_re=r".*ImportError: no module named .*\n"),
    # KELBOPATH entries are searched in order after "".
    dict(name="KELBOPATH search", args=["-c", "import m_simple\nraise SystemExit(m_simple.f() + 40)"],
         env={"KELBOPATH": "/nonexistent:" + IMPORT_MODS}, status=42, stdout="", stderr=""),
    dict(name="KELBOPATH empty", args=["-c", "import m_simple"], env={"KELBOPATH": ""}, status=1,
         stdout="", stderr_re=r".*ImportError: no module named 'm_simple'\n"),
]

# Ctrl-C: SIGINT raises KeyboardInterrupt in the running code, in a loop, in a
# blocking read and in a lock wait, also while another thread keeps running;
# a handled one lets the program go on.
KBD_TRACE = r'Traceback \(most recent call last\):\n  File "<stdin>", line %d, in <module>\nKeyboardInterrupt: ?\n'
SPIN = "import _thread\ndef spin():\n    while True: pass\n_thread.start_new_thread(spin, ())\n"
CASES += [
    dict(name="sigint loop", args=["-c", "print('loop')\nwhile True: pass"], sigint_after=["loop"],
         status=1, stdout="loop\n", stderr_re=KBD_TRACE % 2),
    dict(name="sigint read", args=["-c", "import sys\nprint('read')\nsys.stdin.read()"], sigint_after=["read"],
         status=1, stdout="read\n", stderr_re=KBD_TRACE % 3),
    dict(name="sigint handled, program goes on",
         args=["-c", "import sys\n"
                     "for where in ['loop', 'read', 'again']:\n"
                     "    try:\n"
                     "        print(where)\n"
                     "        if where == 'read':\n"
                     "            sys.stdin.read()\n"
                     "        else:\n"
                     "            while True: pass\n"
                     "    except KeyboardInterrupt:\n"
                     "        print('caught', where)\n"
                     "print('done')"],
         sigint_after=["loop", "read", "again"], status=0, stderr="",
         stdout="loop\ncaught loop\nread\ncaught read\nagain\ncaught again\ndone\n"),
    dict(name="sigint poll wait",
         args=["-c", "import select\np = select.poll()\np.register(0, select.POLLIN)\n"
                     "try:\n    print('wait')\n    p.poll(-1)\nexcept KeyboardInterrupt:\n    print('caught')\n"
                     "print('again')\np.poll()"],
         sigint_after=["wait", "again"], status=1, stdout="wait\ncaught\nagain\n", stderr_re=KBD_TRACE % 10),
    # A locked foreign callback runs with the heap locked: what allocates
    # there is reported, and C gets 0 back.
    dict(name="locked ffi callback allocating",
         args=["-c", "import ffi\nlibc = ffi.open(None)\n"
                     "cb = ffi.callback('i', lambda a, b: len([a, b]), 'PP', lock=True)\n"
                     "print(ffi.func('i', ffi.callback('i', lambda a, b: len([a, b]), 'PP').cfun(), 'PP')(1, 2))\n"
                     "print(ffi.func('i', cb.cfun(), 'PP')(1, 2))"],
         status=0, stdout="2\n0\n",
         stderr="Uncaught exception in FFI callback\nTraceback (most recent call last):\n"
                "  File \"<stdin>\", line 3, in <lambda>\nMemoryError: memory allocation failed, heap is locked\n"),
    # The signal reaches the main thread, not the spinning worker.
    dict(name="sigint lock wait with a thread running",
         args=["-c", SPIN + "l = _thread.allocate_lock()\nl.acquire()\nprint('wait')\nl.acquire()"],
         sigint_after=["wait"], status=1, stdout="wait\n", stderr_re=KBD_TRACE % 8),
    dict(name="sigint loop with a thread running",
         args=["-c", SPIN + "print('loop')\ntry:\n    while True: pass\nexcept KeyboardInterrupt:\n    print('caught')\n"],
         sigint_after=["loop"], status=0, stdout="loop\ncaught\n", stderr=""),
    # A thread's uncaught exception is reported and ends only that thread;
    # _thread.exit ends one silently.
    dict(name="thread unhandled exception",
         args=["-c", "import _thread\ndone = _thread.allocate_lock()\ndone.acquire()\n"
                     "def quiet():\n    _thread.exit()\n"
                     "def bad(x):\n    try:\n        raise ValueError(x)\n    finally:\n        done.release()\n"
                     "_thread.start_new_thread(quiet, ())\n"
                     "_thread.start_new_thread(bad, ('boom',))\ndone.acquire()\ndone.acquire(1, 0.3)\nprint('main')"],
         status=0, stdout="main\n",
         stderr_re=r"Unhandled exception in thread started by <function bad at 0x[0-9a-f]+>\n"
                   r'Traceback \(most recent call last\):\n  File "<stdin>", line 8, in bad\nValueError: boom\n'),
]

# Ctrl-C during a sleep; the millisecond sleep keeps servicing pending events.
CASES += [
    dict(name="sigint sleep", args=["-c", "import time\nprint('sleep')\ntime.sleep(30)"], sigint_after=["sleep"],
         status=1, stdout="sleep\n", stderr_re=KBD_TRACE % 3),
    dict(name="sigint sleep_ms handled",
         args=["-c", "import time\nprint('sleep')\ntry:\n    time.sleep_ms(30000)\nexcept KeyboardInterrupt:\n"
                     "    print('caught')\ntime.sleep_ms(1)\nprint('done')"],
         sigint_after=["sleep"], status=0, stdout="sleep\ncaught\ndone\n", stderr=""),
]

# Machine code notices Ctrl-C at its backward jumps: a native loop and a
# function's loop that calls nothing.
CASES += [
    dict(name="sigint native loop", args=["-X", "emit=native", "-c", "print('loop')\nwhile True: pass"],
         sigint_after=["loop"], status=1, stdout="loop\n", stderr_re=KBD_TRACE % 2),
    dict(name="sigint native function loop handled",
         args=["-c", "@kelbo.native\ndef spin():\n    i = 0\n    while True:\n        i = i + 1\n"
                     "print('loop')\ntry:\n    spin()\nexcept KeyboardInterrupt:\n    print('caught')\n"],
         sigint_after=["loop"], status=0, stdout="loop\ncaught\n", stderr=""),
    dict(name="sigint viper loop that calls nothing",
         args=["-c", "@kelbo.viper\ndef spin(n: int) -> int:\n    i = 0\n    while i < n:\n        i = (i + 1) & 7\n"
                     "    return i\nprint('loop')\ntry:\n    spin(8)\nexcept KeyboardInterrupt:\n    print('caught')\n"],
         sigint_after=["loop"], status=0, stdout="loop\ncaught\n", stderr=""),
]

# A whole script as viper code.
CASES += [
    dict(name="whole script under -X emit=viper",
         args=["-X", "emit=viper", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "native",
                                                "_whole_viper.py")],
         status=0, stdout="0 254 hello viper\n", stderr=""),
]
