// The int and bool types. Small ints live in the value word and the runtime
// handles their common operations itself; everything else comes here: int
// objects (values beyond the small-int range), mixed operands, the
// constructors, conversions, printing, hashing and the methods.
//
// Results are narrowed: a value that fits a small int is returned as one, so
// every other part of the runtime meets int objects only for large values.
// Every operation still accepts an int object holding a small value.
#include <cmath>
#include <cstring>
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/msg.h"
#include "core/number.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"

// Records of the class-method type (the type `type` Part builds them).
extern const kl_type_t kl_type_classmethod __attribute__((weak));

// Keeps an object word alive up to this point: the collector recognises
// only pointers to the start of a block, and code working on an int
// object's digits may otherwise hold just a derived pointer.
#define KL_KEEP(v) __asm__ volatile("" : : "r"(v) : "memory")

namespace {

// A number view of any int: int objects directly, small ints and bools in a
// fixed-digit temporary on the stack.
struct int_tmp_t {
    kl_bigint_t z;
    kl_digit_t d[KL_BIGINT_WORD_DIGITS];
};

inline kl_int_t small_value(kl_value_t v) { return v == KL_TRUE ? 1 : v == KL_FALSE ? 0 : kl_small_get(v); }

const kl_bigint_t *view(kl_value_t v, int_tmp_t *t) {
    if (kl_is_int_obj(v)) return &kl_ptr<kl_int_obj_t>(v)->big;
    kl_bigint_init_fixed(&t->z, t->d, KL_BIGINT_WORD_DIGITS, small_value(v));
    return &t->z;
}

inline kl_bigint_t *big_of(kl_value_t obj) { return &kl_ptr<kl_int_obj_t>(obj)->big; }


// The result of an operation computed into a new int object: a small int
// when the value fits (the object is given back to the heap).
kl_value_t finish(kl_value_t obj) {
    kl_bigint_t *z = big_of(obj);
    kl_int_t v;
    if (z->len <= KL_BIGINT_WORD_DIGITS && kl_bigint_to_word_checked(z, &v) && kl_small_fits(v)) {
        kl_bigint_release(z);
        kl_mem_release(kl_ptr(obj));
        return kl_small(v);
    }
    return obj;
}

[[noreturn]] void zero_division() { kl_throw_msg(&kl_type_ZeroDivisionError, KL_MSG("divide by zero")); }

[[noreturn]] void word_overflow() {
    kl_throw_msg(&kl_type_OverflowError, KL_MSG("overflow converting long int to machine word"));
}

// Trailing zero bits of a non-zero magnitude.
size_t trailing_zeros(const kl_bigint_t *x) {
    size_t i = 0;
    while (x->dig[i] == 0) i++;
    return i * 16 + (size_t)__builtin_ctz(x->dig[i]);
}

// True when the value is exactly a double (at most 53 significant bits).
bool exact_double(const kl_bigint_t *x) {
    if (x->len == 0) return true;
    size_t bits = kl_bigint_bit_length(x);
    return bits <= 1024 && bits - trailing_zeros(x) <= 53;
}

// ---------------------------------------------------------------------------
// Binary operations with two int operands

kl_value_t shift(int op, kl_value_t lhs, const kl_bigint_t *a, const kl_bigint_t *b) {
    if (kl_bigint_is_neg(b)) kl_throw_value_error(KL_MSG("negative shift count"));
    kl_int_t n;
    if (!kl_bigint_to_word_checked(b, &n)) {
        // A count beyond a machine word: a right shift leaves the sign only.
        if (op == KL_BIN_RSHIFT) return kl_small(kl_bigint_is_neg(a) ? -1 : 0);
        if (a->len == 0) return kl_small(0);
        word_overflow();
    }
    kl_value_t r = kl_int_big_new();
    if (op == KL_BIN_LSHIFT) kl_bigint_shl(big_of(r), a, (size_t)n);
    else kl_bigint_shr(big_of(r), a, (size_t)n);
    KL_KEEP(lhs);
    return finish(r);
}

// x / y as a double: exactly when both are exact doubles, otherwise from an
// integer quotient of 55 or more bits with a sticky bit for the rounding.
kl_value_t true_divide(const kl_bigint_t *a, const kl_bigint_t *b) {
    if (b->len == 0) zero_division();
    size_t na = kl_bigint_bit_length(a), nb = kl_bigint_bit_length(b);
    if (na <= 53 && nb <= 53) return kl_float_box(kl_bigint_to_double(a) / kl_bigint_to_double(b));
    if (na == 0) return kl_float_box(kl_bigint_is_neg(b) ? -0.0 : 0.0);
    int64_t k = 55 + (int64_t)nb - (int64_t)na;
    kl_bigint_t num, den, q, r;
    kl_bigint_init_zero(&num);
    kl_bigint_init_zero(&den);
    kl_bigint_init_zero(&q);
    kl_bigint_init_zero(&r);
    kl_bigint_abs(&num, a);
    kl_bigint_abs(&den, b);
    if (k > 0) kl_bigint_shl(&num, &num, (size_t)k);
    else if (k < 0) kl_bigint_shl(&den, &den, (size_t)-k);
    kl_bigint_divmod_digits(&q, &r, &num, &den);
    if (r.len != 0) q.dig[0] |= 1;
    double d = kl_bigint_to_double(&q);
    kl_bigint_release(&num);
    kl_bigint_release(&den);
    kl_bigint_release(&q);
    kl_bigint_release(&r);
    // ldexp takes an int: clamp counts far outside the double range.
    if (k > 4000) k = 4000;
    if (k < -4000) k = -4000;
    d = std::ldexp(d, (int)-k);
    if (std::isinf(d))
        kl_throw_msg(&kl_type_OverflowError, KL_MSG("integer division result too large for a float"));
    return kl_float_box(kl_bigint_is_neg(a) != kl_bigint_is_neg(b) ? -d : d);
}

kl_value_t power(kl_value_t rhs, const kl_bigint_t *a, const kl_bigint_t *b) {
    if (kl_bigint_is_neg(b)) return kl_float_binary_op(KL_BIN_POW, kl_bigint_to_double(a), rhs);
    // A result larger than the whole heap is refused at once rather than
    // after squarings that take ever longer.
    size_t abits = kl_bigint_bit_length(a);
    if (abits > 1) {
        kl_int_t e;
        size_t heap_bits = (size_t)(kl_heap.pool_end - kl_heap.pool_start) * 8;
        if (!kl_bigint_to_word_checked(b, &e) || (size_t)e > heap_bits / (abits - 1))
            kl_throw_no_memory(SIZE_MAX);
    }
    kl_value_t r = kl_int_big_new();
    kl_bigint_pow(big_of(r), a, b);
    return finish(r);
}

// A new int object, zero, with room for at least `digits` digits in its own
// block (all the block holds after the record).
kl_value_t big_new_room(size_t digits) {
    size_t size = (sizeof(kl_int_obj_t) + digits * sizeof(kl_digit_t) + KL_HEAP_BLOCK - 1) & ~(KL_HEAP_BLOCK - 1);
    kl_value_t obj = kl_new_instance(size, &kl_type_int);
    kl_int_obj_t *o = kl_ptr<kl_int_obj_t>(obj);
    kl_bigint_init_fixed(&o->big, o->room, (size - sizeof(kl_int_obj_t)) / sizeof(kl_digit_t), 0);
    return obj;
}

// The digits the arithmetic below asks its destination for, at most: one
// more than the longer operand for a sum, the two lengths in whole words and
// one word more for a product, the numerator's (quotient) or the divisor's
// (remainder) whole words and two more for a division.
size_t result_room(int op, const kl_bigint_t *a, const kl_bigint_t *b) {
    auto words = [](size_t digits) { return (digits + 3) / 4 * 4; };
    switch (op) {
        case KL_BIN_ADD: case KL_BIN_SUB: return (a->len > b->len ? a->len : b->len) + 1;
        case KL_BIN_MUL: return words(a->len) + words(b->len) + 4;
        case KL_BIN_FLOORDIV: return words(a->len) + 2;
        default: return words(b->len) + 2;
    }
}

kl_value_t int_op(int op, kl_value_t lhs, kl_value_t rhs) {
    int_tmp_t ta, tb;
    const kl_bigint_t *a = view(lhs, &ta), *b = view(rhs, &tb);
    kl_value_t result;
    switch (op) {
        case KL_BIN_LT: return kl_bool(kl_bigint_compare(a, b) < 0);
        case KL_BIN_GT: return kl_bool(kl_bigint_compare(a, b) > 0);
        case KL_BIN_EQ: return kl_bool(kl_bigint_compare(a, b) == 0);
        case KL_BIN_LE: return kl_bool(kl_bigint_compare(a, b) <= 0);
        case KL_BIN_GE: return kl_bool(kl_bigint_compare(a, b) >= 0);
        case KL_BIN_NE: return kl_bool(kl_bigint_compare(a, b) != 0);
        case KL_BIN_OR: case KL_BIN_XOR: case KL_BIN_AND: case KL_BIN_ADD: case KL_BIN_SUB:
        case KL_BIN_MUL: {
            static constexpr void (*const fns[])(kl_bigint_t *, const kl_bigint_t *, const kl_bigint_t *) = {
                kl_bigint_or, kl_bigint_xor, kl_bigint_and, nullptr, nullptr,
                kl_bigint_add, kl_bigint_sub, kl_bigint_mul};
            kl_value_t r = op >= KL_BIN_ADD ? big_new_room(result_room(op, a, b)) : kl_int_big_new();
            fns[op - KL_BIN_OR](big_of(r), a, b);
            result = finish(r);
            break;
        }
        case KL_BIN_LSHIFT: case KL_BIN_RSHIFT: result = shift(op, lhs, a, b); break;
        case KL_BIN_FLOORDIV: case KL_BIN_MOD: case KL_BIN_DIVMOD: {
            if (b->len == 0) zero_division();
            kl_value_t q = op != KL_BIN_MOD ? big_new_room(result_room(KL_BIN_FLOORDIV, a, b)) : KL_NULL;
            kl_value_t r = op != KL_BIN_FLOORDIV ? big_new_room(result_room(KL_BIN_MOD, a, b)) : KL_NULL;
            kl_bigint_divmod_digits(q ? big_of(q) : nullptr, r ? big_of(r) : nullptr, a, b);
            if (op == KL_BIN_FLOORDIV) {
                result = finish(q);
            } else if (op == KL_BIN_MOD) {
                result = finish(r);
            } else {
                kl_value_t items[2] = {finish(q), finish(r)};
                result = kl_tuple_make(2, items);
            }
            break;
        }
        case KL_BIN_TRUEDIV: result = true_divide(a, b); break;
        case KL_BIN_POW: result = power(rhs, a, b); break;
        default: return KL_NULL;
    }
    KL_KEEP(lhs);
    KL_KEEP(rhs);
    return result;
}

inline bool is_sequence(kl_value_t v) {
    if (kl_is_qstr(v)) return true;
    if (!kl_is_obj(v)) return false;
    const kl_type_t *t = kl_type_of(v);
    return t == &kl_type_str || t == &kl_type_bytes || t == &kl_type_tuple || t == &kl_type_list;
}

}  // namespace

