# f-strings (rewritten to str.format calls).
name = "world"
n = 7
print(f"hello {name}")
print(f"{n} squared is {n * n}")
print(f"{n:>4}|{n:<4}|{n:04d}")
print(f"{{literal}} {name!r}")
print(f"{'nested'} {[1, 2][1]}")
