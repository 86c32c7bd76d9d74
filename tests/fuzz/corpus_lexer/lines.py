a = (1,
  2)
b = \
 3
c = 4if a:
        d
    e