// ---------------------------------------------------------------------------
// Conversions

kl_value_t kl_int_big_new() {
    kl_value_t obj = kl_new_instance(sizeof(kl_int_obj_t), &kl_type_int);
    kl_bigint_init_zero(big_of(obj));
    return obj;
}

kl_value_t kl_int_big_from_signed(kl_int_t value) {
    kl_value_t obj = kl_int_big_new();
    kl_bigint_set_int(big_of(obj), value);
    return obj;
}

kl_value_t kl_int_big_from_unsigned(kl_uint_t value) {
    kl_value_t obj = kl_int_big_new();
    kl_bigint_set_word(big_of(obj), value, false);
    return obj;
}

kl_value_t kl_int_from_word(kl_int_t value) {
    if (kl_small_fits(value)) return kl_small(value);
    return kl_int_big_from_signed(value);
}

kl_value_t kl_int_from_uword(kl_uint_t value) {
    if (value <= (kl_uint_t)KL_SMALL_MAX) return kl_small((kl_int_t)value);
    return kl_int_big_from_unsigned(value);
}

kl_value_t kl_int_big_from_bytes(bool big_endian, size_t count, const uint8_t *bytes) {
    kl_value_t obj = kl_int_big_new();
    kl_bigint_set_bytes(big_of(obj), big_endian, count, bytes);
    return obj;
}

