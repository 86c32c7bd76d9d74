import sys

try:
    raise ValueError("shown")
except ValueError as e:
    sys.print_exception(e)
    sys.print_exception(e, sys.stdout)
try:
    sys.print_exception(ValueError("x"), 5)
except OSError:
    print("not a stream")
import io

buf = io.StringIO()
sys.print_exception(KeyError("k"), buf)
print(repr(buf.getvalue()))
