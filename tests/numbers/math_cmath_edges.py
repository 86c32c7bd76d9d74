# cmath raises no domain errors: results follow the C functions, and the
# square root goes through polar form.
import cmath
print(cmath.log(0), cmath.log10(0), cmath.sqrt(-1), cmath.exp(1000), cmath.phase(0j), cmath.polar(-0.0))
