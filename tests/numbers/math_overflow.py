# Results that overflow to infinity from finite arguments are reported as
# domain errors (ValueError), like every other out-of-range result.
import math

from _outcome import err

print(err(lambda: math.exp(1000)), err(lambda: math.expm1(1000)), err(lambda: math.cosh(1000)),
      err(lambda: math.sinh(-1000)), err(lambda: math.gamma(200)), err(lambda: math.pow(10, 400)),
      err(lambda: math.pow(-10, 401)), err(lambda: math.lgamma(-2)))
print(math.exp(709) > 1e307, math.pow(float("inf"), 0.5), math.ldexp(1.0, 2000), math.ldexp(1.0, -2000))
print(math.floor(2.0 ** 80) == 2 ** 80, math.degrees(1) > 57.29)
