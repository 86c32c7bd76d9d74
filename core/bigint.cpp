// Arbitrary-precision integers over 16-bit digits: schoolbook multiplication,
// one-pass long division with add-back correction, two's-complement bitwise
// operations of unlimited width, and conversions to and from words, doubles,
// bytes and text.
#include "core/bigint.h"
#include "core/exc.h"
#include "core/gc.h"
#include <cmath>
#include <cstring>

namespace {

inline void set_neg(kl_bigint_t *z, bool neg) {
    z->word0 = (z->word0 & ~(size_t)KL_BIGINT_NEG) | (neg && z->len != 0 ? (size_t)KL_BIGINT_NEG : (size_t)0);
}
inline bool is_fixed(const kl_bigint_t *z) { return (z->word0 & KL_BIGINT_FIXED) != 0; }

// Sets z to the magnitude u with the given sign.
void set_uword(kl_bigint_t *z, kl_uint_t u, bool neg) {
    // Only the digits the value uses: a fixed array may be just 2 long.
    kl_bigint_need(z, u == 0 ? 0 : (size_t)(64 - __builtin_clzll(u) + 15) / 16);
    size_t n = 0;
    while (u != 0) {
        z->dig[n++] = (kl_digit_t)u;
        u >>= 16;
    }
    z->len = n;
    set_neg(z, neg);
}

// Takes over the digits of t (a heap number's storage) into z; t is left
// empty. A fixed destination gets a copy instead.
void take(kl_bigint_t *z, kl_bigint_t *t) {
    if (is_fixed(z)) {
        kl_bigint_copy(z, t);
        kl_bigint_release(t);
        return;
    }
    kl_bigint_release(z);
    z->word0 = t->word0;
    z->len = t->len;
    z->dig = t->dig;
    kl_bigint_init_zero(t);
}

// One digit of the two's-complement stream of a number: digit i of its
// magnitude, inverted with a running carry for a negative number.
struct twos_stream_t {
    const kl_digit_t *d;
    size_t len;
    bool neg;
    uint32_t carry;
};
inline void stream_open(twos_stream_t *s, const kl_bigint_t *x) {
    s->d = x->dig;
    s->len = x->len;
    s->neg = kl_bigint_is_neg(x);
    s->carry = 1;
}
inline uint32_t stream_next(twos_stream_t *s, size_t i) {
    uint32_t v = i < s->len ? s->d[i] : 0;
    if (!s->neg) return v;
    v = (~v & 0xFFFF) + s->carry;
    s->carry = v >> 16;
    return v & 0xFFFF;
}

enum bitop_t { BIT_AND, BIT_OR, BIT_XOR };

// and, or and xor over the two's-complement streams of both operands; a
// negative result stream is turned back into sign and magnitude.
void bitwise(kl_bigint_t *z, const kl_bigint_t *x, const kl_bigint_t *y, bitop_t op) {
    bool xn = kl_bigint_is_neg(x), yn = kl_bigint_is_neg(y);
    bool rn = op == BIT_AND ? (xn && yn) : op == BIT_OR ? (xn || yn) : (xn != yn);
    size_t n;
    if (!xn && !yn) n = op == BIT_AND ? (x->len < y->len ? x->len : y->len) : (x->len > y->len ? x->len : y->len);
    else n = (x->len > y->len ? x->len : y->len) + 1;
    kl_bigint_need(z, n);
    // Read the operands after the destination's storage is settled: it may
    // be one of them.
    twos_stream_t sx, sy;
    stream_open(&sx, x);
    stream_open(&sy, y);
    uint32_t rc = 1;
    for (size_t i = 0; i < n; i++) {
        uint32_t a = stream_next(&sx, i), b = stream_next(&sy, i);
        uint32_t r = op == BIT_AND ? (a & b) : op == BIT_OR ? (a | b) : (a ^ b);
        if (rn) {
            r = (~r & 0xFFFF) + rc;
            rc = r >> 16;
        }
        z->dig[i] = (kl_digit_t)r;
    }
    z->len = kl_digits_trim(z->dig, n);
    set_neg(z, rn);
}

// Magnitude of z plus (delta 1) or minus (delta -1) one; a zero magnitude
// only grows.
void mag_step(kl_bigint_t *z, int delta) {
    static constexpr kl_digit_t one[1] = {1};
    if (delta > 0) {
        kl_bigint_need(z, z->len + 1);
        if (z->len == 0) {
            z->dig[0] = 1;
            z->len = 1;
        } else {
            z->len = kl_digits_add(z->dig, z->dig, z->len, one, 1);
        }
    } else {
        z->len = kl_digits_sub(z->dig, z->dig, z->len, one, 1);
    }
}

// Signed sum x + y, with y's sign inverted when flip is set.
void add_signed(kl_bigint_t *z, const kl_bigint_t *x, const kl_bigint_t *y, bool flip) {
    bool xs = kl_bigint_is_neg(x);
    bool ys = kl_bigint_is_neg(y) != (flip && y->len != 0);
    if (kl_digits_compare(x->dig, x->len, y->dig, y->len) < 0) {
        const kl_bigint_t *t = x;
        x = y;
        y = t;
        bool s = xs;
        xs = ys;
        ys = s;
    }
    kl_bigint_need(z, x->len + 1);
    if (xs == ys) z->len = kl_digits_add(z->dig, x->dig, x->len, y->dig, y->len);
    else z->len = kl_digits_sub(z->dig, x->dig, x->len, y->dig, y->len);
    set_neg(z, xs);
}

inline unsigned leading_zeros16(kl_digit_t d) { return (unsigned)__builtin_clz((unsigned)d) - 16; }

}  // namespace

