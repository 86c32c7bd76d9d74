# The os file functions and open() on a temporary directory of the host.
import os
import sys

base = "/tmp/kelbo_os_" + os.urandom(6).hex()
start = os.getcwd()


def err(f, *args):
    try:
        f(*args)
        return "no error"
    except OSError as e:
        return e.args[0]




def wipe(path):
    # Leaves nothing behind even when a check above failed.
    for name in os.listdir(path):
        full = path + "/" + name
        if os.stat(full)[0] & 0x4000:
            wipe(full)
        else:
            os.remove(full)
    os.rmdir(path)


os.mkdir(base)
try:
    print(os.stat(base)[0] & 0x4000 != 0, os.listdir(base))
    with open(base + "/a.txt", "w") as f:
        f.write("hello\nworld\n")
    with open(base + "/b.bin", "wb") as f:
        f.write(b"\x00\x01\x02")
    os.mkdir(base + "/sub")
    print(sorted(os.listdir(base)))
    print(sorted(os.listdir(base.encode())))
    print(os.stat(base + "/a.txt")[6], os.stat(base + "/b.bin")[0] & 0x8000 != 0)

    # Relative paths: open, stat, listdir and imports all go to the current
    # directory after chdir.
    os.chdir(base)
    print(os.getcwd() == base)
    print(open("a.txt").read().split())
    print(os.stat("sub")[0] & 0x4000 != 0, sorted(os.listdir()), os.listdir("sub"))
    with open("sub/relmod.py", "w") as f:
        f.write("value = 42\n")
    sys.path.insert(0, "sub")
    import relmod
    print(relmod.value)
    sys.path.pop(0)

    os.rename("a.txt", "sub/c.txt")
    print(sorted(os.listdir(".")), sorted(os.listdir("sub")))
    os.remove("sub/c.txt")
    os.unlink("sub/relmod.py")
    print(err(os.rmdir, base), err(os.remove, "missing"), err(os.mkdir, "sub"), err(os.stat, "nothere"))
    print(err(os.chdir, "nothere"), err(os.listdir, "nothere"), err(open, "nothere"))
    for name in os.listdir("sub"):
        os.remove("sub/" + name)
    os.rmdir("sub")
    os.remove("b.bin")
    os.chdir(start)
    os.rmdir(base)
    print(err(os.stat, base), os.getcwd() == start)
finally:
    os.chdir(start)
    try:
        wipe(base)
    except OSError:
        pass
