// The math library's functions that the program and the libraries linked
// into it call. Each is a stub of the program's own (port/libm.S) that jumps
// to the math library's function, looked up at its first call; the library
// is loaded by the first such call (port/libm.cpp): a start that does no
// math does not load it.
// A call of a function missing here links the math library again, which the
// build refuses (tools/check_no_libm.cmake).
#pragma once

#define KL_LIBM_FUNCS(X)                                                                                        \
    X(acos) X(acosh) X(asin) X(asinh) X(atan) X(atan2) X(atanh) X(cos) X(cosh) X(erf) X(erfc) X(exp) X(expm1)  \
    X(floor) X(fmod) X(fmodf) X(frexp) X(hypot) X(ldexp) X(lgamma) X(log) X(log10) X(log2) X(lround) X(modf)    \
    X(nearbyint) X(nearbyintl) X(pow) X(powl) X(sin) X(sincos) X(sinh) X(sqrt) X(sqrtf) X(tan) X(tanh) X(tgamma)
