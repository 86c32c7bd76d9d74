# Named pipes opened read-write, which a single process can poll on both ends.
import os


def make(count):
    base = "/tmp/kelbo-fifo-" + os.urandom(6).hex()
    paths = [base + "-%d" % i for i in range(count)]
    os.system("mkfifo " + " ".join(paths))
    files = [open(p, "r+b", buffering=0) for p in paths]
    for p in paths:
        os.remove(p)
    return files
