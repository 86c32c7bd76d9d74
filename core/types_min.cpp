// The least forms of the built-in types the foundation needs: int (small
// values only), bool and float with their records, constructors, printing
// and the few operations maps and the object protocol rely on. Each grows into its full type later; the records and
// constructors keep their final layouts and names.
#include "exc.h"
#include "gc.h"
#include "map.h"
#include "msg.h"
#include "nlr.h"
#include "obj.h"
#include "print.h"
#include "qstr.h"
#include <cmath>
#include <cstring>

// ---------------------------------------------------------------------------
// int (small values) and bool

kl_value_t kl_int_from_word(kl_int_t value) {
    // Values outside the small range raise OverflowError instead of being cut to fit.
    if (kl_small_fits(value)) return kl_small(value);
    kl_throw_msg(&kl_type_OverflowError, KL_MSG("int too large for a small int"));
}

kl_value_t kl_int_from_uword(kl_uint_t value) {
    // Compared as unsigned, so a word with its top bit set is refused rather than taken for a
    // negative number after the cast.
    if (value <= (kl_uint_t)KL_SMALL_MAX) return kl_small((kl_int_t)value);
    kl_throw_msg(&kl_type_OverflowError, KL_MSG("int too large for a small int"));
}

static void kl_int_print(const kl_printer_t *p, kl_value_t v, int kind) {
    kl_print_word_int(p, (kl_uint_t)kl_small_get(v), true, 10, 'a', 0, ' ', 0);
}

// The integer value of a small int or a bool.
static bool kl_intlike(kl_value_t v, kl_int_t *out) {
    // Writes *out only when it returns true; callers must not read it otherwise.
    if (kl_is_small(v)) { *out = kl_small_get(v); return true; }
    if (v == KL_FALSE || v == KL_TRUE) { *out = v == KL_TRUE; return true; }
    return false;
}

// Shared by int and bool, with a bool passed as 0 or 1. Results are therefore ints: +True gives 1
// and ~True gives -2.
static kl_value_t kl_intlike_unary(int op, kl_int_t v, kl_value_t self) {
    switch (op) {
        case KL_UNARY_POS: case KL_UNARY_HASH: case KL_UNARY_INT: return kl_small(v);
        case KL_UNARY_BOOL: return kl_bool(v != 0);
        // Negating the lowest small int gives one more than the highest, so the result goes
        // through the range check.
        case KL_UNARY_NEG: return kl_int_from_word(-v);
        case KL_UNARY_ABS: return kl_int_from_word(v < 0 ? -v : v);
        // Needs no range check: ~v is -v - 1, which maps the small range onto itself, as 5 becomes
        // -6.
        case KL_UNARY_INVERT: return kl_small(~v);
        case KL_UNARY_FLOAT: return kl_float_box((double)v);
        default: return KL_NULL;
    }
}

static kl_value_t kl_intlike_compare(int op, kl_int_t a, kl_int_t b) {
    switch (op) {
        case KL_BIN_LT: return kl_bool(a < b);
        case KL_BIN_GT: return kl_bool(a > b);
        case KL_BIN_EQ: return kl_bool(a == b);
        case KL_BIN_LE: return kl_bool(a <= b);
        case KL_BIN_GE: return kl_bool(a >= b);
        case KL_BIN_NE: return kl_bool(a != b);
        default: return KL_NULL;
    }
}

static kl_value_t kl_int_unary(int op, kl_value_t v) {
    if (!kl_is_small(v)) return KL_NULL;
    return kl_intlike_unary(op, kl_small_get(v), v);
}

static kl_value_t kl_intlike_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    kl_int_t a, b;
    // Serves both types, so True == 1 holds with the operands in either order. Other operand
    // types, and operators that are not comparisons, yield KL_NULL.
    if (!kl_intlike(lhs, &a) || !kl_intlike(rhs, &b)) return KL_NULL;
    return kl_intlike_compare(op, a, b);
}

KL_TYPE(kl_type_int, KLQ_int, 0, (print, kl_int_print), (unary, kl_int_unary), (binary, kl_intlike_binary));

