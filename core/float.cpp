// The float type: construction from numbers and text, printing, hashing in
// step with the integers, and the arithmetic of doubles with Python's floor
// semantics for // and %.
#include <cmath>
#include "core/exc.h"
#include "core/gc.h"
#include "core/msg.h"
#include "core/number.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"

[[noreturn]] static void kl_float_zero_division() {
    kl_throw_msg(&kl_type_ZeroDivisionError, KL_MSG("divide by zero"));
}

// The heap is asked directly: floats are the most frequent allocation of
// numeric code.
kl_value_t kl_float_box(double value) { return kl_float_box_inline(value); }

static inline double kl_float_of(kl_value_t v) { return kl_ptr<kl_boxed_float_t>(v)->value; }

// The bytes of a str, bytes or other readable buffer, for the constructors
// that parse text.
bool kl_number_text_view(kl_value_t v, const char **text, size_t *len) {
    if (kl_is_qstr(v) || kl_is_str(v) || kl_is_bytes(v)) {
        *text = reinterpret_cast<const char *>(kl_str_data(v, len));
        return true;
    }
    if (!kl_is_obj(v)) return false;
    kl_bufview_t view;
    if (!kl_value_get_view(v, &view, KL_VIEW_READ)) return false;
    *text = static_cast<const char *>(view.buf);
    *len = view.len;
    return true;
}

static kl_value_t kl_float_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(0, 1, false));
    if (n_pos == 0) return kl_float_box(0.0);
    kl_value_t x = args[0];
    if (kl_is_obj(x) && kl_type_of(x) == &kl_type_float) return x;
    const char *text;
    size_t len;
    if (kl_number_text_view(x, &text, &len)) return kl_parse_number_text(text, len, false, false, nullptr);
    return kl_float_box(kl_value_to_double(x));
}

// ---------------------------------------------------------------------------
// Printing and hashing

// A double as it prints: 16 significant digits in the g style, with ".0"
// added when the text would read as an integer. buf holds 32 bytes.
static int kl_float_text(double d, char *buf) {
    int n = kl_format_double(d, buf, 32, 'g', 16, 0);
    for (int i = 0; i < n; i++) {
        if (buf[i] == '.' || buf[i] == 'e' || buf[i] == 'n') return n;
    }
    if (n + 3 <= 32) {
        buf[n++] = '.';
        buf[n++] = '0';
        buf[n] = 0;
    }
    return n;
}

static void kl_float_print(const kl_printer_t *p, kl_value_t v, int kind) {
    char buf[32];
    int n = kl_float_text(kl_float_of(v), buf);
    p->write(p->data, buf, (size_t)n);
}

// The value truncated toward zero, reduced to a small int by its low 63 bits,
// so that equal ints and floats hash alike; non-finite values and those
// beyond 64 bits give 0.
kl_value_t kl_float_hash(double d) {
    if (!(std::fabs(d) < 9223372036854775808.0)) return kl_small(0);
    kl_int_t i = (kl_int_t)d;
    return kl_small((kl_int_t)((kl_uint_t)i << 1) >> 1);
}

static kl_value_t kl_float_unary(int op, kl_value_t v) {
    double d = kl_float_of(v);
    switch (op) {
        case KL_UNARY_BOOL: return kl_bool(d != 0.0);
        case KL_UNARY_FLOAT: case KL_UNARY_POS: return v;
        case KL_UNARY_NEG: return kl_float_box(-d);
        case KL_UNARY_ABS: return std::signbit(d) ? kl_float_box(-d) : v;
        case KL_UNARY_HASH: return kl_float_hash(d);
        default: return KL_NULL;
    }
}

// ---------------------------------------------------------------------------
// Arithmetic

void kl_float_floor_divmod(double x, double y, double *quot, double *mod) {
    if (y == 0.0) kl_float_zero_division();
    double m = std::fmod(x, y);
    double div = (x - m) / y;
    if (m == 0.0) {
        m = std::copysign(0.0, y);
    } else if (std::signbit(m) != std::signbit(y)) {
        m += y;
        div -= 1.0;
    }
    double q;
    if (div != 0.0) {
        q = std::floor(div);
        if (div - q > 0.5) q += 1.0;
    } else {
        q = std::copysign(0.0, x / y);
    }
    *quot = q;
    *mod = m;
}

// x % y: the remainder of the floor division.
static double kl_float_mod(double x, double y) {
    double q, m;
    kl_float_floor_divmod(x, y, &q, &m);
    return m;
}

static kl_value_t kl_float_pow(double x, double y) {
    if (x == 0.0 && y < 0.0 && std::isfinite(y)) kl_float_zero_division();
    if (x < 0.0 && std::isfinite(x) && std::isfinite(y) && y != std::floor(y)) {
        // A negative base to a fractional power has a complex result; -inf
        // has the real limit that pow gives (inf or 0).
        return kl_complex_binary_op(KL_BIN_POW, x, 0.0, kl_complex_box(y, 0.0));
    }
    return kl_float_box(std::pow(x, y));
}

kl_value_t kl_float_binary_op(int op, double a, kl_value_t rhs) {
    bool reversed;
    op = kl_binary_plain_op(op, &reversed);
    double b;
    const kl_type_t *rt = kl_is_obj(rhs) ? kl_ptr<kl_objhead_t>(rhs)->type : nullptr;
    if (rt == &kl_type_float) {
        b = kl_float_of(rhs);
    } else if (rt == &kl_type_complex) {
        // A complex right operand: the complex operation with a as its real
        // part (a reversed operation came from the complex side already).
        if (reversed) return KL_NULL;
        return kl_complex_binary_op(op, a, 0.0, rhs);
    } else if (!kl_value_to_double_opt(rhs, &b)) {
        return KL_NULL;
    }
    if (reversed) {
        double t = a;
        a = b;
        b = t;
    }
    if (kl_value_t c = kl_compare_numbers(op, a, b); c != KL_NULL) return c;
    switch (op) {
        case KL_BIN_ADD: return kl_float_box(a + b);
        case KL_BIN_SUB: return kl_float_box(a - b);
        case KL_BIN_MUL: return kl_float_box(a * b);
        case KL_BIN_TRUEDIV:
            if (b == 0.0) kl_float_zero_division();
            return kl_float_box(a / b);
        case KL_BIN_FLOORDIV: {
            double q, m;
            kl_float_floor_divmod(a, b, &q, &m);
            return kl_float_box(q);
        }
        case KL_BIN_MOD: return kl_float_box(kl_float_mod(a, b));
        case KL_BIN_DIVMOD: {
            double q, m;
            kl_float_floor_divmod(a, b, &q, &m);
            kl_value_t items[2] = {kl_float_box(q), KL_NULL};
            items[1] = kl_float_box(m);
            return kl_tuple_make(2, items);
        }
        case KL_BIN_POW: return kl_float_pow(a, b);
        default: return KL_NULL;
    }
}

static kl_value_t kl_float_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    return kl_float_binary_op(op, kl_float_of(lhs), rhs);
}

KL_TYPE(kl_type_float, KLQ_float, KL_TF_SELF_UNEQUAL | KL_TF_EQ_ANY_TYPE, (construct, kl_float_construct),
        (print, kl_float_print), (unary, kl_float_unary), (binary, kl_float_binary));
