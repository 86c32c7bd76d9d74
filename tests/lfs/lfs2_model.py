# A seeded random mix on a version-2 volume against a model of the tree,
# checked after each run, after a remount and by the test-side reader.
import vfs
from _lfsdev import RamDev, Mix, tree, decode_tree

for seed in range(1, 5):
    dev = RamDev(512, 256)
    vfs.VfsLfs2.mkfs(dev)
    fs = vfs.VfsLfs2(dev)
    mix = Mix(fs, seed)
    for run in range(4):
        for i in range(60):
            mix.op()
        assert tree(fs) == mix.m, (seed, run)
    again = vfs.VfsLfs2(dev)
    assert tree(again) == mix.m
    assert decode_tree(dev) == mix.m
    print("seed", seed, "entries", len(mix.m))

# listing order: the common part byte by byte, then the longer name first
dev = RamDev(512, 64)
vfs.VfsLfs2.mkfs(dev)
fs = vfs.VfsLfs2(dev)
for n in ("b", "a", "ab", "aa"):
    fs.open(n, "w").close()
print([e[0] for e in fs.ilistdir("/")])
