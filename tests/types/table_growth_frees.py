# A dict or set that grows by many small steps gives each table it outgrows
# back at once: what it leaves behind is about its last table, not the sum
# of all the ones before.
import gc

names = ["key%d" % i for i in range(5000)]
nums = list(range(5000))


def grown(make, add, keys):
    gc.collect()
    gc.disable()
    before = gc.mem_alloc()
    c = make()
    for k in keys:
        add(c, k)
    used = gc.mem_alloc() - before
    gc.enable()
    return c, used


def put(d, k):
    d[k] = 1


for keys in (names, nums):
    d, used_d = grown(dict, put, keys)
    s, used_s = grown(set, set.add, keys)
    # The final tables: 16 bytes a slot in a dict (plus 2 of tag), 8 in a set.
    print(len(d), used_d < 5000 * 18 * 2, len(s), used_s < 5000 * 8 * 2.5)