kl_value_t kl_int_big_from_text(const char **text, size_t len, bool negative, int base) {
    kl_value_t obj = kl_int_big_new();
    *text += kl_bigint_set_text(big_of(obj), *text, len, negative, (unsigned)base);
    return finish(obj);
}

kl_value_t kl_int_from_double(double value) {
    if (std::isinf(value)) kl_throw_msg(&kl_type_OverflowError, KL_MSG("can't convert inf to int"));
    if (std::isnan(value)) kl_throw_value_error(KL_MSG("can't convert NaN to int"));
    // Magnitude below 2^62, or exactly -2^62: a small int.
    if (std::fabs(value) < 4611686018427387904.0 || value == -4611686018427387904.0)
        return kl_small((kl_int_t)value);
    kl_value_t obj = kl_int_big_new();
    kl_bigint_set_double(big_of(obj), value);
    return obj;
}

kl_int_t kl_int_to_word_wrap(kl_value_t v) {
    if (kl_is_int_obj(v)) return (kl_int_t)kl_bigint_hash(big_of(v));
    if (kl_is_small(v) || v == KL_TRUE || v == KL_FALSE) return small_value(v);
    return kl_value_to_int(v);
}

kl_int_t kl_int_to_word_checked(kl_value_t v) {
    if (kl_is_int_obj(v)) {
        kl_int_t out;
        if (!kl_bigint_to_word_checked(big_of(v), &out)) word_overflow();
        return out;
    }
    if (kl_is_small(v) || v == KL_TRUE || v == KL_FALSE) return small_value(v);
    return kl_value_to_int(v);
}