// ---------------------------------------------------------------------------
// Construction and release

void kl_bigint_need(kl_bigint_t *z, size_t n) {
    if (n < 2) n = 2;
    if (z->dig != nullptr && kl_bigint_alloc(z) >= n) return;
    // A fixed array is never grown: its users never ask for more.
    if (n > (SIZE_MAX >> 3)) kl_throw_no_memory(SIZE_MAX);
    z->dig = static_cast<kl_digit_t *>(kl_mem_resize(z->dig, n * sizeof(kl_digit_t)));
    z->word0 = (z->word0 & 3) | (n << 2);
}

void kl_bigint_init_zero(kl_bigint_t *z) {
    z->word0 = 0;
    z->len = 0;
    z->dig = nullptr;
}

void kl_bigint_init_int(kl_bigint_t *z, kl_int_t value) {
    kl_bigint_init_zero(z);
    kl_bigint_set_int(z, value);
}

void kl_bigint_init_fixed(kl_bigint_t *z, kl_digit_t *digits, size_t capacity, kl_int_t value) {
    z->word0 = (capacity << 2) | KL_BIGINT_FIXED;
    z->len = 0;
    z->dig = digits;
    kl_bigint_set_int(z, value);
}

void kl_bigint_set_int(kl_bigint_t *z, kl_int_t value) {
    set_uword(z, value < 0 ? -(kl_uint_t)value : (kl_uint_t)value, value < 0);
}

void kl_bigint_set_word(kl_bigint_t *z, kl_uint_t word, bool is_signed) {
    if (is_signed) kl_bigint_set_int(z, (kl_int_t)word);
    else set_uword(z, word, false);
}

void kl_bigint_set_double(kl_bigint_t *z, double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    bool neg = (bits >> 63) != 0;
    int e = (int)((bits >> 52) & 0x7FF);
    if (e < 1023) {
        z->len = 0;
        set_neg(z, false);
        return;
    }
    uint64_t m = (bits & (((uint64_t)1 << 52) - 1)) | ((uint64_t)1 << 52);
    if (e < 1075) {
        set_uword(z, m >> (1075 - e), false);
    } else {
        set_uword(z, m, false);
        kl_bigint_shl(z, z, (size_t)(e - 1075));
    }
    set_neg(z, neg);
}

size_t kl_bigint_set_text(kl_bigint_t *z, const char *text, size_t len, bool negative, unsigned base) {
    kl_bigint_need(z, len / 2 + 1);
    size_t n = 0, i = 0;
    for (; i < len; i++) {
        unsigned c = (unsigned char)text[i], d;
        if (c == '_') continue;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
        else break;
        if (d >= base) break;
        uint32_t carry = d;
        for (size_t k = 0; k < n; k++) {
            uint32_t t = (uint32_t)z->dig[k] * base + carry;
            z->dig[k] = (kl_digit_t)t;
            carry = t >> 16;
        }
        if (carry != 0) z->dig[n++] = (kl_digit_t)carry;
    }
    z->len = n;
    set_neg(z, negative);
    return i;
}

