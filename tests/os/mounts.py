# The mount table with file systems written in Python: resolution of mount
# points, forwarding, the bare root and its errors, import and open through
# a mount.
import io
import os
import sys
import vfs


class MemFS:
    def __init__(self, name):
        self.name = name
        self.files = {"/mod_on_mem.py": b"print('imported from', __name__)\nX = 7\n", "/data.txt": b"abc\n"}
        self.dirs = {"/sub"}
        self.cwd = "/"
        self.log = []

    def mount(self, readonly, mkfs):
        self.log.append(("mount", readonly, mkfs))

    def umount(self):
        self.log.append(("umount",))

    def ilistdir(self, path):
        self.log.append(("ilistdir", path))
        names = [n[1:] for n in sorted(self.files)] + [d[1:] for d in sorted(self.dirs)]
        for n in names:
            yield (n if isinstance(path, str) else n.encode(), 0x8000, 0)

    def stat(self, path):
        self.log.append(("stat", path))
        if path in self.dirs or path == "/":
            return (0x4000, 0, 0, 0, 0, 0, 0, 0, 0, 0)
        if path in self.files:
            return (0x8000, 0, 0, 0, 0, 0, len(self.files[path]), 0, 0, 0)
        raise OSError(2)

    def statvfs(self, path):
        return (512, 512, 10, 5, 5, 0, 0, 0, 0, 255)

    def open(self, path, mode):
        self.log.append(("open", path, mode))
        if not path.startswith("/"):
            path = self.cwd.rstrip("/") + "/" + path
        if path not in self.files:
            raise OSError(2)
        data = self.files[path]
        return io.BytesIO(data) if "b" in mode else io.StringIO(data.decode())

    def mkdir(self, path):
        self.log.append(("mkdir", path))
        self.dirs.add(path)

    def rmdir(self, path):
        self.log.append(("rmdir", path))
        self.dirs.remove(path)

    def remove(self, path):
        self.log.append(("remove", path))
        del self.files[path]

    def rename(self, old, new):
        self.log.append(("rename", old, new))
        self.files[new] = self.files.pop(old)

    def chdir(self, path):
        self.log.append(("chdir", path))
        self.cwd = path

    def getcwd(self):
        return self.cwd


def err(f, *args, **kw):
    try:
        f(*args, **kw)
        return "ok"
    except OSError as e:
        return "OSError %d" % e.args[0]


start = os.getcwd()
host_root = os.listdir("/")
a = MemFS("a")
os.mount(a, "/mnt")
print(a.log)
print(os.listdir("/") == ["mnt"] + host_root)
print(os.listdir("/mnt"), a.log[-1])
print(list(os.ilistdir(b"/"))[0], list(os.ilistdir("/"))[0])
print(err(os.listdir, "/mntx"))
print(open("/mnt/data.txt").read(), a.log[-1])
print(open("/mnt/data.txt", "rb").read())
print(os.stat("/mnt/sub")[0], os.stat("/mnt")[0], a.log[-1])
print(os.statvfs("/mnt/x")[0])

# Errors of the bare root and of mount points.
print(os.stat("/"), err(os.mkdir, "/"), err(os.mkdir, "/mnt"), err(os.remove, "/"))
print(err(os.rename, "/mnt/data.txt", "/tmp/x"), err(os.umount, "/nothing"), err(os.umount, MemFS("z")))
b = MemFS("b")
print(err(os.mount, b, "/"), err(os.mount, b, "/mnt"), err(os.mount, b, "/mnt", mkfs=True), b.log)
print(err(os.mount, b, "relative"))

# A second mount goes before the root mount; a longer name does not match.
os.mount(b, "/mnt2", readonly=True)
print(b.log, os.listdir("/")[:2], os.listdir("/mnt2/sub") == os.listdir("/mnt2"))
os.mkdir("/mnt2/new")
os.rename("/mnt2/data.txt", "/mnt2/moved.txt")
os.remove("/mnt2/moved.txt")
os.rmdir("/mnt2/new")
print(b.log[-4:])

# The current directory inside a mount: relative paths go there.
os.chdir("/mnt/sub")
print(os.getcwd(), a.log[-1])
os.chdir("/mnt")
print(os.getcwd(), a.log[-1])
print(open("data.txt").read().strip(), a.log[-1])

# Importing from a mounted file system.
sys.path.insert(0, "/mnt")
import mod_on_mem
print(mod_on_mem.X)
sys.path.pop(0)

os.chdir("/")
print(os.getcwd())
os.chdir(start)
print(os.getcwd() == start)
os.umount("/mnt")
os.umount(b)
print(a.log[-1], b.log[-1], os.listdir("/") == host_root)

# Without a root mount: paths under no mount and the bare root.
root = os.VfsPosix()
os.chdir("/")
os.umount("/")
print(err(os.stat, "/tmp"), err(open, "/tmp/x"), err(os.remove, "/"), os.listdir("/"), os.getcwd())
print(os.statvfs("/"), os.stat("/")[0])
vfs.mount(root, "/")
os.chdir(start)
print(os.getcwd() == start, "tmp" in os.listdir("/"))