int kl_int_signum(kl_value_t v) {
    if (kl_is_int_obj(v)) {
        const kl_bigint_t *z = big_of(v);
        return z->len == 0 ? 0 : kl_bigint_is_neg(z) ? -1 : 1;
    }
    kl_int_t i = small_value(v);
    return i < 0 ? -1 : i > 0;
}

double kl_int_big_to_double(kl_value_t v) { return kl_bigint_to_double(big_of(v)); }

void kl_int_to_bytes_big(kl_value_t v, bool big_endian, size_t n, uint8_t *buf) {
    kl_bigint_to_bytes(big_of(v), big_endian, n, buf);
}

// ---------------------------------------------------------------------------
// Text

size_t kl_int_format_size(size_t bits, unsigned base, const char *prefix, char comma) {
    static constexpr uint8_t log2_floor[15] = {1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4};
    unsigned l = base >= 2 && base <= 16 ? log2_floor[base - 2] : base > 16 ? 4 : 1;
    size_t d = bits / l + 1;
    return d + (comma ? d / 3 : 0) + (prefix != nullptr ? strlen(prefix) : 0) + 2;
}

char *kl_int_format_text(char **buf, size_t *buf_size, size_t *out_len, kl_value_t x, int base, const char *prefix,
                         char letter_base, char comma) {
    if (kl_is_int_obj(x)) {
        const kl_bigint_t *z = big_of(x);
        size_t need = kl_int_format_size(16 * z->len, (unsigned)base, prefix, comma);
        if (*buf_size < need) {
            *buf = static_cast<char *>(kl_mem_alloc(need));
            *buf_size = need;
        }
        *out_len = kl_bigint_to_text(z, (unsigned)base, prefix, letter_base, comma, *buf);
        KL_KEEP(x);
        return *buf;
    }
    kl_int_t v = kl_is_small(x) || x == KL_TRUE || x == KL_FALSE ? small_value(x) : kl_value_to_int(x);
    size_t need = kl_int_format_size(64, (unsigned)base, prefix, comma);
    if (*buf_size < need) {
        *buf = static_cast<char *>(kl_mem_alloc(need));
        *buf_size = need;
    }
    // Written backwards from the end of the buffer.
    char *end = *buf + *buf_size - 1, *s = end;
    *end = 0;
    kl_uint_t u = v < 0 ? -(kl_uint_t)v : (kl_uint_t)v;
    int n = 0;
    do {
        if (comma && n > 0 && n % 3 == 0) *--s = comma;
        unsigned d = (unsigned)(u % (kl_uint_t)base);
        u /= (kl_uint_t)base;
        *--s = (char)(d < 10 ? '0' + d : letter_base + (d - 10));
        n++;
    } while (u != 0);
    size_t pre_len = prefix != nullptr ? strlen(prefix) : 0;
    if (pre_len != 0) {
        s -= pre_len;
        memcpy(s, prefix, pre_len);
    }
    if (v < 0) *--s = '-';
    *out_len = (size_t)(end - s);
    return s;
}

