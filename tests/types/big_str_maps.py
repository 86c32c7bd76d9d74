# Big dicts of str keys (hundreds of slots, filled almost to the brim) built
# and changed in every way a key gets in: each lookup with a new object of
# the same text finds the key, an unequal text finds nothing, and a slot that
# held one key and then another answers for the second.
def built(*parts):
    return "".join(parts)


def fresh(k):
    # A new str object with the text of k.
    return built(k[:1], k[1:])


texts = ["w%d_%s" % (i, "abcdefg"[i % 7] * (i % 5)) for i in range(700)]


def check(d, present, absent, label):
    found = sum(1 for k in present if fresh(k) in d and d[fresh(k)] is not None)
    wrong = [k for k in absent if fresh(k) in d]
    print(label, len(d), found, wrong[:3])


# Adds of every kind: a get that misses then a store, setdefault, update,
# a comprehension, fromkeys.
d = {}
for k in texts[:300]:
    d[fresh(k)] = d.get(fresh(k), 0) + 1
for k in texts[300:400]:
    d.setdefault(fresh(k), 5)
d.update({fresh(k): 7 for k in texts[400:500]})
check(d, texts[:500], texts[500:], "built")
e = dict.fromkeys((fresh(k) for k in texts[:650]), 1)
check(e, texts[:650], texts[650:], "fromkeys")

# Removed keys leave slots that later keys reuse: strs of other texts, ints
# and a key of a class equal to one of the removed texts.
for k in texts[:500:3]:
    del d[fresh(k)]
check(d, [k for i, k in enumerate(texts[:500]) if i % 3], texts[:500:3], "removed")


# Equal to the str of its text and hashed like it, as a str is.
from _like import Like as Same

d[Same(texts[0])] = "same"
for i, k in enumerate(texts[500:560]):
    x = fresh(k)
    d[x] = d.get(x, 0) + i
for i in range(40):
    d[i * 7919] = i
check(d, texts[500:560] + [k for i, k in enumerate(texts[:500]) if i % 3], texts[3:500:3] + texts[560:], "reused")
print(d.get(fresh(texts[0])), d.get(Same(texts[0])), fresh(texts[0]) in d, sum(d.get(i * 7919, 0) for i in range(40)))

# A copy answers like its original and changes apart from it.
c = d.copy()
check(c, texts[500:560], texts[560:], "copy")
for k in texts[500:530]:
    del c[fresh(k)]
c[fresh(texts[600])] = 1
check(c, texts[530:560], texts[500:530], "copy changed")
check(d, texts[500:560], texts[600:601], "original")

# Emptied and filled again, and grown while keys are removed.
d.clear()
for i, k in enumerate(texts):
    d[fresh(k)] = 1
    if i % 4 == 0:
        del d[fresh(k)]
check(d, [k for i, k in enumerate(texts) if i % 4], texts[::4], "regrown")
print(sorted(d)[:3], sum(d.values()))
