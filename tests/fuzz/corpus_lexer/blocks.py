def f(a, b=1, *c, **d):
    """doc"""
    if a <= b and not c:
	return a ** 2 // 3
    x = [1_000, 0x1f, 1e-5, .5, 2j]
    return x
