// The math module: the C maths library on doubles. Every argument converts
// to a double (bool, int, float or __float__); a result that turns NaN or
// infinite from ordinary arguments is a domain error (ValueError).
#include <cmath>
#include "core/exc.h"
#include "core/func.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/number.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"

// Constants are complete float objects, a header with the type followed by the value, laid down at
// compile time. The module table can therefore point at them without any allocation or start-up
// code.
constinit const kl_boxed_float_t kl_math_e = {{&kl_type_float}, 2.718281828459045};
constinit const kl_boxed_float_t kl_math_pi = {{&kl_type_float}, 3.141592653589793};

namespace {

constinit const kl_boxed_float_t math_tau = {{&kl_type_float}, 6.283185307179586};
constinit const kl_boxed_float_t math_inf = {{&kl_type_float}, __builtin_inf()};
constinit const kl_boxed_float_t math_nan = {{&kl_type_float}, __builtin_nan("")};

[[noreturn]] void math_domain_error() { kl_throw_value_error(KL_MSG("math domain error")); }

// Judges a result by its argument. NaN from a non-NaN argument is an error, as in sqrt(-1) or
// sin(inf), and so is infinity from a finite one, so exp(1000) raises ValueError too. NaN passed
// in, or infinity giving infinity as in exp(inf), goes through.
kl_value_t math_check1(double x, double r) {
    if ((std::isnan(r) && !std::isnan(x)) || (std::isinf(r) && std::isfinite(x))) math_domain_error();
    return kl_float_box(r);
}

// The same rule for two arguments: one NaN argument is enough to excuse a NaN result, and one
// infinite argument an infinite result. pow(0, -1) gives infinity from finite arguments and is
// refused.
kl_value_t math_check2(double x, double y, double r) {
    if (std::isnan(r) && !std::isnan(x) && !std::isnan(y)) math_domain_error();
    if (std::isinf(r) && !std::isinf(x) && !std::isinf(y)) math_domain_error();
    return kl_float_box(r);
}

// An argument as a double; a float (the usual case) is read in place.
inline double math_arg(kl_value_t v) {
    // The order of the tests matters: the type in the header may be read only once v is known to
    // be an object rather than a small int.
    if (kl_is_obj(v) && kl_ptr<kl_objhead_t>(v)->type == &kl_type_float) return kl_ptr<kl_boxed_float_t>(v)->value;
    return kl_value_to_double(v);
}

// One- and two-argument functions through the domain checks. The wrappers
// pick the double form of each C function.
template <double (*F)(double)>
kl_value_t math_fn1(kl_value_t x) {
    double a = math_arg(x);
    return math_check1(a, F(a));
}

template <double (*F)(double, double)>
kl_value_t math_fn2(kl_value_t x, kl_value_t y) {
    // Separate declarators convert x fully before y, so when both are unsuitable the error is the
    // one for x.
    double a = math_arg(x), b = math_arg(y);
    return math_check2(a, b, F(a, b));
}

// Each use defines a plain double function and a function object around the template instantiated
// for it. The C function is thus fixed at compile time, and the object need not carry a pointer to
// it separately.
#define MATH_FN1(name, cfn)                                     \
    double math_c_##name(double x) { return cfn(x); }           \
    KL_CFUNC_1(math_##name##_obj, math_fn1<math_c_##name>);
#define MATH_FN2(name, cfn)                                              \
    double math_c_##name(double x, double y) { return cfn(x, y); }       \
    KL_CFUNC_2(math_##name##_obj, math_fn2<math_c_##name>);

// The first macro argument names the object that the module table refers to, so the two must
// agree. The name gamma maps to std::tgamma, the gamma function itself; lgamma is the logarithm of
// its absolute value.
MATH_FN1(sqrt, std::sqrt)
MATH_FN1(exp, std::exp)
MATH_FN1(expm1, std::expm1)
MATH_FN1(log2, std::log2)
MATH_FN1(log10, std::log10)
MATH_FN1(cosh, std::cosh)
MATH_FN1(sinh, std::sinh)
MATH_FN1(tanh, std::tanh)
MATH_FN1(acosh, std::acosh)
MATH_FN1(asinh, std::asinh)
MATH_FN1(atanh, std::atanh)
MATH_FN1(cos, std::cos)
MATH_FN1(sin, std::sin)
MATH_FN1(tan, std::tan)
MATH_FN1(acos, std::acos)
MATH_FN1(asin, std::asin)
MATH_FN1(atan, std::atan)
MATH_FN1(fabs, std::fabs)
MATH_FN1(erf, std::erf)
MATH_FN1(erfc, std::erfc)
MATH_FN1(lgamma, std::lgamma)
MATH_FN1(gamma, std::tgamma)
MATH_FN2(pow, std::pow)
MATH_FN2(fmod, std::fmod)
MATH_FN2(atan2, std::atan2)
MATH_FN2(copysign, std::copysign)

kl_value_t math_log(size_t n, const kl_value_t *args) {
    double x = kl_value_to_double(args[0]);
    // NaN compares false and so gets past this test; its logarithm is NaN again, which is returned
    // without an error.
    if (x <= 0.0) math_domain_error();
    double r = std::log(x);
    if (n == 2) {
        double base = kl_value_to_double(args[1]);
        if (base <= 0.0) math_domain_error();
        // The logarithm of 1 is 0, so this base would make the division below divide by zero.
        if (base == 1.0) kl_throw_msg(&kl_type_ZeroDivisionError, KL_MSG("divide by zero"));
        // Change of base: log(8, 2) is 2.0794 / 0.6931, about 3. Rounding in the two logarithms
        // can leave the quotient slightly off a whole number.
        r /= std::log(base);
    }
    return kl_float_box(r);
}
KL_CFUNC_VAR(math_log_obj, 1, 2, math_log);

// Tests on doubles.
template <bool (*F)(double)>
kl_value_t math_test(kl_value_t x) {
    return kl_bool(F(kl_value_to_double(x)));
}
// The std functions are overloaded for several floating types; these wrappers have the one
// signature that math_test takes as its template argument.
bool math_c_isnan(double x) { return std::isnan(x); }
bool math_c_isinf(double x) { return std::isinf(x); }
bool math_c_isfinite(double x) { return std::isfinite(x); }
KL_CFUNC_1(math_isnan_obj, math_test<math_c_isnan>);
KL_CFUNC_1(math_isinf_obj, math_test<math_c_isinf>);
KL_CFUNC_1(math_isfinite_obj, math_test<math_c_isfinite>);

// The order here fixes the order of the parsed values in v. KL_NULL as the default of a tolerance
// marks it as not given, which math_isclose turns into its own default.
constinit const kl_argspec_t math_isclose_specs[] = {
    {KLQ_a, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NULL}},
    {KLQ_b, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NULL}},
    {KLQ_rel_tol, KL_ARG_OBJ, KL_ARG_KW_ONLY, {.v = KL_NULL}},
    {KLQ_abs_tol, KL_ARG_OBJ, KL_ARG_KW_ONLY, {.v = KL_NULL}},
};

kl_value_t math_isclose(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_argval_t v[4];
    kl_args_parse(n, args, kw, 4, math_isclose_specs, v);
    double a = kl_value_to_double(v[0].v), b = kl_value_to_double(v[1].v);
    double rel_tol = v[2].v != KL_NULL ? kl_value_to_double(v[2].v) : 1e-9;
    double abs_tol = v[3].v != KL_NULL ? kl_value_to_double(v[3].v) : 0.0;
    if (rel_tol < 0.0 || abs_tol < 0.0) math_domain_error();
    // Must come before the subtraction: two equal infinities are close, but their difference is
    // NaN.
    if (a == b) return KL_TRUE;
    double diff = std::fabs(a - b);
    // Without this test an infinity would be close to everything, because rel_tol times infinity
    // is infinite as well and diff <= infinity holds.
    if (std::isinf(diff)) return KL_FALSE;
    // Any one bound suffices, and using both a and b makes the test symmetric. For 100 and
    // 100.00000001 the difference is about 1e-8, below the default bound of 1e-7. With a NaN
    // operand each comparison is false, so the answer is False.
    return kl_bool(diff <= abs_tol || diff <= std::fabs(rel_tol * a) || diff <= std::fabs(rel_tol * b));
}
KL_CFUNC_VAR(math_isclose_obj, 2, 2, math_isclose);

// Rounding to an int: infinities raise OverflowError and NaN ValueError.
template <double (*F)(double)>
kl_value_t math_to_int(kl_value_t x) {
    return kl_int_from_double(F(kl_value_to_double(x)));
}
double math_c_trunc(double x) { return std::trunc(x); }
double math_c_floor(double x) { return std::floor(x); }
double math_c_ceil(double x) { return std::ceil(x); }
KL_CFUNC_1(math_trunc_obj, math_to_int<math_c_trunc>);
KL_CFUNC_1(math_floor_obj, math_to_int<math_c_floor>);
KL_CFUNC_1(math_ceil_obj, math_to_int<math_c_ceil>);

kl_value_t math_pair(kl_value_t a, kl_value_t b) {
    kl_value_t items[2] = {a, b};
    return kl_tuple_make(2, items);
}

kl_value_t math_modf(kl_value_t x) {
    double ipart;
    // Both parts carry the sign of x: -3.25 gives -0.25 and -3.0. The call also fills ipart, so it
    // has to run before ipart is boxed.
    double frac = std::modf(kl_value_to_double(x), &ipart);
    kl_value_t f = kl_float_box(frac);
    return math_pair(f, kl_float_box(ipart));
}
KL_CFUNC_1(math_modf_obj, math_modf);

kl_value_t math_frexp(kl_value_t x) {
    int e;
    // Splits x into m * 2^e with the magnitude of m in [0.5, 1): 8.0 gives 0.5 and 4. Zero gives
    // 0.0 and 0.
    double m = std::frexp(kl_value_to_double(x), &e);
    return math_pair(kl_float_box(m), kl_small(e));
}
KL_CFUNC_1(math_frexp_obj, math_frexp);

kl_value_t math_ldexp(kl_value_t x, kl_value_t n) {
    double m = kl_value_to_double(x);
    kl_int_t e = kl_value_to_int(n);
    // Exponents beyond the double range give the same result as the range's
    // ends; ldexp takes an int.
    if (e > 100000) e = 100000;
    // The clamping has to precede the cast to int: an exponent of 2^32 would otherwise be cut to 0
    // and return m unchanged. Doubles span roughly 2^-1074 to 2^1023, so at either limit a nonzero
    // finite m has already become zero or infinite.
    if (e < -100000) e = -100000;
    return kl_float_box(std::ldexp(m, (int)e));
}
KL_CFUNC_2(math_ldexp_obj, math_ldexp);

// The factors are 180/pi and pi/180.
kl_value_t math_degrees(kl_value_t x) { return kl_float_box(kl_value_to_double(x) * 57.29577951308232); }
kl_value_t math_radians(kl_value_t x) { return kl_float_box(kl_value_to_double(x) * 0.017453292519943295); }
KL_CFUNC_1(math_degrees_obj, math_degrees);
KL_CFUNC_1(math_radians_obj, math_radians);

// The product of a..b, split in balanced halves so that the operands of each
// multiplication have similar sizes.
kl_value_t math_range_product(kl_int_t a, kl_int_t b) {
    // Needs a <= b. Ranges of one, two and three factors are multiplied directly and end the
    // recursion.
    if (a == b) return kl_int_from_word(a);
    if (b - a == 1) return kl_apply_binary(KL_BIN_MUL, kl_int_from_word(a), kl_int_from_word(b));
    if (b - a == 2) {
        kl_value_t ab = kl_apply_binary(KL_BIN_MUL, kl_int_from_word(a), kl_int_from_word(a + 1));
        return kl_apply_binary(KL_BIN_MUL, ab, kl_int_from_word(b));
    }
    // The halves are a..m and m+1..b, both non-empty because at least four factors remain. For
    // 1..5, m is 3, giving 6 * 20 = 120. The depth grows only with the logarithm of the range's
    // length.
    kl_int_t m = a + (b - a) / 2;
    kl_value_t lo = math_range_product(a, m);
    kl_value_t hi = math_range_product(m + 1, b);
    return kl_apply_binary(KL_BIN_MUL, lo, hi);
}

kl_value_t math_factorial(kl_value_t x) {
    kl_int_t n = kl_value_to_int(x);
    if (n < 0) kl_throw_value_error(KL_MSG("factorial() not defined for negative values"));
    // Zero is handled apart because 1..0 is an empty range, which math_range_product cannot take.
    if (n == 0) return kl_small(1);
    return math_range_product(1, n);
}
KL_CFUNC_1(math_factorial_obj, math_factorial);


// Each entry pairs an interned name with a constant object, so a new function needs both its
// object above and a line here.
constinit const kl_hashmap_slot_t math_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_math)},
    KL_MEMBER(KLQ_e, kl_math_e),
    KL_MEMBER(KLQ_pi, kl_math_pi),
    KL_MEMBER(KLQ_tau, math_tau),
    KL_MEMBER(KLQ_inf, math_inf),
    KL_MEMBER(KLQ_nan, math_nan),
    KL_MEMBER(KLQ_sqrt, math_sqrt_obj),
    KL_MEMBER(KLQ_exp, math_exp_obj),
    KL_MEMBER(KLQ_expm1, math_expm1_obj),
    KL_MEMBER(KLQ_log2, math_log2_obj),
    KL_MEMBER(KLQ_log10, math_log10_obj),
    KL_MEMBER(KLQ_cosh, math_cosh_obj),
    KL_MEMBER(KLQ_sinh, math_sinh_obj),
    KL_MEMBER(KLQ_tanh, math_tanh_obj),
    KL_MEMBER(KLQ_acosh, math_acosh_obj),
    KL_MEMBER(KLQ_asinh, math_asinh_obj),
    KL_MEMBER(KLQ_atanh, math_atanh_obj),
    KL_MEMBER(KLQ_cos, math_cos_obj),
    KL_MEMBER(KLQ_sin, math_sin_obj),
    KL_MEMBER(KLQ_tan, math_tan_obj),
    KL_MEMBER(KLQ_acos, math_acos_obj),
    KL_MEMBER(KLQ_asin, math_asin_obj),
    KL_MEMBER(KLQ_atan, math_atan_obj),
    KL_MEMBER(KLQ_fabs, math_fabs_obj),
    KL_MEMBER(KLQ_erf, math_erf_obj),
    KL_MEMBER(KLQ_erfc, math_erfc_obj),
    KL_MEMBER(KLQ_lgamma, math_lgamma_obj),
    KL_MEMBER(KLQ_gamma, math_gamma_obj),
    KL_MEMBER(KLQ_pow, math_pow_obj),
    KL_MEMBER(KLQ_fmod, math_fmod_obj),
    KL_MEMBER(KLQ_atan2, math_atan2_obj),
    KL_MEMBER(KLQ_copysign, math_copysign_obj),
    KL_MEMBER(KLQ_log, math_log_obj),
    KL_MEMBER(KLQ_isnan, math_isnan_obj),
    KL_MEMBER(KLQ_isinf, math_isinf_obj),
    KL_MEMBER(KLQ_isfinite, math_isfinite_obj),
    KL_MEMBER(KLQ_isclose, math_isclose_obj),
    KL_MEMBER(KLQ_trunc, math_trunc_obj),
    KL_MEMBER(KLQ_floor, math_floor_obj),
    KL_MEMBER(KLQ_ceil, math_ceil_obj),
    KL_MEMBER(KLQ_modf, math_modf_obj),
    KL_MEMBER(KLQ_frexp, math_frexp_obj),
    KL_MEMBER(KLQ_ldexp, math_ldexp_obj),
    KL_MEMBER(KLQ_degrees, math_degrees_obj),
    KL_MEMBER(KLQ_radians, math_radians_obj),
    KL_MEMBER(KLQ_factorial, math_factorial_obj),
};

}  // namespace

// The extern declaration gives the const module external linkage.
extern const kl_module_t kl_module_math;
KL_MODULE(kl_module_math, math_table);
