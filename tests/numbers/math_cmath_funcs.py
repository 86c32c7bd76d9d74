# cmath on complex, float and int arguments, compared with known values by
# closeness; infinities and NaN pass through without errors.
import cmath
import math

def close(a, b, tol=1e-12):
    return abs(a - b) <= tol * max(1.0, abs(b))

print(cmath.e is math.e or cmath.e == math.e, cmath.pi == math.pi)
print(cmath.phase(-1) == math.pi, cmath.phase(1j) == math.pi / 2, cmath.phase(0), cmath.phase(-1 - 0j) == math.pi,
      type(cmath.phase(1j)).__name__)
r, phi = cmath.polar(1j)
print(r, phi == math.pi / 2, cmath.polar(-2), cmath.polar(3 + 4j)[0], type(cmath.polar(1)).__name__)
z = cmath.rect(2, math.pi / 2)
print(close(z, 2j), cmath.rect(1, 0), cmath.rect(0, 1), type(z).__name__)

cases = [
    (cmath.exp, 0, 1), (cmath.exp, 1j * math.pi, -1), (cmath.exp, 1, math.e), (cmath.exp, 1 + 1j, 1.4686939399158851 + 2.2873552871788423j),
    (cmath.log, 1, 0), (cmath.log, -1, 1j * math.pi), (cmath.log, 1j, 1j * math.pi / 2), (cmath.log, math.e, 1),
    (cmath.log10, 100, 2), (cmath.log10, -10, 1 + 1.3643763538418414j), (cmath.log10, 1j, 0.6821881769209206j),
    (cmath.sqrt, -1, 1j), (cmath.sqrt, 4, 2), (cmath.sqrt, 2j, 1 + 1j), (cmath.sqrt, -4 + 0j, 2j), (cmath.sqrt, 3 + 4j, 2 + 1j),
    (cmath.cos, 0, 1), (cmath.cos, 1j, 1.5430806348152437), (cmath.cos, math.pi, -1), (cmath.cos, 1 + 1j, 0.8337300251311491 - 0.9888977057628651j),
    (cmath.sin, 0, 0), (cmath.sin, 1j, 1.1752011936438014j), (cmath.sin, math.pi / 2, 1), (cmath.sin, 1 + 1j, 1.2984575814159773 + 0.6349639147847361j),
]
for f, x, want in cases:
    got = f(x)
    if type(got) is not complex or not close(got, want):
        print("wrong:", x, got, want)
print(len(cases), "complex results checked")

inf, nan = float("inf"), float("nan")
print(cmath.exp(-inf).real == 0.0, cmath.sqrt(0), cmath.polar(inf)[0],
      math.isnan(cmath.sqrt(nan).real), math.isnan(cmath.phase(nan)))
for f in (cmath.phase, cmath.polar, cmath.exp, cmath.log, cmath.log10, cmath.sqrt, cmath.cos, cmath.sin):
    try:
        f("1")
    except TypeError:
        pass
    else:
        print("no TypeError")
try:
    cmath.rect(1j, 0)
except TypeError:
    print("rect takes real numbers")
