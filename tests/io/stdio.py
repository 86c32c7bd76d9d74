# The standard streams.
import sys

print(sys.stdout.write("written\n"))
sys.stdout.buffer.write(b"bytes\n")
sys.stdout.flush()
print(sys.stdin.fileno(), sys.stdout.fileno(), sys.stderr.fileno())
print(sys.stdout.buffer.fileno())
sys.stderr.write("to stderr\n")
print("x" * 70000 == "x" * 70000)
sys.stdout.write("y" * 100000 + "\n")
