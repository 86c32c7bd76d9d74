# The file-system object's edge cases, one table.
import os, time, vfs
from _lfsdev import RamDev, err


def fresh(**kw):
    dev = RamDev(512, 64)
    vfs.VfsLfs2.mkfs(dev, **kw)
    return dev, vfs.VfsLfs2(dev, **kw)


def blank():
    return vfs.VfsLfs2(RamDev(512, 64))


def cwd_walk():
    dev, fs = fresh()
    for d in ("a", "b", "b/c"):
        fs.mkdir(d)
    fs.chdir("a")
    fs.chdir("../b/./c")
    return fs.getcwd()


def chdir_missing():
    dev, fs = fresh()
    return err(lambda: fs.chdir("nope"))


def chdir_file():
    dev, fs = fresh()
    fs.open("f", "w").close()
    return err(lambda: fs.chdir("f"))


def mode(m):
    dev, fs = fresh()
    fs.open("f", "w").close()
    def go():
        with fs.open("f", m) as f:
            f.write("xy")
            f.seek(0)
            return f.read()
    return err(go)


def write_read_only():
    dev, fs = fresh()
    with fs.open("f", "w") as f:
        f.write("keep")
    f = fs.open("f", "r")
    r = err(lambda: f.write("no"))
    f.close()
    return r, fs.open("f").read()


def read_write_only():
    dev, fs = fresh()
    with fs.open("f", "w") as f:
        f.write("abc")
        f.seek(0)
        return f.read()


def mtime(on):
    dev, fs = fresh(mtime=on)
    with fs.open("f", "w") as f:
        f.write("x")
    st = fs.stat("f")
    now = int(time.time())
    return st[7] == st[8] == st[9] and (abs(st[7] - now) < 5 if on else st[7] == 0)


def rmdir_file():
    dev, fs = fresh()
    fs.open("f", "w").close()
    fs.rmdir("f")
    fs.mkdir("d")
    fs.remove("d")
    return [e[0] for e in fs.ilistdir()]


def no_dots():
    dev, fs = fresh()
    fs.mkdir("d")
    return [e[0] for e in fs.ilistdir("d")] + [e[0] for e in fs.ilistdir("/")]


def readonly_mount():
    dev, fs = fresh()
    fs.mount(True, False)
    return err(lambda: fs.mkdir("d"))


def seek_far():
    dev, fs = fresh()
    with fs.open("f", "wb") as f:
        f.write(b"abc")
        r = err(lambda: f.seek(1 << 32))
        return r, f.tell()


def long_name():
    dev, fs = fresh()
    return err(lambda: fs.open("n" * 256, "w")), err(lambda: fs.mkdir("n" * 256))


def rename_into_self():
    dev, fs = fresh()
    fs.mkdir("a")
    fs.mkdir("a/b")
    return err(lambda: fs.rename("a", "a/b/c")), sorted(e[0] for e in fs.ilistdir("a"))


def rename_cases():
    dev, fs = fresh()
    fs.mkdir("full")
    fs.open("full/x", "w").close()
    fs.mkdir("empty")
    for n in ("f", "g"):
        with fs.open(n, "w") as f:
            f.write(n)
    return (err(lambda: fs.rename("f", "f")), err(lambda: fs.rename("f", "g")), fs.open("g").read(),
            err(lambda: fs.rename("empty", "full")), err(lambda: fs.rename("g", "empty")),
            err(lambda: fs.rename("/", "x")), err(lambda: fs.remove("/")))


def bad_config(**kw):
    return err(lambda: vfs.VfsLfs2.mkfs(RamDev(512, 64), **kw))


def tiny_device(bs, n):
    return err(lambda: vfs.VfsLfs2.mkfs(RamDev(bs, n)))


def device_exception():
    dev, fs = fresh()
    fs.open("f", "w").close()
    dev.cut = dev.ops
    try:
        with fs.open("g", "w") as f:
            f.write("x" * 3000)
        r = "no exception"
    except Exception as e:
        r = type(e).__name__
    dev.cut = -1
    dev.dead = False
    fs.mkdir("later")
    return r, sorted(e[0] for e in fs.ilistdir()), sorted(e[0] for e in vfs.VfsLfs2(dev).ilistdir())


