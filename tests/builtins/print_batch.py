# print() to a host file gathers its pieces before writing them: the text
# is the same as piece by piece, long texts and many pieces included, and
# what was printed before an exception stopped a print is still written.
import os
import sys

print(list(range(3000)))
print({i: str(i) * (i % 5) for i in range(500)})
print("x" * 10000, "y" * 5000, sep="|", end="!\n")
print(*range(2000), sep=",")


class Bad:
    def __str__(self):
        raise ValueError("no text")


try:
    print("a", "b", Bad())
except ValueError:
    print("|caught")
try:
    print([1, 2], "long" * 2000, Bad(), "never")
except ValueError:
    print("|caught again")

# To a file opened by path, to stderr (not part of this output) and through
# the binary stream of stdout.
P = "/tmp/kelbo_print_batch_%s.tmp" % os.urandom(6).hex()
with open(P, "w") as f:
    for i in range(300):
        print(i, [i] * (i % 9), file=f)
    try:
        print("partial", Bad(), file=f)
    except ValueError:
        pass
with open(P) as f:
    text = f.read()
os.remove(P)
print(len(text), text.count("\n"), text[-20:])
print("to stderr", list(range(100)), file=sys.stderr)
sys.stdout.buffer.write(b"raw\n")
print("end")
