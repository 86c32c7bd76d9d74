// The complex type: a pair of doubles with construction from numbers and
// text, printing, and arithmetic on (real, imaginary) pairs.
#include <cmath>
#include "core/exc.h"
#include "core/msg.h"
#include "core/number.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"

// Builds and computes with heap records of two doubles. Nothing here changes a record once
// kl_complex_box has filled it, so construction from a complex and unary plus can return their
// argument itself. For binary operators, kl_complex_binary unpacks the left operand, and
// kl_complex_binary_op converts the right one, computes on plain doubles and boxes the result. The
// latter takes its left operand as a bare pair, so that operand needs no complex record. KL_NULL
// from an operator function means that the operation isn't supported.
kl_value_t kl_complex_box(double real, double imag) {
    kl_value_t z = kl_new_instance(sizeof(kl_complex_t), &kl_type_complex);
    kl_complex_t *c = kl_ptr<kl_complex_t>(z);
    c->real = real;
    c->imag = imag;
    return z;
}

static kl_value_t kl_complex_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(0, 2, false));
    if (n_pos == 0) return kl_complex_box(0.0, 0.0);
    if (n_pos == 1) {
        kl_value_t x = args[0];
        if (kl_is_obj(x) && kl_type_of(x) == &kl_type_complex) return x;
        if (kl_is_qstr(x) || (kl_is_obj(x) && kl_type_of(x) == &kl_type_str)) {
            size_t len;
            const char *text = reinterpret_cast<const char *>(kl_str_data(x, &len));
            return kl_parse_number_text(text, len, true, true, nullptr);
        }
        double re, im;
        kl_value_to_complex(x, &re, &im);
        return kl_complex_box(re, im);
    }
    // complex(a, b) is a + b * 1j, where either may itself be complex.
    double ar, ai, br, bi;
    kl_value_to_complex(args[0], &ar, &ai);
    kl_value_to_complex(args[1], &br, &bi);
    // Multiplying br + bi*j by j gives -bi + br*j, hence the minus and the crossed parts:
    // complex(1j, 2j) is (0 - 2) + (1 + 0)j, or -2+1j.
    return kl_complex_box(ar - bi, ai + br);
}

// ---------------------------------------------------------------------------
// Printing, attributes and unary operations

static void kl_complex_print(const kl_printer_t *p, kl_value_t v, int kind) {
    const kl_complex_t *c = kl_ptr<kl_complex_t>(v);
    char buf[32];
    // A real part of zero, -0.0 included since == ignores the sign, is left out together with the
    // parentheses: 2j prints bare, 1-2j as (1-2j).
    if (c->real == 0.0) {
        int n = kl_format_double(c->imag, buf, sizeof buf, 'g', 16, 0);
        p->write(p->data, buf, (size_t)n);
        p->write(p->data, "j", 1);
        return;
    }
    int n = kl_format_double(c->real, buf, sizeof buf, 'g', 16, 0);
    p->write(p->data, "(", 1);
    p->write(p->data, buf, (size_t)n);
    // A negative imaginary part (-0.0 included) brings its own '-'.
    if (!std::signbit(c->imag) || std::isnan(c->imag)) p->write(p->data, "+", 1);
    // buf can be used again because the real part has already been written out.
    n = kl_format_double(c->imag, buf, sizeof buf, 'g', 16, 0);
    p->write(p->data, buf, (size_t)n);
    p->write(p->data, "j)", 2);
}

static void kl_complex_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    if (dest[0] != KL_NULL) return;     // stores and deletes are refused
    const kl_complex_t *c = kl_ptr<kl_complex_t>(obj);
    if (attr == KLQ_real) dest[0] = kl_float_box(c->real);
    else if (attr == KLQ_imag) dest[0] = kl_float_box(c->imag);
}

static kl_value_t kl_complex_unary(int op, kl_value_t v) {
    const kl_complex_t *c = kl_ptr<kl_complex_t>(v);
    switch (op) {
        // NaN differs from 0.0, so a NaN in either part counts as true.
        case KL_UNARY_BOOL: return kl_bool(c->real != 0.0 || c->imag != 0.0);
        case KL_UNARY_POS: case KL_UNARY_COMPLEX: return v;
        case KL_UNARY_NEG: return kl_complex_box(-c->real, -c->imag);
        // hypot is sqrt(re² + im²) without overflow in the squares.
        case KL_UNARY_ABS: return kl_float_box(std::hypot(c->real, c->imag));
        case KL_UNARY_HASH: {
            // Each part as its float hash, so that complex(x, 0) hashes as x.
            kl_int_t h = kl_small_get(kl_float_hash(c->real)) ^ kl_small_get(kl_float_hash(c->imag));
            // XOR of two values in the small-integer range stays in that range, so h can be packed
            // without a check.
            return kl_small(h);
        }
        default: return KL_NULL;
    }
}

