import counter

counter.n += 1
raise ValueError
