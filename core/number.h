// The numeric types: int, bool, float and complex, the conversions between
// machine numbers and int objects, and number text (parsing and float
// formatting; kl_format_double itself is declared in print.h).
#pragma once

#include "kelbo.h"
#include "obj.h"

struct kl_lexer_state_t;

// ---------------------------------------------------------------------------
// Integers used by the float and number-text code

// Text to an int object; *text advances past the characters consumed.
kl_value_t kl_int_big_from_text(const char **text, size_t len, bool negative, int base);
// Truncation of a double: a small int when it fits, else an int object;
// OverflowError for infinities, ValueError for NaN.
kl_value_t kl_int_from_double(double value);

// ---------------------------------------------------------------------------
// Number text

// Characters of a base prefix ("0x", "0o", "0b") at t; sets *base when the
// prefix chooses it (base 0 becomes 10 without one).
size_t kl_parse_base_prefix(const char *t, size_t len, int *base);
// An int (small or big) from text in base 0 or 2-36; with a lexer a failure is
// a SyntaxError at its line, else a ValueError.
kl_value_t kl_parse_int_text(const char *text, size_t len, int base, kl_lexer_state_t *lex);
// A float, or a complex with an imaginary part (allow_imag) or always
// (force_complex).
kl_value_t kl_parse_number_text(const char *text, size_t len, bool allow_imag, bool force_complex,
                                kl_lexer_state_t *lex);
// Raises exc; with a lexer it becomes a SyntaxError with the lexer's source
// and line added to its traceback.
[[noreturn]] void kl_parse_fail(kl_value_t exc, kl_lexer_state_t *lex);

// ---------------------------------------------------------------------------
// float and complex (the float record and kl_float_box are in obj.h)

struct kl_complex_t {
    kl_objhead_t base;
    double real;
    double imag;
};
extern const kl_type_t kl_type_complex;
kl_value_t kl_complex_box(double real, double imag);

// The plain operation of an in-place or reversed operator code; *reversed
// tells whether the operands are to be swapped.
inline int kl_binary_plain_op(int op, bool *reversed) {
    if (op >= KL_BIN_INPLACE_OR && op <= KL_BIN_INPLACE_POW) op += KL_BIN_OR - KL_BIN_INPLACE_OR;
    *reversed = op >= KL_BIN_REVERSE_OR && op <= KL_BIN_REVERSE_POW;
    if (*reversed) op -= KL_BIN_REVERSE_OR - KL_BIN_OR;
    return op;
}
// The float binary operation with a left operand already a double (the int
// type hands mixed operations here); null when rhs is not a number.
kl_value_t kl_float_binary_op(int op, double lhs, kl_value_t rhs);
// The complex binary operation with the left operand as a pair.
kl_value_t kl_complex_binary_op(int op, double lhs_re, double lhs_im, kl_value_t rhs);
// Floor division of doubles: the quotient and the remainder with the
// divisor's sign; ZeroDivisionError for a zero divisor.
void kl_float_floor_divmod(double x, double y, double *quot, double *mod);
// Float hash: the value truncated toward zero as a small int (its low 63
// bits), so equal ints and floats hash alike; 0 for non-finite values and
// those beyond 64 bits.
kl_value_t kl_float_hash(double value);
// The bytes of a str, bytes or readable buffer, for constructors that parse
// number text; false for anything else.
bool kl_number_text_view(kl_value_t v, const char **text, size_t *len);

// ---------------------------------------------------------------------------
// int objects and the conversions between machine numbers and ints
// (kl_int_from_word and kl_int_from_uword are in obj.h, kl_int_format_text
// in print.h)

#include "bigint.h"

// An int object: made for values beyond the small-int range. The result of
// an arithmetic operation keeps its digits in the room after the record (a
// fixed array, moved to a heap array of its own if it must grow), so that it
// takes one allocation.
struct kl_int_obj_t {
    kl_objhead_t base;
    kl_bigint_t big;
    kl_digit_t room[];
};
static_assert(sizeof(kl_int_obj_t) == 32);

inline bool kl_is_int_obj(kl_value_t v) { return kl_is_obj(v) && kl_ptr<kl_objhead_t>(v)->type == &kl_type_int; }
// A small int, a bool or an int object.
inline bool kl_is_int_value(kl_value_t v) { return kl_is_small(v) || v == KL_FALSE || v == KL_TRUE || kl_is_int_obj(v); }

kl_value_t kl_int_big_new();
kl_value_t kl_int_big_from_signed(kl_int_t value);
kl_value_t kl_int_big_from_unsigned(kl_uint_t value);
kl_value_t kl_int_big_from_bytes(bool big_endian, size_t count, const uint8_t *bytes);
// The low 64 bits of any int.
kl_int_t kl_int_to_word_wrap(kl_value_t v);
// The value as a machine word; OverflowError when it does not fit.
kl_int_t kl_int_to_word_checked(kl_value_t v);
int kl_int_signum(kl_value_t v);
double kl_int_big_to_double(kl_value_t v);
void kl_int_to_bytes_big(kl_value_t v, bool big_endian, size_t n, uint8_t *buf);
// Buffer bytes that the text of a bits-wide integer needs, NUL included.
size_t kl_int_format_size(size_t bits, unsigned base, const char *prefix, char comma);
// Three-argument pow.
kl_value_t kl_int_pow_mod(kl_value_t base, kl_value_t exponent, kl_value_t modulus);
// The float constants e and pi that math and cmath share.
extern const kl_boxed_float_t kl_math_e, kl_math_pi;
