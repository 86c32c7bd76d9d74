# Every math function on ordinary and edge arguments. Results are checked
# against known values (closeness where the last digit may differ) so that
# the output is exact text.
import math

def close(a, b, tol=1e-12):
    return a == b or abs(a - b) <= tol * max(1.0, abs(b))

from _outcome import err

inf, nan = float("inf"), float("nan")
print(close(math.e, 2.718281828459045), close(math.pi, 3.141592653589793), math.tau == 2 * math.pi,
      math.inf == inf, math.isnan(math.nan), type(math.pi).__name__)

checks = [
    (math.sqrt, 2.0, 1.4142135623730951), (math.sqrt, 0.0, 0.0), (math.sqrt, 16, 4.0),
    (math.exp, 1, math.e), (math.exp, 0, 1.0), (math.exp, -inf, 0.0), (math.expm1, 1e-10, 1.00000000005e-10),
    (math.log2, 8, 3.0), (math.log2, 0.5, -1.0), (math.log10, 1000, 3.0), (math.log10, 0.01, -2.0),
    (math.cosh, 0, 1.0), (math.sinh, 1, 1.1752011936438014), (math.tanh, 0.5, 0.46211715726000974),
    (math.acosh, 1, 0.0), (math.asinh, 1, 0.881373587019543), (math.atanh, 0.5, 0.5493061443340549),
    (math.cos, 0, 1.0), (math.sin, math.pi / 2, 1.0), (math.tan, math.pi / 4, 1.0),
    (math.acos, 1, 0.0), (math.asin, 1, math.pi / 2), (math.atan, 1, math.pi / 4), (math.atan, inf, math.pi / 2),
    (math.fabs, -2.5, 2.5), (math.fabs, -inf, inf), (math.erf, 0.5, 0.5204998778130465),
    (math.erfc, 0.5, 0.4795001221869535), (math.lgamma, 10, 12.801827480081469), (math.gamma, 5, 24.0),
    (math.gamma, 0.5, 1.7724538509055159), (math.degrees, math.pi, 180.0), (math.radians, 180, math.pi),
]
for f, x, want in checks:
    got = f(x)
    if not close(got, want):
        print("wrong:", f.__name__ if hasattr(f, "__name__") else f, x, got, want)
print(len(checks), "one-argument results checked")

two = [
    (math.pow, 2, 10, 1024.0), (math.pow, 4, 0.5, 2.0), (math.pow, inf, 2, inf), (math.pow, 2, -inf, 0.0),
    (math.pow, 1, nan, 1.0), (math.fmod, 7, 3, 1.0), (math.fmod, -7, 3, -1.0), (math.fmod, 7.5, -2, 1.5),
    (math.atan2, 1, 1, math.pi / 4), (math.atan2, 0.0, -1, math.pi), (math.atan2, -0.0, -1, -math.pi),
    (math.copysign, 3, -0.0, -3.0), (math.copysign, -2.5, 1, 2.5), (math.copysign, inf, -1, -inf),
]
for f, x, y, want in two:
    if not close(f(x, y), want):
        print("wrong:", x, y, f(x, y), want)
print(len(two), "two-argument results checked")

print(math.log(8, 2), math.log(1), close(math.log(math.e), 1.0), math.log(100, 10), math.log(inf), math.log(0.5, 0.5))
print(math.isnan(nan), math.isnan(1), math.isinf(-inf), math.isinf(nan), math.isfinite(1e308),
      math.isfinite(inf), math.isfinite(nan), math.isinf(True))
print(math.isclose(1.0, 1.0 + 1e-10), math.isclose(0.0, 1e-10), math.isclose(0.0, 1e-10, abs_tol=1e-9),
      math.isclose(100, 101, rel_tol=0.01), math.isclose(100, 102, rel_tol=0.01), math.isclose(inf, inf),
      math.isclose(inf, -inf), math.isclose(nan, nan), math.isclose(1, 1e308 * 10))
print(math.trunc(2.7), math.trunc(-2.7), math.floor(-0.5), math.floor(2), math.ceil(-0.5), math.ceil(2.1),
      type(math.floor(2.5)).__name__, math.floor(1e20), math.ceil(-1e19))
print(math.modf(-2.5), math.modf(3.0), math.modf(0.5), math.frexp(8.0), math.frexp(0.0), math.frexp(-3),
      math.ldexp(0.5, 4), math.ldexp(1, -1), math.ldexp(3, 0))
print(math.factorial(0), math.factorial(1), math.factorial(5), math.factorial(20), math.factorial(25),
      math.factorial(30), math.factorial(True))
print(len(str(math.factorial(100))), str(math.factorial(52))[:10])

print(err(lambda: math.sqrt(-1.0)), math.sqrt(inf), math.isnan(math.sqrt(nan)), err(lambda: math.log(0)),
      err(lambda: math.log(-1)), err(lambda: math.log(5, 1)), err(lambda: math.log(5, 0)),
      err(lambda: math.log(5, -2)), err(lambda: math.log10(0)), err(lambda: math.log2(-1)))
print(err(lambda: math.acos(2)), err(lambda: math.asin(-2)), err(lambda: math.acosh(0.5)),
      err(lambda: math.atanh(1)), err(lambda: math.gamma(0)), err(lambda: math.gamma(-1)),
      err(lambda: math.lgamma(0)), err(lambda: math.cos(inf)), err(lambda: math.tan(inf)))
print(err(lambda: math.pow(0, -1)), err(lambda: math.pow(-1, 0.5)), err(lambda: math.fmod(1, 0)),
      err(lambda: math.fmod(inf, 1)), math.fmod(1, inf), err(lambda: math.sqrt("4")), err(lambda: math.sqrt(None)))
print(err(lambda: math.ceil(inf)), err(lambda: math.floor(-inf)), err(lambda: math.trunc(nan)),
      err(lambda: math.factorial(-1)), err(lambda: math.isclose(1, 1, rel_tol=-1)),
      err(lambda: math.isclose(1, 1, abs_tol=-0.1)), err(lambda: math.isclose(1)), err(lambda: math.isclose(1, 2, 3)))