// ---------------------------------------------------------------------------
// Three-argument pow

// The inverse of a modulo |m| (m not 0), non-negative; ValueError when there
// is none.
static void kl_int_mod_inverse(kl_bigint_t *inv, const kl_bigint_t *a, const kl_bigint_t *m) {
    kl_bigint_t mm, r0, r1, s0, s1, q, t;
    kl_bigint_t *all[] = {&mm, &r0, &r1, &s0, &s1, &q, &t};
    for (kl_bigint_t *z : all) kl_bigint_init_zero(z);
    kl_bigint_abs(&mm, m);
    kl_bigint_divmod_digits(nullptr, &r0, a, &mm);
    kl_bigint_copy(&r1, &mm);
    kl_bigint_set_int(&s0, 1);
    kl_bigint_set_int(&s1, 0);
    while (r1.len != 0) {
        kl_bigint_divmod_digits(&q, &t, &r0, &r1);
        kl_bigint_copy(&r0, &r1);
        kl_bigint_copy(&r1, &t);
        kl_bigint_mul(&t, &q, &s1);
        kl_bigint_sub(&t, &s0, &t);
        kl_bigint_copy(&s0, &s1);
        kl_bigint_copy(&s1, &t);
    }
    bool invertible = r0.len == 1 && r0.dig[0] == 1;
    if (invertible) kl_bigint_divmod_digits(nullptr, inv, &s0, &mm);
    for (kl_bigint_t *z : all) kl_bigint_release(z);
    if (!invertible) kl_throw_value_error(KL_MSG("base is not invertible for the given modulus"));
}

kl_value_t kl_int_pow_mod(kl_value_t base, kl_value_t exponent, kl_value_t modulus) {
    if (!kl_is_int_value(base) || !kl_is_int_value(exponent) || !kl_is_int_value(modulus))
        kl_throw_type_error(KL_MSG("pow() with 3 arguments requires integers"));
    int_tmp_t tx, ty, tm;
    const kl_bigint_t *x = view(base, &tx), *y = view(exponent, &ty), *m = view(modulus, &tm);
    if (m->len == 0) kl_throw_value_error(KL_MSG("pow() 3rd argument cannot be 0"));
    kl_value_t r = kl_int_big_new();
    if (kl_bigint_is_neg(y)) {
        // A negative exponent raises the inverse of the base.
        kl_bigint_t inv, e;
        kl_bigint_init_zero(&inv);
        kl_bigint_init_zero(&e);
        kl_int_mod_inverse(&inv, x, m);
        kl_bigint_neg(&e, y);
        kl_bigint_pow_mod(big_of(r), &inv, &e, m);
        kl_bigint_release(&inv);
        kl_bigint_release(&e);
    } else {
        kl_bigint_pow_mod(big_of(r), x, y, m);
    }
    KL_KEEP(base);
    KL_KEEP(exponent);
    KL_KEEP(modulus);
    return finish(r);
}

// ---------------------------------------------------------------------------
// The int type

static void kl_int_print(const kl_printer_t *p, kl_value_t v, int kind) {
    char local[32];
    char *buf = local;
    size_t size = sizeof local, len;
    const char *text = kl_int_format_text(&buf, &size, &len, v, 10, nullptr, 'a', 0);
    p->write(p->data, text, len);
    if (buf != local) kl_mem_release(buf);
}