// ---------------------------------------------------------------------------
// Arithmetic

[[noreturn]] static void kl_complex_zero_division() {
    kl_throw_msg(&kl_type_ZeroDivisionError, KL_MSG("complex divide by zero"));
}

// z1 ** z2 on pairs.
static void kl_complex_pow(double ar, double ai, double br, double bi, double *rr, double *ri) {
    // Zero has no logarithm to work with, so it is settled apart: 0 ** 0 is 1, a positive real
    // power gives 0, and other exponents raise.
    if (ar == 0.0 && ai == 0.0) {
        if (bi == 0.0 && br >= 0.0) {
            *rr = br == 0.0 ? 1.0 : 0.0;
            *ri = 0.0;
            return;
        }
        kl_throw_msg(&kl_type_ZeroDivisionError, KL_MSG("0.0 to a negative or complex power"));
    }
    // Writes z1 as e ** (ln1 + theta1*j); x3 and y3 are the real and imaginary parts of that
    // exponent times z2. For 1j ** 2, ln1 is 0 and theta1 is pi/2, so x3 is 0, y3 is pi and the
    // result is -1, with a tiny rounding residue in the imaginary part.
    double ln1 = std::log(std::hypot(ar, ai));
    double theta1 = std::atan2(ai, ar);
    double x3 = br * ln1 - bi * theta1;
    double y3 = bi * ln1 + br * theta1;
    double m = std::exp(x3);
    *rr = m * std::cos(y3);
    *ri = m * std::sin(y3);
}

kl_value_t kl_complex_binary_op(int op, double ar, double ai, kl_value_t rhs) {
    bool reversed;
    op = kl_binary_plain_op(op, &reversed);
    double br, bi;
    // An operand without a complex value yields KL_NULL rather than an exception, leaving the
    // decision to the caller.
    if (!kl_value_to_complex_opt(rhs, &br, &bi)) return KL_NULL;
    // After the swap, a is the left operand in each case below: for a reversed 3 - 1j, a arrives
    // as 1j and becomes 3.
    if (reversed) {
        double t = ar;
        ar = br;
        br = t;
        t = ai;
        ai = bi;
        bi = t;
    }
    switch (op) {
        case KL_BIN_EQ: return kl_bool(ar == br && ai == bi);
        case KL_BIN_NE: return kl_bool(!(ar == br && ai == bi));
        case KL_BIN_ADD: return kl_complex_box(ar + br, ai + bi);
        case KL_BIN_SUB: return kl_complex_box(ar - br, ai - bi);
        case KL_BIN_MUL: return kl_complex_box(ar * br - ai * bi, ar * bi + ai * br);
        // The throw doesn't return, so control can't run on into the division case.
        case KL_BIN_FLOORDIV:
            kl_throw_type_error(KL_MSG("can't truncate-divide a complex number"));
        case KL_BIN_TRUEDIV: {
            // A real divisor divides part by part, which avoids squaring it: the square of 1e200
            // would overflow to infinity.
            if (bi == 0.0) {
                if (br == 0.0) kl_complex_zero_division();
                return kl_complex_box(ar / br, ai / br);
            }
            // For a purely imaginary divisor, 1/(bi*j) is -j/bi: (2+4j) / 2j gives 4/2 and -2/2,
            // or 2-1j.
            if (br == 0.0) return kl_complex_box(ai / bi, -ar / bi);
            // Multiplies by the conjugate over the squared magnitude. For (1+2j) / (3+4j), den is
            // 25, cr 0.12 and ci -0.16, which gives 0.44+0.08j.
            double den = br * br + bi * bi;
            double cr = br / den, ci = -bi / den;
            return kl_complex_box(ar * cr - ai * ci, ar * ci + ai * cr);
        }
        case KL_BIN_POW: {
            double rr, ri;
            kl_complex_pow(ar, ai, br, bi, &rr, &ri);
            return kl_complex_box(rr, ri);
        }
        default: return KL_NULL;
    }
}

static kl_value_t kl_complex_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    const kl_complex_t *c = kl_ptr<kl_complex_t>(lhs);
    return kl_complex_binary_op(op, c->real, c->imag, rhs);
}

// The flags go with two results of the EQ case: a complex with a NaN part isn't equal to itself,
// and 2+0j equals the integer 2.
KL_TYPE(kl_type_complex, KLQ_complex, KL_TF_SELF_UNEQUAL | KL_TF_EQ_ANY_TYPE, (construct, kl_complex_construct),
        (print, kl_complex_print), (unary, kl_complex_unary), (binary, kl_complex_binary),
        (attribute, kl_complex_attr));
