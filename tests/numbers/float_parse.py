# float() from numbers and text: signs, exponents, underscores, inf and nan in
# any case, bytes and bytearray, and the texts that are refused.
def show(x):
    try:
        print(repr(float(x)))
    except (ValueError, TypeError) as e:
        print(type(e).__name__)

class Half:
    def __float__(self):
        return 0.5

for t in ["1", " 2.5 ", "-3", "+4.", ".5", "1e3", "1E-2", "-2.5e+2", "1_0.5", "1_000", "\t7\n",
          "inf", "-Infinity", "INF", "+iNfInItY", "nan", "-NaN", "0e999", "1e999", "-1e999", "1e-999",
          "000123.4500", "100000000000000000000000",
          "", " ", "1e", "1e+", "1.5x", ".", "e5", "1..5", "--1", "+-1", "0x10", "1.5j", "j",
          "infinit", "in", "nanx", "1 2", "1e5.5",
          b"2.5", bytearray(b"-0.25"), b" inf ",
          7, True, False, 2.5, -0.0, 2 ** 60, Half(), None, [1], "1,5"]:
    show(t)
print(float("-0") == 0.0, str(float("-0")), float("nan") != float("nan"))
