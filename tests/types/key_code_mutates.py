# Containers changed by a key's own __eq__ or __hash__ while a lookup,
# an add or a regrow of the same container is under way.
class K:
    def __init__(self, v, target=None, n=200):
        self.v = v
        self.target = target
        self.n = n

    def __hash__(self):
        return self.v % 7

    def __eq__(self, other):
        t = self.target
        if t is not None:
            self.target = None
            if isinstance(t, set):
                for i in range(self.n):
                    t.add(i * 1000003)
            else:
                for i in range(self.n):
                    t[i * 1000003] = i
            # New records take the memory the old table had.
            self.junk = [(i, -i) for i in range(self.n)]
        return isinstance(other, K) and other.v == self.v


class H(K):
    # A hash that grows the container the first time it is taken.
    def __hash__(self):
        t = self.target
        if t is not None:
            self.target = None
            if isinstance(t, set):
                for i in range(self.n):
                    t.add(-i - 1)
            else:
                for i in range(self.n):
                    t[-i - 1] = i
        return self.v % 7


def check_set():
    ks = [K(v) for v in range(20)]
    s = set(ks)
    # A stored key that grows the set when it is compared with the one
    # sought: the search goes on in the set's new table.
    ks[6].target = s
    found = K(13) in s
    ks[6].target = s
    s.add(K(27))
    ks[6].target = s
    s.discard(K(20))
    vs = sorted(x.v for x in s if isinstance(x, K))
    return found, vs, len(s), all(x in s for x in list(s))


def check_dict():
    ks = [K(v) for v in range(20)]
    d = {k: k.v for k in ks}
    ks[6].target = d
    found = d.get(K(13))
    ks[6].target = d
    d[K(27)] = 27
    ks[6].target = d
    d.pop(K(20), None)
    vs = sorted((k.v, d[k]) for k in d if isinstance(k, K))
    return found, vs, len(d), all(k in d for k in list(d))


def check_regrow():
    out = []
    for kind in (set, dict):
        c = kind()
        keys = [K(v) for v in range(30)]
        keys[3] = H(3)
        for k in keys:
            if kind is set:
                c.add(k)
            else:
                c[k] = k.v
        # H(3)'s hash grows the container while it is being rebuilt.
        keys[3].target = c
        for i in range(400):
            if kind is set:
                c.add(i + 10**6)
            else:
                c[i + 10**6] = i
        # Every key is still there once, and each is found again.
        ks = list(c)
        out.append((sorted(k.v for k in ks if isinstance(k, K)) == list(range(30)),
                    all(i + 10**6 in c for i in range(400)),
                    len(ks) == len(c), all(k in c for k in ks)))
    return out


for _ in range(3):
    print(check_set())
    print(check_dict())
    print(check_regrow())
