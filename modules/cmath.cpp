// The cmath module: complex functions on (real, imaginary) pairs. Arguments
// convert to pairs (real numbers, complex or __complex__); results follow the
// C functions, infinities and NaN included, with no domain errors.
#include <cmath>
#include "core/func.h"
#include "core/module.h"
#include "core/number.h"
#include "core/obj.h"
#include "core/qstr.h"

namespace {

// Each function object except rect turns its argument into a pair through cmath_arg, computes on
// plain doubles and boxes the result as a float, a tuple or a complex. The functions from
// cmath_c_exp to cmath_c_sin see only doubles; cmath_fn converts and boxes around them. The table
// at the end binds the function objects and two constants to their names. No state is kept between
// calls.
struct cmath_pair_t {
    double re, im;
};

cmath_pair_t cmath_arg(kl_value_t z) {
    cmath_pair_t p;
    kl_value_to_complex(z, &p.re, &p.im);
    return p;
}

kl_value_t cmath_phase(kl_value_t z) {
    cmath_pair_t p = cmath_arg(z);
    // atan2 uses both signs, so the result covers -pi to pi: (-1, 0.0) gives pi, (-1, -0.0) gives
    // -pi.
    return kl_float_box(std::atan2(p.im, p.re));
}
KL_CFUNC_1(cmath_phase_obj, cmath_phase);

kl_value_t cmath_polar(kl_value_t z) {
    cmath_pair_t p = cmath_arg(z);
    // KL_NULL holds the second slot until the phase is boxed; 3+4j gives 5.0 and about 0.927.
    kl_value_t items[2] = {kl_float_box(std::sqrt(p.re * p.re + p.im * p.im)), KL_NULL};
    items[1] = kl_float_box(std::atan2(p.im, p.re));
    return kl_tuple_make(2, items);
}
KL_CFUNC_1(cmath_polar_obj, cmath_polar);

kl_value_t cmath_rect(kl_value_t r_obj, kl_value_t phi_obj) {
    double r = kl_value_to_double(r_obj), phi = kl_value_to_double(phi_obj);
    return kl_complex_box(r * std::cos(phi), r * std::sin(phi));
}
KL_CFUNC_2(cmath_rect_obj, cmath_rect);

// The complex-valued functions: each maps a pair to a pair.
template <cmath_pair_t (*F)(double, double)>
kl_value_t cmath_fn(kl_value_t z) {
    cmath_pair_t p = cmath_arg(z);
    cmath_pair_t r = F(p.re, p.im);
    return kl_complex_box(r.re, r.im);
}

cmath_pair_t cmath_c_exp(double re, double im) {
    double m = std::exp(re);
    return {m * std::cos(im), m * std::sin(im)};
}
cmath_pair_t cmath_c_log(double re, double im) {
    // Halving the log of the squared modulus saves a square root; a zero argument gives minus
    // infinity as the real part.
    return {0.5 * std::log(re * re + im * im), std::atan2(im, re)};
}
cmath_pair_t cmath_c_log10(double re, double im) {
    // The factor is 1/ln 10, which rescales the phase to match the base-10 real part.
    return {0.5 * std::log10(re * re + im * im), std::atan2(im, re) * 0.4342944819032518};
}
cmath_pair_t cmath_c_sqrt(double re, double im) {
    // The fourth root of the squared modulus is the root of the modulus. With the phase halved, -4
    // gives r = 2 and t = pi/2, so about 2j.
    double r = std::pow(re * re + im * im, 0.25);
    double t = std::atan2(im, re) / 2;
    return {r * std::cos(t), r * std::sin(t)};
}
cmath_pair_t cmath_c_cos(double re, double im) {
    return {std::cos(re) * std::cosh(im), -std::sin(re) * std::sinh(im)};
}
cmath_pair_t cmath_c_sin(double re, double im) {
    return {std::sin(re) * std::cosh(im), std::cos(re) * std::sinh(im)};
}

KL_CFUNC_1(cmath_exp_obj, cmath_fn<cmath_c_exp>);
KL_CFUNC_1(cmath_log_obj, cmath_fn<cmath_c_log>);
KL_CFUNC_1(cmath_log10_obj, cmath_fn<cmath_c_log10>);
KL_CFUNC_1(cmath_sqrt_obj, cmath_fn<cmath_c_sqrt>);
KL_CFUNC_1(cmath_cos_obj, cmath_fn<cmath_c_cos>);
KL_CFUNC_1(cmath_sin_obj, cmath_fn<cmath_c_sin>);


constinit const kl_hashmap_slot_t cmath_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_cmath)},
    KL_MEMBER(KLQ_e, kl_math_e),
    KL_MEMBER(KLQ_pi, kl_math_pi),
    KL_MEMBER(KLQ_phase, cmath_phase_obj),
    KL_MEMBER(KLQ_polar, cmath_polar_obj),
    KL_MEMBER(KLQ_rect, cmath_rect_obj),
    KL_MEMBER(KLQ_exp, cmath_exp_obj),
    KL_MEMBER(KLQ_log, cmath_log_obj),
    KL_MEMBER(KLQ_log10, cmath_log10_obj),
    KL_MEMBER(KLQ_sqrt, cmath_sqrt_obj),
    KL_MEMBER(KLQ_cos, cmath_cos_obj),
    KL_MEMBER(KLQ_sin, cmath_sin_obj),
};

}  // namespace

extern const kl_module_t kl_module_cmath;
KL_MODULE(kl_module_cmath, cmath_table);
