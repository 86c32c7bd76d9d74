# a list that extends, splices or assigns itself, and a for loop over a
# list that grows
l = [1, 2, 3]
l.extend(l); print(l)
l[1:1] = l; print(l)
l += l; print(len(l), l[:5])
l[:] = l; print(len(l))
l[2:] = l[:1]; print(l)
l.insert(1, l); print(len(l), l[1] is l)
m = [3, 1, 2]; m.extend(iter(m[:])); print(sorted(m))
g = [1]
for x in g:
    if len(g) < 100:
        g.extend([x] * 3)
print(len(g))
