# Number literals in source: float and imaginary forms, and literals that do
# not parse, which are syntax errors.
print(1_000.5, 1e3, 1E-3, .5, 5., 0.000_5, 1_0e1_0, 2.5j, 1e2j, .5J, 0j, 1_0j, 3.0 + 4j)
print(type(1e0).__name__, type(1j).__name__, 123456789012345678901234567890 // 10 ** 20, 0x_ff, 0o_17)
for src in ("x = 0x", "x = 1e", "x = 0b12", "x = 1.5e+", "x = 0o8", "x = 1e5e5"):
    try:
        exec(src)
        print("ok", x)
    except SyntaxError:
        print("SyntaxError")