static kl_value_t kl_int_unary(int op, kl_value_t v) {
    if (!kl_is_int_obj(v)) {
        kl_int_t i = small_value(v);
        switch (op) {
            case KL_UNARY_POS: case KL_UNARY_INT: case KL_UNARY_HASH: return kl_small(i);
            case KL_UNARY_BOOL: return kl_bool(i != 0);
            case KL_UNARY_NEG: return kl_int_from_word(-i);
            case KL_UNARY_ABS: return kl_int_from_word(i < 0 ? -i : i);
            case KL_UNARY_INVERT: return kl_small(~i);
            case KL_UNARY_FLOAT: return kl_float_box((double)i);
            default: return KL_NULL;
        }
    }
    const kl_bigint_t *x = big_of(v);
    kl_value_t result;
    switch (op) {
        case KL_UNARY_BOOL: return kl_bool(x->len != 0);
        case KL_UNARY_POS: case KL_UNARY_INT: return v;
        case KL_UNARY_NEG: case KL_UNARY_INVERT: case KL_UNARY_ABS: {
            if (op == KL_UNARY_ABS && !kl_bigint_is_neg(x)) return v;
            kl_value_t r = kl_int_big_new();
            if (op == KL_UNARY_INVERT) kl_bigint_not(big_of(r), x);
            else kl_bigint_neg(big_of(r), x);
            result = finish(r);
            break;
        }
        case KL_UNARY_HASH:
            // Values that a float holds exactly hash as that float does;
            // below 2^63 the two rules agree anyway.
            if (kl_bigint_bit_length(x) >= 64 && exact_double(x)) {
                result = kl_float_hash(kl_bigint_to_double(x));
            } else {
                result = kl_small((kl_int_t)(kl_bigint_hash(x) << 1) >> 1);
            }
            break;
        // Beyond the double range: infinity, so that comparisons with
        // floats still order correctly.
        case KL_UNARY_FLOAT: result = kl_float_box(kl_bigint_to_double(x)); break;
        default: return KL_NULL;
    }
    KL_KEEP(v);
    return result;
}

// The left operand is an int (small or object); see the comments inside
// for the other operand.
static kl_value_t kl_int_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    if (op >= KL_BIN_INPLACE_OR && op <= KL_BIN_INPLACE_POW) op += KL_BIN_OR - KL_BIN_INPLACE_OR;
    if (op >= KL_BIN_REVERSE_OR && op <= KL_BIN_REVERSE_POW) {
        // Asked for as the right operand: only another int is handled here.
        if (!kl_is_int_value(rhs)) return KL_NULL;
        op -= KL_BIN_REVERSE_OR - KL_BIN_OR;
        kl_value_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    if (kl_is_int_value(rhs)) return int_op(op, lhs, rhs);
    bool arith = op <= KL_BIN_NE || (op >= KL_BIN_ADD && op <= KL_BIN_DIVMOD && op != KL_BIN_MATMUL);
    if (kl_is_obj(rhs)) {
        const kl_type_t *t = kl_type_of(rhs);
        if (arith && (t == &kl_type_float || t == &kl_type_complex)) {
            double d;
            if (kl_is_int_obj(lhs)) d = kl_bigint_to_double(big_of(lhs));
            else d = (double)small_value(lhs);
            if (t == &kl_type_float) return kl_float_binary_op(op, d, rhs);
            return kl_complex_binary_op(op, d, 0.0, rhs);
        }
    }
    // 3 * "ab" repeats the sequence.
    if (op == KL_BIN_MUL && is_sequence(rhs)) return kl_apply_binary(KL_BIN_MUL, rhs, lhs);
    return KL_NULL;
}

static constinit const kl_argspec_t kl_int_ctor_args[] = {
    {KLQ_x, KL_ARG_OBJ, 0, {.v = KL_NULL}},
    {KLQ_base, KL_ARG_OBJ, 0, {.v = KL_NULL}},
};

static kl_value_t kl_int_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_argval_t vals[2];
    kl_args_parse_kwarray(n_pos, n_kw, args, 2, kl_int_ctor_args, vals);
    kl_value_t x = vals[0].v, base = vals[1].v;
    if (x == KL_NULL) {
        if (base != KL_NULL) kl_throw_type_error(KL_MSG("int() missing string argument"));
        return kl_small(0);
    }
    const char *text;
    size_t len;
    if (base != KL_NULL) {
        if (!kl_is_str(x) && !kl_is_bytes(x))
            kl_throw_type_error(KL_MSG("int() can't convert non-string with explicit base"));
        text = reinterpret_cast<const char *>(kl_str_data(x, &len));
        return kl_parse_int_text(text, len, (int)kl_int_to_word_checked(base), nullptr);
    }
    if (kl_is_int_obj(x)) return x;
    if (kl_is_small(x) || x == KL_TRUE || x == KL_FALSE) return kl_small(small_value(x));
    if (kl_type_of(x) == &kl_type_float) return kl_int_from_double(kl_ptr<kl_boxed_float_t>(x)->value);
    kl_value_t r = kl_apply_unary(KL_UNARY_INT, x);
    if (r != KL_NULL) return r;
    if (kl_number_text_view(x, &text, &len)) return kl_parse_int_text(text, len, 0, nullptr);
    kl_throw_type_mismatch(x);
}