void kl_bigint_set_bytes(kl_bigint_t *z, bool big_endian, size_t count, const uint8_t *bytes) {
    size_t n = (8 * count + 15) / 16;
    kl_bigint_need(z, n);
    for (size_t k = 0; k < n; k++) {
        // Byte i counts from the least significant end.
        size_t i = 2 * k;
        uint32_t lo = big_endian ? bytes[count - 1 - i] : bytes[i];
        uint32_t hi = i + 1 < count ? (big_endian ? bytes[count - 2 - i] : bytes[i + 1]) : 0;
        z->dig[k] = (kl_digit_t)(lo | (hi << 8));
    }
    z->len = kl_digits_trim(z->dig, n);
    set_neg(z, false);
}

void kl_bigint_copy(kl_bigint_t *z, const kl_bigint_t *x) {
    if (z == x) return;
    kl_bigint_need(z, x->len);
    if (x->len != 0) memmove(z->dig, x->dig, x->len * sizeof(kl_digit_t));
    z->len = x->len;
    set_neg(z, kl_bigint_is_neg(x));
}

kl_bigint_t *kl_bigint_clone(const kl_bigint_t *x) {
    kl_bigint_t *z = static_cast<kl_bigint_t *>(kl_mem_alloc(sizeof(kl_bigint_t)));
    kl_bigint_init_zero(z);
    kl_bigint_copy(z, x);
    return z;
}

void kl_bigint_release(kl_bigint_t *z) {
    if (!is_fixed(z)) {
        if (z->dig != nullptr) kl_mem_release(z->dig);
        z->dig = nullptr;
        z->word0 = 0;
    }
    z->len = 0;
    set_neg(z, false);
}

void kl_bigint_free(kl_bigint_t *z) {
    if (z == nullptr) return;
    kl_bigint_release(z);
    kl_mem_release(z);
}

// ---------------------------------------------------------------------------
// Digit arrays

size_t kl_digits_trim(const kl_digit_t *d, size_t len) {
    while (len > 0 && d[len - 1] == 0) len--;
    return len;
}