def reopen_after_remount():
    dev, fs = fresh()
    with fs.open("f", "w") as f:
        f.write("one")
    fs = vfs.VfsLfs2(dev)
    with fs.open("f", "a") as f:
        f.write("two")
    return vfs.VfsLfs2(dev).open("f").read()


def dropped_file():
    # a file dropped without close is finalised: its handle leaves the list
    dev, fs = fresh()
    for i in range(20):
        f = fs.open("f%d" % i, "w")
        f.write("x")
        f = None
    import gc
    gc.collect()
    fs.mkdir("d")
    return len(list(fs.ilistdir()))


def os_mount_picks():
    dev, fs = fresh()
    fs.open("here", "w").close()
    os.mount(dev, "/lfs2")
    names = os.listdir("/lfs2")
    os.umount("/lfs2")
    return names


def failing_listing():
    # a directory read that fails raises and ends the iteration (names too
    # long for a listing to keep from the directory's fetch)
    dev, fs = fresh()
    for n in "abc":
        fs.open(n * 20, "w").close()
    it = fs.ilistdir("/")
    first = next(it)[0][0]
    dev.dead = True
    try:
        next(it)
        r = "no error"
    except Exception as e:
        r = type(e).__name__
    dev.dead = False
    return first, r, list(it)


def expanded_superblock():
    # after the superblock pair expands, the magic stays in block 0 or 1
    from _lfsdev import fetch, entries
    dev, fs = fresh()
    i = 0
    expanded = False
    while not expanded and i < 6000:
        with fs.open("hot", "w") as f:
            f.write("x" * (i % 40))
        i += 1
        if i % 50 == 0:
            tail = entries(fetch(dev, (0, 1))[2])[1]
            expanded = tail is not None and tail[0] == 1
    magic = bytes([0x6C, 0x69, 0x74, 0x74, 0x6C, 0x65, 0x66, 0x73])
    kept = dev.data[8:16] == magic or dev.data[512 + 8:512 + 16] == magic
    os.mount(dev, "/lfs2x")
    names = os.listdir("/lfs2x")
    os.umount("/lfs2x")
    return expanded, kept, names


def long_name_on_disk():
    # a damaged name longer than the maximum is cut at 255 bytes
    from _lfsdev import hand_image
    dev = hand_image(1024, 16, files=[(b"n" * 300, b"x")])
    fs = vfs.VfsLfs2(dev)
    return [len(e[0]) for e in fs.ilistdir("/")]


def file_repr():
    dev, fs = fresh()
    return repr(fs.open("f", "w")), repr(fs.open("g", "wb"))


cases = [
    ("blank device", lambda: err(blank)),
    ("chdir a then ../b/./c", cwd_walk),
    ("chdir missing", chdir_missing),
    ("chdir to a file", chdir_file),
    ("open rw", lambda: mode("rw")),
    ("open r+", lambda: mode("r+")),
    ("open +r", lambda: mode("+r")),
    ("write to a file opened r", write_read_only),
    ("read a file opened w", read_write_only),
    ("mtime on", lambda: mtime(True)),
    ("mtime off", lambda: mtime(False)),
    ("rmdir a file, remove a directory", rmdir_file),
    ("no . or ..", no_dots),
    ("read-only mount", readonly_mount),
    ("seek past 32 bits", seek_far),
    ("256-byte name", long_name),
    ("directory into itself", rename_into_self),
    ("rename cases", rename_cases),
    ("progsize 0", lambda: bad_config(progsize=0)),
    ("readsize 3", lambda: bad_config(readsize=3)),
    ("lookahead 0", lambda: bad_config(lookahead=0)),
    ("readsize 64", lambda: bad_config(readsize=64)),
    ("block size 64", lambda: tiny_device(64, 64)),
    ("one block", lambda: tiny_device(512, 1)),
    ("device exception", device_exception),
    ("reopen after remount", reopen_after_remount),
    ("dropped files", dropped_file),
    ("os.mount by content", os_mount_picks),
    ("failing listing", failing_listing),
    ("expanded superblock", expanded_superblock),
    ("name past the maximum", long_name_on_disk),
    ("file repr", file_repr),
]
for name, fn in cases:
    print(name, "->", fn())