// int.to_bytes(length, byteorder, *, signed=False)
static constinit const kl_argspec_t kl_int_to_bytes_args[] = {
    {KLQ_length, KL_ARG_INT, KL_ARG_REQUIRED, {.i = 0}},
    {KLQ_byteorder, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NULL}},
    {KLQ_signed, KL_ARG_BOOL, KL_ARG_KW_ONLY, {.b = false}},
};

// True for "big", false for "little"; ValueError for anything else.
static bool kl_int_big_endian(kl_value_t order) {
    if (kl_is_str(order)) {
        size_t len;
        const uint8_t *s = kl_str_data(order, &len);
        if (len == 3 && memcmp(s, "big", 3) == 0) return true;
        if (len == 6 && memcmp(s, "little", 6) == 0) return false;
    }
    kl_throw_value_error(KL_MSG("byteorder must be either 'little' or 'big'"));
}

static kl_value_t kl_int_to_bytes(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_argval_t vals[3];
    kl_args_parse(n - 1, args + 1, kw, 3, kl_int_to_bytes_args, vals);
    kl_value_t self = args[0];
    if (!kl_is_int_value(self)) kl_throw_type_mismatch(self);
    if (vals[0].i < 0) kl_throw_value_error(KL_MSG("length argument must be non-negative"));
    size_t length = (size_t)vals[0].i;
    bool big_endian = kl_int_big_endian(vals[1].v);
    int_tmp_t tx;
    const kl_bigint_t *x = view(self, &tx);
    // The value must fit: unsigned in 8 * length bits, or signed in two's
    // complement of that width.
    if (!vals[2].b && kl_bigint_is_neg(x))
        kl_throw_msg(&kl_type_OverflowError, KL_MSG("can't convert negative int to unsigned"));
    size_t bits = kl_bigint_bit_length(x);
    bool fits;
    if (length > SIZE_MAX / 16) fits = true;
    else if (!vals[2].b) fits = bits <= 8 * length;
    else if (!kl_bigint_is_neg(x)) fits = bits < 8 * length;
    // A negative value fits down to -2^(8 * length - 1).
    else fits = bits < 8 * length || (bits == 8 * length && trailing_zeros(x) == bits - 1);
    if (!fits) kl_throw_msg(&kl_type_OverflowError, KL_MSG("int too big to convert"));
    uint8_t local[64];
    uint8_t *buf = length <= sizeof local ? local : static_cast<uint8_t *>(kl_mem_alloc(length));
    kl_bigint_to_bytes(x, big_endian, length, buf);
    kl_value_t result = kl_bytes_make(reinterpret_cast<const char *>(buf), length);
    if (buf != local) kl_mem_release(buf);
    KL_KEEP(self);
    return result;
}

// int.from_bytes(bytes, byteorder, *, signed=False), a class method.
static constinit const kl_argspec_t kl_int_from_bytes_args[] = {
    {KLQ_bytes, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NULL}},
    {KLQ_byteorder, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NULL}},
    {KLQ_signed, KL_ARG_BOOL, KL_ARG_KW_ONLY, {.b = false}},
};