int kl_digits_compare(const kl_digit_t *a, size_t alen, const kl_digit_t *b, size_t blen) {
    if (alen != blen) return alen < blen ? -1 : 1;
    for (size_t i = alen; i-- > 0;) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// r = a + b with alen >= blen; r has room for alen + 1 digits and may be a
// or b.
size_t kl_digits_add(kl_digit_t *r, const kl_digit_t *a, size_t alen, const kl_digit_t *b, size_t blen) {
    uint32_t carry = 0;
    size_t i = 0;
    for (; i < blen; i++) {
        carry += (uint32_t)a[i] + b[i];
        r[i] = (kl_digit_t)carry;
        carry >>= 16;
    }
    for (; i < alen; i++) {
        carry += a[i];
        r[i] = (kl_digit_t)carry;
        carry >>= 16;
    }
    if (carry != 0) r[i++] = (kl_digit_t)carry;
    return i;
}

// r = a - b with a >= b; the result is trimmed.
size_t kl_digits_sub(kl_digit_t *r, const kl_digit_t *a, size_t alen, const kl_digit_t *b, size_t blen) {
    int32_t borrow = 0;
    size_t i = 0;
    for (; i < blen; i++) {
        int32_t t = (int32_t)a[i] - b[i] + borrow;
        r[i] = (kl_digit_t)t;
        borrow = t >> 16;   // 0 or -1
    }
    for (; i < alen; i++) {
        int32_t t = (int32_t)a[i] + borrow;
        r[i] = (kl_digit_t)t;
        borrow = t >> 16;
    }
    return kl_digits_trim(r, alen);
}

// r = a >> n (bits); r may be a. Returns the trimmed length.
size_t kl_digits_shr(kl_digit_t *r, const kl_digit_t *a, size_t alen, size_t n) {
    size_t ds = n / 16;
    unsigned bs = (unsigned)(n % 16);
    if (ds >= alen) return 0;
    size_t rlen = alen - ds;
    for (size_t i = 0; i < rlen; i++) {
        uint32_t lo = a[i + ds];
        uint32_t hi = i + ds + 1 < alen ? a[i + ds + 1] : 0;
        r[i] = (kl_digit_t)(((hi << 16) | lo) >> bs);
    }
    return kl_digits_trim(r, rlen);
}

// ---------------------------------------------------------------------------
// Arithmetic

int kl_bigint_compare(const kl_bigint_t *x, const kl_bigint_t *y) {
    bool xn = kl_bigint_is_neg(x), yn = kl_bigint_is_neg(y);
    if (xn != yn) return xn ? -1 : 1;
    int c = kl_digits_compare(x->dig, x->len, y->dig, y->len);
    return xn ? -c : c;
}

void kl_bigint_abs(kl_bigint_t *z, const kl_bigint_t *x) {
    kl_bigint_copy(z, x);
    set_neg(z, false);
}

void kl_bigint_neg(kl_bigint_t *z, const kl_bigint_t *x) {
    bool neg = !kl_bigint_is_neg(x);
    kl_bigint_copy(z, x);
    set_neg(z, neg);
}

void kl_bigint_not(kl_bigint_t *z, const kl_bigint_t *x) {
    bool neg = kl_bigint_is_neg(x);
    kl_bigint_copy(z, x);
    // ~x = -x - 1: a negative x gives |x| - 1, a non-negative one -(x + 1).
    mag_step(z, neg ? -1 : 1);
    set_neg(z, !neg);
}

void kl_bigint_shl(kl_bigint_t *z, const kl_bigint_t *x, size_t n) {
    if (x->len == 0) {
        kl_bigint_copy(z, x);
        return;
    }
    size_t ds = n / 16;
    unsigned bs = (unsigned)(n % 16);
    size_t xlen = x->len;
    bool neg = kl_bigint_is_neg(x);
    if (ds > (SIZE_MAX >> 4)) kl_throw_no_memory(SIZE_MAX);
    kl_bigint_need(z, xlen + ds + 1);
    // With z = x the digits are read before they are overwritten: the copy
    // runs from the top down.
    const kl_digit_t *src = x->dig;
    kl_digit_t *dst = z->dig;
    if (z == x) src = dst;
    uint32_t top = 0;
    for (size_t i = xlen; i-- > 0;) {
        uint32_t v = ((uint32_t)src[i] << bs);
        dst[i + ds + 1] = (kl_digit_t)(top | (v >> 16));
        top = v & 0xFFFF;
    }
    dst[ds] = (kl_digit_t)top;
    for (size_t i = 0; i < ds; i++) dst[i] = 0;
    z->len = kl_digits_trim(dst, xlen + ds + 1);
    set_neg(z, neg);
}

void kl_bigint_shr(kl_bigint_t *z, const kl_bigint_t *x, size_t n) {
    bool neg = kl_bigint_is_neg(x);
    size_t ds = n / 16;
    unsigned bs = (unsigned)(n % 16);
    bool lost = false;
    if (neg) {
        for (size_t i = 0; i < ds && i < x->len && !lost; i++) lost = x->dig[i] != 0;
        if (!lost && ds < x->len) lost = (x->dig[ds] & ((1u << bs) - 1)) != 0;
    }
    if (ds >= x->len) {
        // Everything is shifted out: 0, or -1 for a negative number.
        kl_bigint_need(z, 1);
        z->len = 0;
        if (neg) {
            z->dig[0] = 1;
            z->len = 1;
        }
        set_neg(z, neg);
        return;
    }
    size_t xlen = x->len;
    kl_bigint_need(z, xlen - ds + 1);
    const kl_digit_t *src = z == x ? z->dig : x->dig;
    z->len = kl_digits_shr(z->dig, src, xlen, n);
    // Floor for negative numbers: shifted-out 1 bits round the magnitude up.
    if (lost) mag_step(z, 1);
    set_neg(z, neg);
}

void kl_bigint_add(kl_bigint_t *z, const kl_bigint_t *x, const kl_bigint_t *y) { add_signed(z, x, y, false); }

void kl_bigint_sub(kl_bigint_t *z, const kl_bigint_t *x, const kl_bigint_t *y) { add_signed(z, x, y, true); }

void kl_bigint_mul(kl_bigint_t *z, const kl_bigint_t *x, const kl_bigint_t *y) {
    if (x->len == 0 || y->len == 0) {
        z->len = 0;
        set_neg(z, false);
        return;
    }
    bool neg = kl_bigint_is_neg(x) != kl_bigint_is_neg(y);
    // A destination that is also an operand collects the product apart.
    kl_bigint_t tmp;
    kl_bigint_init_zero(&tmp);
    kl_bigint_t *r = (z == x || z == y) ? &tmp : z;
    size_t n = x->len + y->len;
    kl_bigint_need(r, n);
    kl_digit_t *rd = r->dig;
    // The inner loop runs over the longer operand.
    if (x->len < y->len) {
        const kl_bigint_t *t = x;
        x = y;
        y = t;
    }
    const kl_digit_t *xd = x->dig, *yd = y->dig;
    size_t xl = x->len, yl = y->len;
    // The first row is stored directly; the others are added in.
    uint32_t carry = 0;
    for (size_t i = 0; i < xl; i++) {
        carry += (uint32_t)xd[i] * yd[0];
        rd[i] = (kl_digit_t)carry;
        carry >>= 16;
    }
    rd[xl] = (kl_digit_t)carry;
    for (size_t j = 1; j < yl; j++) {
        uint32_t m = yd[j];
        carry = 0;
        if (m != 0) {
            for (size_t i = 0; i < xl; i++) {
                carry += (uint32_t)xd[i] * m + rd[i + j];
                rd[i + j] = (kl_digit_t)carry;
                carry >>= 16;
            }
        }
        rd[j + xl] = (kl_digit_t)carry;
    }
    r->len = kl_digits_trim(rd, n);
    set_neg(r, neg);
    if (r == &tmp) take(z, &tmp);
}

void kl_bigint_and(kl_bigint_t *z, const kl_bigint_t *x, const kl_bigint_t *y) { bitwise(z, x, y, BIT_AND); }
void kl_bigint_or(kl_bigint_t *z, const kl_bigint_t *x, const kl_bigint_t *y) { bitwise(z, x, y, BIT_OR); }
void kl_bigint_xor(kl_bigint_t *z, const kl_bigint_t *x, const kl_bigint_t *y) { bitwise(z, x, y, BIT_XOR); }

// Right-to-left binary powers; with a modulus every product is reduced.
static void kl_bigint_power(kl_bigint_t *z, const kl_bigint_t *x, const kl_bigint_t *y, const kl_bigint_t *m) {
    kl_bigint_t base, e;
    kl_bigint_init_zero(&base);
    kl_bigint_init_zero(&e);
    kl_bigint_copy(&base, x);
    kl_bigint_copy(&e, y);
    kl_bigint_set_int(z, 1);
    for (;;) {
        if (e.dig[0] & 1) {
            kl_bigint_mul(z, z, &base);
            if (m != nullptr) kl_bigint_divmod_digits(nullptr, z, z, m);
        }
        kl_bigint_shr(&e, &e, 1);
        if (e.len == 0) break;
        kl_bigint_mul(&base, &base, &base);
        if (m != nullptr) kl_bigint_divmod_digits(nullptr, &base, &base, m);
    }
    kl_bigint_release(&base);
    kl_bigint_release(&e);
}

void kl_bigint_pow(kl_bigint_t *z, const kl_bigint_t *x, const kl_bigint_t *y) {
    if (kl_bigint_is_neg(y)) {
        kl_bigint_set_int(z, 0);
    } else if (y->len == 0) {
        kl_bigint_set_int(z, 1);
    } else if (x->len == 0) {
        kl_bigint_set_int(z, 0);
    } else {
        kl_bigint_power(z, x, y, nullptr);
    }
}

void kl_bigint_pow_mod(kl_bigint_t *z, const kl_bigint_t *x, const kl_bigint_t *y, const kl_bigint_t *m) {
    if (kl_bigint_is_neg(y) || (m->len == 1 && m->dig[0] == 1)) {
        kl_bigint_set_int(z, 0);
    } else if (y->len == 0) {
        kl_bigint_set_int(z, 1);
    } else if (x->len == 0) {
        kl_bigint_set_int(z, 0);
    } else {
        kl_bigint_power(z, x, y, m);
    }
}

void kl_bigint_divmod_digits(kl_bigint_t *q, kl_bigint_t *r, const kl_bigint_t *x, const kl_bigint_t *y) {
    bool xn = kl_bigint_is_neg(x), yn = kl_bigint_is_neg(y);
    size_t m = x->len, n = y->len;
    kl_bigint_t qt, rt;
    kl_bigint_init_zero(&qt);
    kl_bigint_init_zero(&rt);
    int c = kl_digits_compare(x->dig, m, y->dig, n);
    // Room for the quotient digits and the carry of the floor correction.
    kl_bigint_need(&qt, c > 0 ? m - n + 2 : 2);
    kl_bigint_need(&rt, m + 1);
    if (c == 0) {
        qt.dig[0] = 1;
        qt.len = 1;
    } else if (c < 0) {
        if (m != 0) memcpy(rt.dig, x->dig, m * sizeof(kl_digit_t));
        rt.len = m;
    } else {
        // Normalise so that the divisor's top digit has bit 15 set; the
        // remainder gets one more digit and the divisor is shifted on the fly.
        unsigned s = leading_zeros16(y->dig[n - 1]);
        kl_digit_t *R = rt.dig;
        const kl_digit_t *Y = y->dig;
        uint32_t top = 0;
        for (size_t i = m; i-- > 0;) {
            uint32_t v = (uint32_t)x->dig[i] << s;
            R[i + 1] = (kl_digit_t)(top | (v >> 16));
            top = v & 0xFFFF;
        }
        R[0] = (kl_digit_t)top;
        // The normalised divisor, on the stack when it is short.
        kl_digit_t ybuf[64];
        kl_digit_t *yn = n <= 64 ? ybuf : static_cast<kl_digit_t *>(kl_mem_alloc(n * sizeof(kl_digit_t)));
        for (size_t i = 0; i < n; i++) {
            uint32_t v = (uint32_t)Y[i] << s;
            if (s != 0 && i > 0) v |= (uint32_t)Y[i - 1] >> (16 - s);
            yn[i] = (kl_digit_t)v;
        }
        auto ynorm = [yn](size_t i) -> uint32_t { return yn[i]; };
        uint32_t lead = ynorm(n - 1);

        for (size_t j = m - n + 1; j-- > 0;) {
            uint32_t num = ((uint32_t)R[j + n] << 16) | R[j + n - 1];
            uint32_t qd = num / lead;
            if (qd > 0xFFFF) qd = 0xFFFF;
            // Subtract qd times the divisor from the window R[j .. j + n].
            uint32_t carry = 0;
            int32_t borrow = 0;
            for (size_t i = 0; i < n; i++) {
                uint32_t p = qd * ynorm(i) + carry;
                carry = p >> 16;
                int32_t t = (int32_t)R[i + j] - (int32_t)(p & 0xFFFF) + borrow;
                R[i + j] = (kl_digit_t)t;
                borrow = t >> 16;
            }
            int64_t hi = (int64_t)R[j + n] - carry + borrow;
            // The estimate is at most two too large: add the divisor back.
            while (hi < 0) {
                qd--;
                uint32_t c2 = 0;
                for (size_t i = 0; i < n; i++) {
                    c2 += (uint32_t)R[i + j] + ynorm(i);
                    R[i + j] = (kl_digit_t)c2;
                    c2 >>= 16;
                }
                hi += c2;
            }
            R[j + n] = (kl_digit_t)hi;
            qt.dig[j] = (kl_digit_t)qd;
        }
        if (yn != ybuf) kl_mem_release(yn);
        qt.len = kl_digits_trim(qt.dig, m - n + 1);
        // Undo the normalisation of the remainder.
        rt.len = kl_digits_shr(R, R, n + 1 < m + 1 ? n + 1 : m + 1, s);
    }
    qt.len = kl_digits_trim(qt.dig, qt.len);
    // Floor semantics: the remainder has x's sign; with different signs the
    // quotient is negative and rounds down when there is a remainder.
    set_neg(&rt, xn);
    set_neg(&qt, xn != yn);
    if (xn != yn && rt.len != 0) {
        mag_step(&qt, 1);
        set_neg(&qt, true);
        kl_bigint_add(&rt, &rt, y);
    }
    if (q != nullptr) take(q, &qt);
    else kl_bigint_release(&qt);
    if (r != nullptr) take(r, &rt);
    else kl_bigint_release(&rt);
}

// ---------------------------------------------------------------------------
// Conversion out

kl_uint_t kl_bigint_hash(const kl_bigint_t *x) {
    kl_uint_t h = 0;
    for (size_t i = x->len; i-- > 0;) h = (h << 16) | x->dig[i];
    return kl_bigint_is_neg(x) ? -h : h;
}

bool kl_bigint_to_word_checked(const kl_bigint_t *x, kl_int_t *out) {
    kl_uint_t v = 0;
    for (size_t i = x->len; i-- > 0;) {
        if (v > (((kl_uint_t)1 << 47) - 1)) return false;
        v = (v << 16) | x->dig[i];
    }
    if (v > (kl_uint_t)INT64_MAX) return false;
    *out = kl_bigint_is_neg(x) ? -(kl_int_t)v : (kl_int_t)v;
    return true;
}

// Rounded once, to nearest: the top 64 bits of the magnitude with a sticky
// bit for anything below them are converted, then scaled.
double kl_bigint_to_double(const kl_bigint_t *x) {
    size_t bits = kl_bigint_bit_length(x);
    double v;
    if (bits <= 64) {
        uint64_t u = 0;
        for (size_t i = x->len; i-- > 0;) u = (u << 16) | x->dig[i];
        v = (double)u;
    } else if (bits > 2000) {
        v = INFINITY;
    } else {
        size_t low = bits - 64;   // bits below the top 64
        uint64_t top = 0;
        bool sticky = false;
        for (size_t i = x->len; i-- > 0;) {
            for (int b = 15; b >= 0; b--) {
                size_t pos = i * 16 + (size_t)b;
                if (pos >= bits) continue;
                unsigned bit = (x->dig[i] >> b) & 1;
                if (pos >= low) top = (top << 1) | bit;
                else if (bit) sticky = true;
            }
            if (i * 16 < low && sticky) break;
        }
        v = std::ldexp((double)(top | (sticky ? 1 : 0)), (int)low);
    }
    return kl_bigint_is_neg(x) ? -v : v;
}

void kl_bigint_to_bytes(const kl_bigint_t *x, bool big_endian, size_t n, uint8_t *buf) {
    bool neg = kl_bigint_is_neg(x);
    uint32_t carry = 1;
    for (size_t i = 0; i < n; i++) {
        size_t k = i / 2;
        uint32_t b;
        if (k < x->len) {
            b = (x->dig[k] >> (8 * (i % 2))) & 0xFF;
            if (neg) {
                b = (~b & 0xFF) + carry;
                carry = b >> 8;
                b &= 0xFF;
            }
        } else {
            b = neg ? 0xFF : 0x00;
        }
        buf[big_endian ? n - 1 - i : i] = (uint8_t)b;
    }
}

size_t kl_bigint_to_text(const kl_bigint_t *x, unsigned base, const char *prefix, char letter_base, char comma,
                         char *out) {
    size_t plen = prefix != nullptr ? strlen(prefix) : 0;
    if (x->len == 0) {
        if (plen != 0) memcpy(out, prefix, plen);
        out[plen] = '0';
        out[plen + 1] = 0;
        return plen + 1;
    }
    // The largest power of the base below 2^16, and how many digits it holds,
    // so that each pass over the array yields several output digits.
    uint32_t chunk = base;
    unsigned per = 1;
    while (chunk * base < 0x10000) {
        chunk *= base;
        per++;
    }
    size_t n = x->len;
    kl_digit_t *t = static_cast<kl_digit_t *>(kl_mem_alloc(n * sizeof(kl_digit_t)));
    memcpy(t, x->dig, n * sizeof(kl_digit_t));
    char *s = out;
    unsigned since_group = 0;
    for (;;) {
        uint32_t rem = 0;
        for (size_t i = n; i-- > 0;) {
            uint32_t v = (rem << 16) | t[i];
            t[i] = (kl_digit_t)(v / chunk);
            rem = v % chunk;
        }
        n = kl_digits_trim(t, n);
        // Whole chunks below the top give exactly per digits; the top one
        // stops at its last non-zero digit.
        for (unsigned k = 0; k < per && (n != 0 || rem != 0); k++) {
            if (comma && since_group == 3) {
                *s++ = comma;
                since_group = 0;
            }
            unsigned d = rem % base;
            rem /= base;
            *s++ = (char)(d < 10 ? '0' + d : letter_base + (d - 10));
            since_group++;
        }
        if (n == 0) break;
    }
    kl_mem_release(t);
    for (size_t i = plen; i-- > 0;) *s++ = prefix[i];
    if (kl_bigint_is_neg(x)) *s++ = '-';
    size_t len = (size_t)(s - out);
    for (size_t i = 0, j = len - 1; i < j; i++, j--) {
        char c = out[i];
        out[i] = out[j];
        out[j] = c;
    }
    out[len] = 0;
    return len;
}

size_t kl_bigint_bit_length(const kl_bigint_t *x) {
    if (x->len == 0) return 0;
    return (x->len - 1) * 16 + (16 - leading_zeros16(x->dig[x->len - 1]));
}
