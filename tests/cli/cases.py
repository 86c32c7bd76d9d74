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
