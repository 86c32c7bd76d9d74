# slow
# A set and a dict of texts with hashes close together, past 65,536 slots:
# every key is found by a new object of its text, and no other text is.
# Each table is made and dropped inside a function of its own, so that
# nothing of it outlives the check (words left behind in the module's frame
# could keep the first, which the heap needs room for the second). The count
# is a plain loop: a generator's closure is one more record a stale word
# could keep, and with it the table. The dict, the larger table, comes first.
def count_in(table, keys):
    n = 0
    for k in keys:
        if "".join([k[:1], k[1:]]) in table:
            n += 1
    return n


def check_set(keys):
    s = set(keys)
    print(len(s), count_in(s, keys[::97]), "%x" % 50001 in s)


def check_dict(keys):
    d = dict.fromkeys(keys, 0)
    print(len(d), count_in(d, keys[5::101]), "%x" % 50001 in d)


keys = ["%x" % i for i in range(50000)]
check_dict(keys)
check_set(keys)
