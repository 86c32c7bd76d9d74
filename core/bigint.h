// Arbitrary-precision integers: a sign and a magnitude of 16-bit digits,
// least significant first. The arithmetic loops read and write the digits
// four at a time as 64-bit words (the arrays are little-endian).
//
// Invariants after every operation: the top used digit is not 0 and zero is
// len 0 and never negative. Operations take the destination first; it may be
// one of the operands. They raise nothing but MemoryError.
#pragma once

#include "kelbo.h"

typedef uint16_t kl_digit_t;

struct kl_bigint_t {
    size_t word0;       // bit 0 negative, bit 1 fixed digits, bits 2-63 capacity
    size_t len;         // digits in use
    kl_digit_t *dig;    // capacity digits, least significant first
};
static_assert(sizeof(kl_bigint_t) == 24);

enum : size_t { KL_BIGINT_NEG = 1, KL_BIGINT_FIXED = 2 };
// Digits a machine word needs; temporaries made from words use fixed arrays
// of this size on the stack.
constexpr size_t KL_BIGINT_WORD_DIGITS = 4;

inline bool kl_bigint_is_neg(const kl_bigint_t *z) { return (z->word0 & KL_BIGINT_NEG) != 0; }
inline bool kl_bigint_is_zero(const kl_bigint_t *z) { return z->len == 0; }
inline size_t kl_bigint_alloc(const kl_bigint_t *z) { return z->word0 >> 2; }

// Capacity of at least max(n, 2) digits.
void kl_bigint_need(kl_bigint_t *z, size_t n);

// Construction and release.
void kl_bigint_init_zero(kl_bigint_t *z);
void kl_bigint_init_int(kl_bigint_t *z, kl_int_t value);
void kl_bigint_init_fixed(kl_bigint_t *z, kl_digit_t *digits, size_t capacity, kl_int_t value);
void kl_bigint_set_int(kl_bigint_t *z, kl_int_t value);
void kl_bigint_set_word(kl_bigint_t *z, kl_uint_t word, bool is_signed);
void kl_bigint_set_double(kl_bigint_t *z, double value);
size_t kl_bigint_set_text(kl_bigint_t *z, const char *text, size_t len, bool negative, unsigned base);
void kl_bigint_set_bytes(kl_bigint_t *z, bool big_endian, size_t count, const uint8_t *bytes);
void kl_bigint_copy(kl_bigint_t *z, const kl_bigint_t *x);
kl_bigint_t *kl_bigint_clone(const kl_bigint_t *x);
void kl_bigint_release(kl_bigint_t *z);
void kl_bigint_free(kl_bigint_t *z);

// Arithmetic.
int kl_bigint_compare(const kl_bigint_t *x, const kl_bigint_t *y);
void kl_bigint_abs(kl_bigint_t *z, const kl_bigint_t *x);
void kl_bigint_neg(kl_bigint_t *z, const kl_bigint_t *x);
void kl_bigint_not(kl_bigint_t *z, const kl_bigint_t *x);
void kl_bigint_shl(kl_bigint_t *z, const kl_bigint_t *x, size_t n);
void kl_bigint_shr(kl_bigint_t *z, const kl_bigint_t *x, size_t n);
void kl_bigint_add(kl_bigint_t *z, const kl_bigint_t *x, const kl_bigint_t *y);
void kl_bigint_sub(kl_bigint_t *z, const kl_bigint_t *x, const kl_bigint_t *y);
void kl_bigint_mul(kl_bigint_t *z, const kl_bigint_t *x, const kl_bigint_t *y);
void kl_bigint_and(kl_bigint_t *z, const kl_bigint_t *x, const kl_bigint_t *y);
void kl_bigint_or(kl_bigint_t *z, const kl_bigint_t *x, const kl_bigint_t *y);
void kl_bigint_xor(kl_bigint_t *z, const kl_bigint_t *x, const kl_bigint_t *y);
void kl_bigint_pow(kl_bigint_t *z, const kl_bigint_t *x, const kl_bigint_t *y);
// Floor division: x = q * y + r with r zero or of y's sign; y must not be 0.
// Either result may be null when it is not wanted.
void kl_bigint_divmod_digits(kl_bigint_t *q, kl_bigint_t *r, const kl_bigint_t *x, const kl_bigint_t *y);
// x ** y mod m for y >= 0 (a negative y gives 0); m must not be 0.
void kl_bigint_pow_mod(kl_bigint_t *z, const kl_bigint_t *x, const kl_bigint_t *y, const kl_bigint_t *m);

// Conversion out.
kl_uint_t kl_bigint_hash(const kl_bigint_t *x);
bool kl_bigint_to_word_checked(const kl_bigint_t *x, kl_int_t *out);
double kl_bigint_to_double(const kl_bigint_t *x);
void kl_bigint_to_bytes(const kl_bigint_t *x, bool big_endian, size_t n, uint8_t *buf);
size_t kl_bigint_to_text(const kl_bigint_t *x, unsigned base, const char *prefix, char letter_base, char comma, char *out);
// Bits of the magnitude (0 for zero).
size_t kl_bigint_bit_length(const kl_bigint_t *x);

// Digit-array operations.
size_t kl_digits_trim(const kl_digit_t *d, size_t len);
int kl_digits_compare(const kl_digit_t *a, size_t alen, const kl_digit_t *b, size_t blen);
size_t kl_digits_add(kl_digit_t *r, const kl_digit_t *a, size_t alen, const kl_digit_t *b, size_t blen);
size_t kl_digits_sub(kl_digit_t *r, const kl_digit_t *a, size_t alen, const kl_digit_t *b, size_t blen);
size_t kl_digits_shr(kl_digit_t *r, const kl_digit_t *a, size_t alen, size_t n);
