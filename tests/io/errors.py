# Failures of host files: missing files, wrong modes, closed files.
P = "/tmp/kelbo_io_errors.tmp"

try:
    open("/tmp/kelbo_io_no_such_dir/none.txt")
except OSError as e:
    print("missing", e.errno)
try:
    open("/tmp/kelbo_io_no_such_dir/none.txt", "w")
except OSError as e:
    print("missing dir", e.errno)
try:
    open("/tmp", "w")
except OSError as e:
    print("directory", e.errno)

with open(P, "w") as f:
    f.write("data")
f = open(P)
try:
    f.write("x")
except OSError:
    print("write to read-only: OSError")
f.close()
f = open(P, "a")
try:
    f.read()
except OSError:
    print("read from write-only: OSError")
f.close()

f = open(P)
f.close()
f.close()
for name, op in (("read", lambda: f.read()), ("readline", lambda: f.readline()),
                 ("write", lambda: f.write("x")), ("seek", lambda: f.seek(0)),
                 ("tell", lambda: f.tell()), ("fileno", lambda: f.fileno())):
    try:
        op()
        print(name, "no error")
    except ValueError:
        print(name, "ValueError")

try:
    open(P, "w").write(1)
except TypeError:
    print("TypeError")
