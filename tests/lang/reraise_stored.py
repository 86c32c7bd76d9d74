# One stored instance raised many times keeps every traceback entry, in
# order, however its storage grows.
import io
import sys

err = ValueError("stored")


def inner(k):
    if k >= 0:
        raise err


def outer(n):
    caught = 0
    for k in range(n):
        try:
            inner(k)
        except ValueError as e:
            caught += e is err
    return caught


print(outer(3000))
buf = io.StringIO()
sys.print_exception(err, buf)
lines = buf.getvalue().splitlines()
files = [l for l in lines if l.startswith("  File")]
print(len(files), lines[0], lines[-1])
print(sorted(set(l.split(",")[1] for l in files)))
print(files[0] == files[2], files[1] == files[3])
