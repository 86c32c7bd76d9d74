# Kelbo side of run_storage.py: 100,000 random 16-byte keys with 32-byte
# values put into a B-tree in a host file, then each got back.
# _btree_io.py PATH CACHESIZE ; prints the two times.
import sys
import time
import btree

from _keys import keys

ks = keys()
val = b"v" * 32
with open(sys.argv[1], "w+b") as f:
    db = btree.open(f, cachesize=int(sys.argv[2]))
    t0 = time.time()
    for k in ks:
        db[k] = val
    db.flush()
    t1 = time.time()
    for k in ks:
        if db[k] != val:
            raise SystemExit("wrong value")
    t2 = time.time()
    db.close()
print("%.4f %.4f" % (t1 - t0, t2 - t1))