static kl_value_t kl_int_from_bytes(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_argval_t vals[3];
    kl_args_parse(n - 1, args + 1, kw, 3, kl_int_from_bytes_args, vals);
    kl_value_t data = vals[0].v;
    // Text is not bytes, although it has a readable buffer.
    if (kl_is_str(data)) kl_throw_type_error(KL_MSG("cannot convert 'str' object to bytes"));
    kl_bufview_t view_rec;
    kl_value_get_view(data, &view_rec, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    bool big_endian = kl_int_big_endian(vals[1].v);
    const uint8_t *bytes = static_cast<const uint8_t *>(view_rec.buf);
    size_t count = view_rec.len;
    bool negative = vals[2].b && count != 0 && (bytes[big_endian ? 0 : count - 1] & 0x80) != 0;
    kl_value_t result;
    // Up to 7 bytes fit a machine word with room for the sign.
    if (count <= 7) {
        kl_uint_t u = 0;
        for (size_t i = 0; i < count; i++) u = (u << 8) | bytes[big_endian ? i : count - 1 - i];
        kl_int_t v = (kl_int_t)u;
        if (negative) v -= (kl_int_t)1 << (8 * count);
        result = kl_int_from_word(v);
    } else {
        kl_value_t r = kl_int_big_from_bytes(big_endian, count, bytes);
        if (negative) {
            // value - 2^(8 * count)
            kl_bigint_t p;
            kl_bigint_init_int(&p, 1);
            kl_bigint_shl(&p, &p, 8 * count);
            kl_bigint_sub(big_of(r), big_of(r), &p);
            kl_bigint_release(&p);
        }
        result = finish(r);
    }
    KL_KEEP(data);
    return result;
}

static kl_value_t kl_int_bit_length(kl_value_t self) {
    int_tmp_t tx;
    if (!kl_is_int_value(self)) kl_throw_type_mismatch(self);
    size_t bits = kl_bigint_bit_length(view(self, &tx));
    KL_KEEP(self);
    return kl_small((kl_int_t)bits);
}

KL_CFUNC_VAR(kl_int_to_bytes_obj, 1, 3, kl_int_to_bytes);
KL_CFUNC_VAR(kl_int_from_bytes_fun, 1, 3, kl_int_from_bytes);
KL_CFUNC_1(kl_int_bit_length_obj, kl_int_bit_length);

// A class-method record: its type and the wrapped function.
struct kl_int_classmethod_t {
    kl_objhead_t base;
    kl_value_t fun;
};
static constinit const kl_int_classmethod_t kl_int_from_bytes_obj = {{&kl_type_classmethod},
                                                                     (kl_value_t)&kl_int_from_bytes_fun};

static constinit const kl_hashmap_slot_t kl_int_member_table[] = {
    {kl_qstr_value(KLQ_bit_length), (kl_value_t)&kl_int_bit_length_obj},
    {kl_qstr_value(KLQ_from_bytes), (kl_value_t)&kl_int_from_bytes_obj},
    {kl_qstr_value(KLQ_to_bytes), (kl_value_t)&kl_int_to_bytes_obj},
};
static constinit const kl_dict_rec_t kl_int_members = KL_CONST_DICT_INIT(kl_int_member_table);

KL_TYPE(kl_type_int, KLQ_int, 0, (construct, kl_int_construct), (print, kl_int_print), (unary, kl_int_unary),
        (binary, kl_int_binary), (members, &kl_int_members));

// ---------------------------------------------------------------------------
// The bool type: False and True take part in arithmetic as 0 and 1.

static void kl_bool_print(const kl_printer_t *p, kl_value_t v, int kind) {
    if (kind == KL_PRINT_JSON) kl_print_text(p, v == KL_TRUE ? "true" : "false");
    else kl_print_text(p, v == KL_TRUE ? "True" : "False");
}

static kl_value_t kl_bool_unary(int op, kl_value_t v) {
    if (op == KL_UNARY_BOOL) return v;
    if (op == KL_UNARY_LEN) return KL_NULL;
    return kl_int_unary(op, kl_small(v == KL_TRUE));
}

static kl_value_t kl_bool_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    // As the right operand of something that declined: nothing to add.
    if (op >= KL_BIN_REVERSE_OR) return KL_NULL;
    return kl_apply_binary(op, kl_small(lhs == KL_TRUE), rhs);
}

static kl_value_t kl_bool_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(0, 1, false));
    return n_pos == 0 ? KL_FALSE : kl_bool(kl_value_truth(args[0]));
}

// bool shares the int methods (bit_length, to_bytes, from_bytes).
KL_TYPE(kl_type_bool, KLQ_bool, KL_TF_EQ_ANY_TYPE, (construct, kl_bool_construct), (print, kl_bool_print),
        (unary, kl_bool_unary), (binary, kl_bool_binary), (members, &kl_int_members));
