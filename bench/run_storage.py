#!/usr/bin/python3
"""Storage benchmarks (run with /usr/bin/python3 from the repository root:
bench/run_storage.py [BUILD]).

FAT: a 16 MiB file written and read in 64 KiB chunks on a 64 MiB image made
by mkfs.fat and held in a RAM block device (kelbo -X heapsize=128M), against
the same script on a host file and against mcopy -i into and out of the
same image on tmpfs; FAT16 with 4 KiB clusters and FAT32 with 512-byte ones.

B-tree: 100,000 random 16-byte keys with 32-byte values in a host file, put
then get, against sqlite3 (one transaction of insert or replace into a
without-rowid table, then a select per key) and dbm.dumb."""
import dbm.dumb
import os
import sqlite3
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from _keys import keys  # noqa: E402
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
KELBO = [os.path.join(BUILD, "kelbo"), "-X", "heapsize=128M"]
TMP = "/dev/shm" if os.path.isdir("/dev/shm") else "/tmp"
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def kelbo(*args):
    out = subprocess.run(KELBO + list(args), capture_output=True, text=True, cwd=HERE, check=True).stdout
    return [float(x) for x in out.split()]


def best(fn, n=3):
    runs = [fn() for _ in range(n)]
    return [min(r[i] for r in runs) for i in range(len(runs[0]))]


def timed(cmd):
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, env=ENV, capture_output=True)
    return time.perf_counter() - t0


def fat(label, mkfs_opts):
    img = os.path.join(TMP, "kelbo_bench_fat.img")
    src = os.path.join(TMP, "kelbo_bench_src.bin")
    out = os.path.join(TMP, "kelbo_bench_out.bin")
    host = os.path.join(TMP, "kelbo_bench_host.bin")
    with open(src, "wb") as f:
        f.write(b"0123456789abcdef" * 4096 * 256)

    def fresh():
        if os.path.exists(img):
            os.remove(img)
        subprocess.run(["mkfs.fat", "-C"] + mkfs_opts + [img, "65536"], check=True, capture_output=True)

    def kel():
        fresh()
        return kelbo("_fat_io.py", "fat", img)

    def mc():
        fresh()
        w = timed(["mcopy", "-i", img, src, "::/big.bin"])
        if os.path.exists(out):
            os.remove(out)
        r = timed(["mcopy", "-i", img, "::/big.bin", out])
        return [w, r]

    kw, kr = best(kel)
    mw, mr = best(mc)
    hw, hr = best(lambda: kelbo("_fat_io.py", "host", host))
    print("FAT %-24s write %.3f s (%.2fx mcopy, %.2fx host file)  read %.3f s (%.2fx mcopy, %.2fx host file)"
          % (label, kw, kw / mw, kw / hw, kr, kr / mr, kr / hr))
    for p in (img, src, out, host):
        if os.path.exists(p):
            os.remove(p)


def sqlite_run(path, ks):
    if os.path.exists(path):
        os.remove(path)
    con = sqlite3.connect(path)
    con.execute("create table t (k blob primary key, v blob) without rowid")
    val = b"v" * 32
    t0 = time.perf_counter()
    with con:
        con.executemany("insert or replace into t values (?, ?)", ((k, val) for k in ks))
    t1 = time.perf_counter()
    cur = con.cursor()
    for k in ks:
        cur.execute("select v from t where k = ?", (k,))
        if cur.fetchone()[0] != val:
            raise SystemExit("wrong value")
    t2 = time.perf_counter()
    con.close()
    return [t1 - t0, t2 - t1]


def dumb_run(path, ks):
    for ext in ("", ".dat", ".dir", ".bak"):
        if os.path.exists(path + ext):
            os.remove(path + ext)
    val = b"v" * 32
    db = dbm.dumb.open(path, "c")
    t0 = time.perf_counter()
    for k in ks:
        db[k] = val
    db.sync()
    t1 = time.perf_counter()
    for k in ks:
        if db[k] != val:
            raise SystemExit("wrong value")
    t2 = time.perf_counter()
    db.close()
    return [t1 - t0, t2 - t1]


def btree_bench():
    ks = keys()
    path = os.path.join(TMP, "kelbo_bench_db")
    sp, sg = best(lambda: sqlite_run(path + ".sqlite", ks))
    dp, dg = best(lambda: dumb_run(path + ".dumb", ks), 1)
    for cache, label in ((1 << 20, "cachesize=1<<20"), (0, "default cache")):
        kp, kg = best(lambda: kelbo("_btree_io.py", path, str(cache)))
        print("btree %-16s put %.3f s (%.2fx sqlite3, %.2fx dbm.dumb)  get %.3f s (%.2fx sqlite3, %.2fx dbm.dumb)"
              % (label, kp, kp / sp, kp / dp, kg, kg / sg, kg / dg))
    for p in (path, path + ".sqlite", path + ".dumb.dat", path + ".dumb.dir", path + ".dumb.bak"):
        if os.path.exists(p):
            os.remove(p)


fat("FAT16, 4 KiB clusters", ["-F", "16", "-S", "512", "-s", "8"])
fat("FAT32, 512-byte clusters", ["-F", "32", "-S", "512", "-s", "1"])
btree_bench()