static void kl_bool_print(const kl_printer_t *p, kl_value_t v, int kind) {
    if (kind == KL_PRINT_JSON) kl_print_text(p, v == KL_TRUE ? "true" : "false");
    else kl_print_text(p, v == KL_TRUE ? "True" : "False");
}

static kl_value_t kl_bool_unary(int op, kl_value_t v) {
    // Returns the same object; every other operator goes through the integer code.
    if (op == KL_UNARY_BOOL) return v;
    return kl_intlike_unary(op, v == KL_TRUE, v);
}

KL_TYPE(kl_type_bool, KLQ_bool, KL_TF_EQ_ANY_TYPE, (print, kl_bool_print), (unary, kl_bool_unary),
        (binary, kl_intlike_binary));

// ---------------------------------------------------------------------------
// float

kl_value_t kl_float_box(double value) {
    kl_value_t f = kl_new_instance(sizeof(kl_boxed_float_t), &kl_type_float);
    kl_ptr<kl_boxed_float_t>(f)->value = value;
    return f;
}

static void kl_float_print(const kl_printer_t *p, kl_value_t v, int kind) {
    char buf[32];
    // The 'g' format drops a trailing point, so 1.0 arrives here as "1" and needs the suffix added
    // below.
    int n = kl_format_double(kl_ptr<kl_boxed_float_t>(v)->value, buf, sizeof(buf), 'g', 16, 0);
    if (n < 0) n = 0;
    // Caps n at 29 of the 32 bytes, so the two characters of ".0" always fit.
    if ((size_t)n > sizeof(buf) - 3) n = sizeof(buf) - 3;
    bool has_mark = false;
    for (int i = 0; i < n; i++) {
        // The letter 'n' covers both "nan" and "inf", and 'e' covers forms such as 1e+20; none of
        // these may get ".0" appended.
        if (buf[i] == '.' || buf[i] == 'e' || buf[i] == 'n') has_mark = true;
    }
    if (!has_mark) {
        buf[n++] = '.';
        buf[n++] = '0';
    }
    p->write(p->data, buf, n);
}

static kl_value_t kl_float_unary(int op, kl_value_t v) {
    double d = kl_ptr<kl_boxed_float_t>(v)->value;
    switch (op) {
        // NaN counts as true because it differs from 0.0, while -0.0 counts as false.
        case KL_UNARY_BOOL: return kl_bool(d != 0.0);
        case KL_UNARY_FLOAT: case KL_UNARY_POS: return v;
        case KL_UNARY_HASH: {
            // Equal to the hash of an equal integer: the value truncated.
            if (!(std::fabs(d) < 9223372036854775808.0)) return kl_small(0);
            // The cast is defined only because the test above has ruled out magnitudes from 2^63
            // up. Written as a negated less-than, that test also catches NaN, for which each
            // ordered comparison is false.
            kl_int_t i = (kl_int_t)d;
            // Brings the value into the small range, keeping its sign when it already fits. Both
            // 2.0 and 2.5 hash to 2, which is allowed since unequal values may share a hash.
            return kl_small((kl_int_t)((kl_uint_t)i << 1) >> 1);
        }
        default: return KL_NULL;
    }
}

static kl_value_t kl_float_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    double a, b;
    // The operator is tested first, so operands are converted only for comparisons. The final
    // default below stands for KL_BIN_NE and relies on this test to keep higher codes out.
    if (op > KL_BIN_NE || !kl_value_to_double_opt(lhs, &a) || !kl_value_to_double_opt(rhs, &b))
        return KL_NULL;
    switch (op) {
        case KL_BIN_LT: return kl_bool(a < b);
        case KL_BIN_GT: return kl_bool(a > b);
        // NaN is unequal even to itself, so comparing one float object with itself can give false;
        // identity must not stand in for equality here.
        case KL_BIN_EQ: return kl_bool(a == b);
        case KL_BIN_LE: return kl_bool(a <= b);
        case KL_BIN_GE: return kl_bool(a >= b);
        default: return kl_bool(a != b);
    }
}

KL_TYPE(kl_type_float, KLQ_float, KL_TF_SELF_UNEQUAL | KL_TF_EQ_ANY_TYPE, (print, kl_float_print),
        (unary, kl_float_unary), (binary, kl_float_binary));
