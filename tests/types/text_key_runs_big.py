# slow
# A set and a dict of texts with hashes close together, past 65,536 slots:
# every key is found by a new object of its text, and no other text is.
def count_in(table, keys):
    return sum(1 for k in keys if "".join([k[:1], k[1:]]) in table)


keys = ["%x" % i for i in range(56000)]
s = set(keys)
print(len(s), count_in(s, keys[::97]), "%x" % 56001 in s)
del s
d = dict.fromkeys(keys, 0)
print(len(d), count_in(d, keys[5::101]), "%x" % 56001 in d)
del d, keys

