// Arbitrary-precision integers over 16-bit digits: schoolbook multiplication,
// one-pass long division with add-back correction, two's-complement bitwise
// operations of unlimited width, and conversions to and from words, doubles,
// bytes and text. The heavy loops (add, subtract, multiply, divide, shift)
// take the digits four at a time as 64-bit words.
#include "core/bigint.h"
#include "core/exc.h"
#include "core/gc.h"
#include <cmath>
#include <cstring>
#include <x86intrin.h>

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

// The inner loops take four digits at a time as one 64-bit word: the digit
// arrays are little-endian, so digits 4i .. 4i + 3 read as a word are limb i
// of the same number in base 2^64.
typedef uint64_t limb_t;
typedef unsigned __int128 dlimb_t;

inline limb_t load_limb(const kl_digit_t *d) {
    limb_t v;
    memcpy(&v, d, sizeof v);
    return v;
}
inline void store_limb(kl_digit_t *d, limb_t v) { memcpy(d, &v, sizeof v); }
inline size_t limbs_of(size_t digits) { return (digits + 3) / 4; }
// Limb i of a len-digit number; digits beyond its end read as 0.
inline limb_t limb_at(const kl_digit_t *d, size_t len, size_t i) {
    size_t k = 4 * i;
    if (k + 4 <= len) return load_limb(d + k);
    limb_t v = 0;
    for (size_t b = 0; k + b < len; b++) v |= (limb_t)d[k + b] << (16 * b);
    return v;
}
// Stores the low `count` digits of v at d.
inline void store_digits(kl_digit_t *d, limb_t v, size_t count) {
    for (size_t b = 0; b < count; b++) d[b] = (kl_digit_t)(v >> (16 * b));
}

// *out = a + b + c (c 0 or 1); returns the carry out.
inline limb_t add_carry(limb_t c, limb_t a, limb_t b, limb_t *out) {
    unsigned long long t;
    c = _addcarry_u64((unsigned char)c, a, b, &t);
    *out = t;
    return c;
}
// *out = a - b - c (c 0 or 1); returns the borrow out.
inline limb_t sub_borrow(limb_t c, limb_t a, limb_t b, limb_t *out) {
    unsigned long long t;
    c = _subborrow_u64((unsigned char)c, a, b, &t);
    *out = t;
    return c;
}

// (hi:lo) / d for hi < d; the remainder goes to *rem.
inline limb_t div_limb(limb_t hi, limb_t lo, limb_t d, limb_t *rem) {
#if defined(__x86_64__)
    limb_t q, r;
    __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
    *rem = r;
    return q;
#else
    dlimb_t n = ((dlimb_t)hi << 64) | lo;
    *rem = (limb_t)(n % d);
    return (limb_t)(n / d);
#endif
}

// r = x * m + add for one-word m and add; r has room for xl + 4 digits and
// may be x. Returns the trimmed length.
size_t mul_word(kl_digit_t *r, const kl_digit_t *x, size_t xl, limb_t m, limb_t add = 0) {
    limb_t carry = add;
    size_t i = 0;
    for (; i + 4 <= xl; i += 4) {
        dlimb_t p = (dlimb_t)load_limb(x + i) * m + carry;
        store_limb(r + i, (limb_t)p);
        carry = (limb_t)(p >> 64);
    }
    size_t rest = xl - i;
    if (rest != 0) {
        // The top word of x is partial: the product needs rest + 4 digits.
        dlimb_t p = (dlimb_t)limb_at(x + i, rest, 0) * m + carry;
        store_limb(r + i, (limb_t)p);
        store_digits(r + i + 4, (limb_t)(p >> 64), rest);
    } else {
        store_limb(r + i, carry);
    }
    return kl_digits_trim(r, xl + 4);
}

// Divides the n 32-bit words at t by chunk (CHUNK when it is not 0) in
// place; returns the remainder.
template <uint32_t CHUNK>
uint32_t div_words(uint32_t *t, size_t n, uint64_t chunk) {
    uint64_t rem = 0;
    for (size_t i = n; i-- > 0;) {
        uint64_t v = (rem << 32) | t[i];
        uint64_t qv = CHUNK != 0 ? v / CHUNK : v / chunk;
        rem = v - qv * (CHUNK != 0 ? CHUNK : chunk);
        t[i] = (uint32_t)qv;
    }
    return (uint32_t)rem;
}

// A quotient word from the top three words u2:u1:u0 of a shifted numerator
// window and the top two words v1:v2 of the shifted divisor (bit 63 of v1
// set, u2 <= v1): the top two words give the estimate, the third refines it.
// The result is never too small and at most one too large.
limb_t estimate_word(limb_t u2, limb_t u1, limb_t u0, limb_t v1, limb_t v2) {
    limb_t qd, rhat;
    bool refine = true;
    if (u2 >= v1) {
        qd = ~(limb_t)0;
        rhat = u1 + v1;
        refine = rhat >= u1;
    } else {
        qd = div_limb(u2, u1, v1, &rhat);
    }
    while (refine && (dlimb_t)qd * v2 > (((dlimb_t)rhat << 64) | u0)) {
        qd--;
        rhat += v1;
        refine = rhat >= v1;
    }
    return qd;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and release

void kl_bigint_need(kl_bigint_t *z, size_t n) {
    if (n < 2) n = 2;
    if (z->dig != nullptr && kl_bigint_alloc(z) >= n) return;
    if (n > (SIZE_MAX >> 3)) kl_throw_no_memory(SIZE_MAX);
    if (is_fixed(z)) {
        // Digits kept inside their owner (an int object's own room) move to
        // the heap when more are needed.
        kl_digit_t *d = static_cast<kl_digit_t *>(kl_mem_alloc(n * sizeof(kl_digit_t)));
        if (z->len != 0) memcpy(d, z->dig, z->len * sizeof(kl_digit_t));
        z->dig = d;
        z->word0 = (z->word0 & KL_BIGINT_NEG) | (n << 2);
        return;
    }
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
    // Characters are gathered into one word (value and the matching power of
    // the base) and folded in with a single pass: z = z * power + value.
    kl_bigint_need(z, len / 2 + 6);
    size_t n = 0, i = 0;
    limb_t acc = 0, power = 1;
    for (; i < len; i++) {
        unsigned c = (unsigned char)text[i], d;
        if (c == '_') continue;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
        else break;
        if (d >= base) break;
        if (power > (limb_t)UINT32_MAX) {
            n = mul_word(z->dig, z->dig, n, power, acc);
            acc = 0;
            power = 1;
        }
        acc = acc * base + d;
        power *= base;
    }
    if (power > 1) n = mul_word(z->dig, z->dig, n, power, acc);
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
// or b. Four digits at a time as one 64-bit word over the common length.
size_t kl_digits_add(kl_digit_t *r, const kl_digit_t *a, size_t alen, const kl_digit_t *b, size_t blen) {
    limb_t c = 0;
    size_t i = 0;
    for (; i + 4 <= blen; i += 4) {
        limb_t t;
        c = add_carry(c, load_limb(a + i), load_limb(b + i), &t);
        store_limb(r + i, t);
    }
    uint32_t carry = (uint32_t)c;
    for (; i < blen; i++) {
        carry += (uint32_t)a[i] + b[i];
        r[i] = (kl_digit_t)carry;
        carry >>= 16;
    }
    // The carry runs into the rest of a; once it stops the digits are copied
    // (or, in place, already there).
    for (; i < alen && carry != 0; i++) {
        carry += a[i];
        r[i] = (kl_digit_t)carry;
        carry >>= 16;
    }
    if (carry != 0) {
        r[i++] = (kl_digit_t)carry;
        return i;
    }
    if (r != a && i < alen) memcpy(r + i, a + i, (alen - i) * sizeof(kl_digit_t));
    return alen;
}

// r = a - b with a >= b; the result is trimmed.
size_t kl_digits_sub(kl_digit_t *r, const kl_digit_t *a, size_t alen, const kl_digit_t *b, size_t blen) {
    limb_t bw = 0;
    size_t i = 0;
    for (; i + 4 <= blen; i += 4) {
        limb_t t;
        bw = sub_borrow(bw, load_limb(a + i), load_limb(b + i), &t);
        store_limb(r + i, t);
    }
    int32_t borrow = -(int32_t)bw;
    for (; i < blen; i++) {
        int32_t t = (int32_t)a[i] - b[i] + borrow;
        r[i] = (kl_digit_t)t;
        borrow = t >> 16;   // 0 or -1
    }
    for (; i < alen && borrow != 0; i++) {
        int32_t t = (int32_t)a[i] + borrow;
        r[i] = (kl_digit_t)t;
        borrow = t >> 16;
    }
    if (r != a && i < alen) memcpy(r + i, a + i, (alen - i) * sizeof(kl_digit_t));
    return kl_digits_trim(r, alen);
}

// r = a >> n (bits); r may be a. Returns the trimmed length.
size_t kl_digits_shr(kl_digit_t *r, const kl_digit_t *a, size_t alen, size_t n) {
    size_t ds = n / 16;
    unsigned bs = (unsigned)(n % 16);
    if (ds >= alen) return 0;
    size_t rlen = alen - ds;
    size_t i = 0;
    // Four digits at a time while the digit above them exists; each word is
    // read before anything at or above its place is written, so r may be a.
    if (bs == 0) {
        memmove(r, a + ds, rlen * sizeof(kl_digit_t));
        i = rlen;
    } else {
        for (; i + 4 < rlen; i += 4) {
            limb_t lo = load_limb(a + i + ds);
            limb_t hi = a[i + ds + 4];
            store_limb(r + i, (lo >> bs) | (hi << (64 - bs)));
        }
    }
    for (; i < rlen; i++) {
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
    if (bs == 0) {
        memmove(dst + ds, src, xlen * sizeof(kl_digit_t));
        dst[xlen + ds] = 0;
    } else {
        // Digit k of the result is (src[k] << bs | src[k - 1] >> (16 - bs)),
        // placed at k + ds. From the top down: the top digit, then four at a
        // time while src[k - 1] exists, then the rest; every source digit is
        // read before its place can be written.
        dst[xlen + ds] = (kl_digit_t)(src[xlen - 1] >> (16 - bs));
        size_t k = xlen;
        while (k >= 5) {
            k -= 4;
            limb_t v = load_limb(src + k), below = src[k - 1];
            store_limb(dst + k + ds, (v << bs) | (below >> (16 - bs)));
        }
        while (k-- > 0) {
            uint32_t v = (uint32_t)src[k] << bs;
            if (k > 0) v |= (uint32_t)src[k - 1] >> (16 - bs);
            dst[k + ds] = (kl_digit_t)v;
        }
    }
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
    // The inner loop runs over the longer operand.
    if (x->len < y->len) {
        const kl_bigint_t *t = x;
        x = y;
        y = t;
    }
    size_t xl = x->len, yl = y->len;
    if (yl <= 4) {
        // A multiplier of one word: a single pass, which may run in place
        // since each word of x is read before its place is written.
        limb_t m = limb_at(y->dig, yl, 0);
        bool in_place = z == x;
        if (m == 1) {
            // A sign flip or a copy (x * -1 is the common form of a sign
            // change): no multiplication pass.
            if (!in_place) {
                kl_bigint_need(z, xl);
                memcpy(z->dig, x->dig, xl * sizeof(kl_digit_t));
                z->len = xl;
            }
            set_neg(z, neg);
            return;
        }
        // The pass writes up to xl + 4 digits: a fixed array too short for
        // that gets the product copied in.
        if (z == y || (is_fixed(z) && kl_bigint_alloc(z) < xl + 4)) {
            kl_bigint_t tmp;
            kl_bigint_init_zero(&tmp);
            kl_bigint_need(&tmp, xl + 4);
            tmp.len = mul_word(tmp.dig, x->dig, xl, m);
            set_neg(&tmp, neg);
            take(z, &tmp);
            return;
        }
        kl_bigint_need(z, xl + 4);
        z->len = mul_word(z->dig, in_place ? z->dig : x->dig, xl, m);
        set_neg(z, neg);
        return;
    }
    // A destination that is also an operand collects the product apart.
    kl_bigint_t tmp;
    kl_bigint_init_zero(&tmp);
    size_t xn = limbs_of(xl), yn = limbs_of(yl);
    bool apart = z == x || z == y || (is_fixed(z) && kl_bigint_alloc(z) < 4 * (xn + yn));
    kl_bigint_t *r = apart ? &tmp : z;
    kl_bigint_need(r, 4 * (xn + yn));
    kl_digit_t *rd = r->dig;
    const kl_digit_t *xd = x->dig, *yd = y->dig;
    // Schoolbook over 64-bit words: the first row is stored directly, the
    // others are added in; x's top word may be partial.
    size_t full = xl / 4;
    limb_t xtop = limb_at(xd, xl, xn - 1);
    for (size_t j = 0; j < yn; j++) {
        limb_t m = limb_at(yd, yl, j);
        kl_digit_t *row = rd + 4 * j;
        limb_t carry = 0;
        size_t i = 0;
        if (j == 0) {
            for (; i < full; i++) {
                dlimb_t p = (dlimb_t)load_limb(xd + 4 * i) * m + carry;
                store_limb(row + 4 * i, (limb_t)p);
                carry = (limb_t)(p >> 64);
            }
            if (i < xn) {
                dlimb_t p = (dlimb_t)xtop * m + carry;
                store_limb(row + 4 * i, (limb_t)p);
                carry = (limb_t)(p >> 64);
            }
        } else if (m != 0) {
            for (; i < full; i++) {
                dlimb_t p = (dlimb_t)load_limb(xd + 4 * i) * m + load_limb(row + 4 * i) + carry;
                store_limb(row + 4 * i, (limb_t)p);
                carry = (limb_t)(p >> 64);
            }
            if (i < xn) {
                dlimb_t p = (dlimb_t)xtop * m + load_limb(row + 4 * i) + carry;
                store_limb(row + 4 * i, (limb_t)p);
                carry = (limb_t)(p >> 64);
            }
        }
        store_limb(row + 4 * xn, carry);
    }
    // The product has at most xl + yl digits; the words above are zero.
    r->len = kl_digits_trim(rd, xl + yl);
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

// Division when numerator and divisor have the same number of words, so
// that the quotient is one word: no shifted copy of the numerator is made.
// The estimate comes from the shifted top words; the remainder x - qd * y is
// then formed in one pass (stored only when wanted), and formed again with
// qd - 1 when the estimate was one too large.
static void one_word_quotient(kl_bigint_t *qt, bool want_q, kl_bigint_t *rt, bool want_r, const kl_bigint_t *x,
                              const kl_bigint_t *y, bool *rem_nonzero) {
    const kl_digit_t *X = x->dig, *Y = y->dig;
    size_t m = x->len, n = y->len, nw = limbs_of(n);
    limb_t xtop = limb_at(X, m, nw - 1), ytop = limb_at(Y, n, nw - 1);
    size_t xfull = m / 4, yfull = n / 4;
    unsigned s = (unsigned)__builtin_clzll(ytop);
    auto xword = [&](size_t i) { return i < xfull ? load_limb(X + 4 * i) : xtop; };
    auto yword = [&](size_t i) { return i < yfull ? load_limb(Y + 4 * i) : ytop; };
    // Top words shifted left by s: u2:u1:u0 of x and v1:v2 of y.
    limb_t x1 = xtop, x2 = xword(nw - 2), x3 = nw >= 3 ? xword(nw - 3) : 0;
    limb_t y2 = yword(nw - 2), y3 = nw >= 3 ? yword(nw - 3) : 0;
    limb_t u2 = 0, u1 = x1, u0 = x2, v1 = ytop, v2 = y2;
    if (s != 0) {
        u2 = x1 >> (64 - s);
        u1 = (x1 << s) | (x2 >> (64 - s));
        u0 = (x2 << s) | (x3 >> (64 - s));
        v1 = (ytop << s) | (y2 >> (64 - s));
        v2 = (y2 << s) | (y3 >> (64 - s));
    }
    limb_t qd = estimate_word(u2, u1, u0, v1, v2);
    kl_digit_t *R = nullptr;
    if (want_r) {
        kl_bigint_need(rt, 4 * nw + 2);
        R = rt->dig;
    }
    for (;;) {
        limb_t carry = 0, bw = 0, nz = 0;
        for (size_t i = 0; i < nw; i++) {
            dlimb_t p = (dlimb_t)qd * yword(i) + carry;
            carry = (limb_t)(p >> 64);
            limb_t t;
            bw = sub_borrow(bw, xword(i), (limb_t)p, &t);
            nz |= t;
            if (R != nullptr) store_limb(R + 4 * i, t);
        }
        // x has no word above nw - 1: anything left over makes it negative.
        if (carry == 0 && bw == 0) {
            *rem_nonzero = nz != 0;
            break;
        }
        qd--;
    }
    if (want_r) rt->len = kl_digits_trim(R, 4 * nw);
    if (want_q) {
        kl_bigint_need(qt, 6);
        store_limb(qt->dig, qd);
        qt->len = kl_digits_trim(qt->dig, 4);
    }
}

void kl_bigint_divmod_digits(kl_bigint_t *q, kl_bigint_t *r, const kl_bigint_t *x, const kl_bigint_t *y) {
    bool xn = kl_bigint_is_neg(x), yn = kl_bigint_is_neg(y);
    size_t m = x->len, n = y->len;
    // The results are formed in place when their destinations are not
    // operands (nor one another), else apart and taken over at the end.
    kl_bigint_t qtmp, rtmp;
    kl_bigint_init_zero(&qtmp);
    kl_bigint_init_zero(&rtmp);
    bool q_apart = q == nullptr || q == x || q == y || q == r;
    bool r_apart = r == nullptr || r == x || r == y;
    kl_bigint_t &qt = q_apart ? qtmp : *q, &rt = r_apart ? rtmp : *r;
    qt.len = 0;
    rt.len = 0;
    int c = kl_digits_compare(x->dig, m, y->dig, n);
    bool rem_nonzero;
    if (c == 0) {
        if (q != nullptr) {
            kl_bigint_need(&qt, 2);
            qt.dig[0] = 1;
            qt.len = 1;
        }
        rem_nonzero = false;
    } else if (c < 0) {
        if (r != nullptr) {
            kl_bigint_need(&rt, m + 1);
            if (m != 0) memcpy(rt.dig, x->dig, m * sizeof(kl_digit_t));
            rt.len = m;
        }
        rem_nonzero = m != 0;
    } else {
        // Long division over 64-bit words. The numerator is copied, shifted
        // left so that the divisor's top word has bit 63 set, with one more
        // word on top; the divisor is not modified: its shifted words are
        // produced on the fly.
        const kl_digit_t *X = x->dig, *Y = y->dig;
        size_t mw = limbs_of(m), nw = limbs_of(n);
        limb_t ytop = limb_at(Y, n, nw - 1);
        unsigned s = (unsigned)__builtin_clzll(ytop);
        if (mw == nw && nw >= 2) {
            one_word_quotient(&qt, q != nullptr, &rt, r != nullptr, x, y, &rem_nonzero);
            goto floor;
        }
        if (nw == 1) {
            // A one-word divisor: short division straight from x's words.
            // The running remainder stays below the divisor, so the word
            // division needs no normalised divisor and x is not copied.
            limb_t rem = 0;
            kl_digit_t *Q = nullptr;
            if (q != nullptr) {
                kl_bigint_need(&qt, 4 * mw + 2);
                Q = qt.dig;
            }
            auto step = [&](size_t i, limb_t v) {
                limb_t qd = div_limb(rem, v, ytop, &rem);
                if (Q != nullptr) store_limb(Q + 4 * i, qd);
            };
            // A partial top word first, then whole words read directly.
            size_t i = mw;
            if (m % 4 != 0) {
                i--;
                step(i, limb_at(X, m, i));
            }
            while (i-- > 0) step(i, load_limb(X + 4 * i));
            if (Q != nullptr) qt.len = kl_digits_trim(Q, 4 * mw);
            rem_nonzero = rem != 0;
            if (r != nullptr) {
                kl_bigint_need(&rt, 6);
                store_limb(rt.dig, rem);
                rt.len = kl_digits_trim(rt.dig, 4);
            }
            goto floor;
        }
        limb_t local[96];
        limb_t *U = mw + 1 <= 96 ? local : static_cast<limb_t *>(kl_mem_alloc((mw + 1) * sizeof(limb_t)));
        limb_t prev = 0;
        for (size_t i = 0; i < mw; i++) {
            limb_t v = limb_at(X, m, i);
            U[i] = s != 0 ? (v << s) | (prev >> (64 - s)) : v;
            prev = v;
        }
        U[mw] = s != 0 ? prev >> (64 - s) : 0;
        size_t qw = mw - nw + 1;
        kl_digit_t *Q = nullptr;
        if (q != nullptr) {
            // Room for the quotient words and the carry of the floor correction.
            kl_bigint_need(&qt, 4 * qw + 2);
            Q = qt.dig;
        }
        {
            // Whole divisor words read directly; a partial top word is ytop.
            size_t yfull = n / 4;
            auto yword = [&](size_t i) -> limb_t {
                limb_t raw = i < yfull ? load_limb(Y + 4 * i) : ytop;
                if (s == 0) return raw;
                limb_t low = i == 0 ? 0 : load_limb(Y + 4 * (i - 1));
                return (raw << s) | (low >> (64 - s));
            };
            limb_t v1 = yword(nw - 1), v2 = yword(nw - 2);
            for (size_t j = qw; j-- > 0;) {
                limb_t *W = U + j;
                limb_t qd = estimate_word(W[nw], W[nw - 1], W[nw - 2], v1, v2);
                // Subtract qd times the divisor from the window W[0 .. nw].
                limb_t carry = 0, bw = 0, yprev = 0;
                for (size_t i = 0; i < nw; i++) {
                    limb_t raw = i < yfull ? load_limb(Y + 4 * i) : ytop;
                    limb_t v = s != 0 ? (raw << s) | (yprev >> (64 - s)) : raw;
                    yprev = raw;
                    dlimb_t p = (dlimb_t)qd * v + carry;
                    carry = (limb_t)(p >> 64);
                    dlimb_t t = (dlimb_t)W[i] - (limb_t)p - bw;
                    W[i] = (limb_t)t;
                    bw = (limb_t)(t >> 64) & 1;
                }
                dlimb_t t = (dlimb_t)W[nw] - carry - bw;
                W[nw] = (limb_t)t;
                if ((limb_t)(t >> 64) & 1) {
                    // One too large: add the divisor back.
                    qd--;
                    limb_t c2 = 0;
                    yprev = 0;
                    for (size_t i = 0; i < nw; i++) {
                        limb_t raw = i < yfull ? load_limb(Y + 4 * i) : ytop;
                        limb_t v = s != 0 ? (raw << s) | (yprev >> (64 - s)) : raw;
                        yprev = raw;
                        dlimb_t a = (dlimb_t)W[i] + v + c2;
                        W[i] = (limb_t)a;
                        c2 = (limb_t)(a >> 64);
                    }
                    W[nw] += c2;
                }
                if (Q != nullptr) store_limb(Q + 4 * j, qd);
            }
        }
        // The shifted remainder is U[0 .. nw - 1].
        rem_nonzero = false;
        for (size_t i = 0; i < nw && !rem_nonzero; i++) rem_nonzero = U[i] != 0;
        if (r != nullptr) {
            kl_bigint_need(&rt, 4 * nw + 2);
            for (size_t i = 0; i < nw; i++) {
                limb_t v = U[i] >> s;
                if (s != 0 && i + 1 < nw) v |= U[i + 1] << (64 - s);
                store_limb(rt.dig + 4 * i, v);
            }
            rt.len = kl_digits_trim(rt.dig, 4 * nw);
        }
        if (q != nullptr) qt.len = kl_digits_trim(qt.dig, 4 * qw);
        if (U != local) kl_mem_release(U);
    }
floor:
    // Floor semantics: the remainder has x's sign; with different signs the
    // quotient is negative and rounds down when there is a remainder.
    set_neg(&rt, xn);
    set_neg(&qt, xn != yn);
    if (xn != yn && rem_nonzero) {
        if (q != nullptr) {
            mag_step(&qt, 1);
            set_neg(&qt, true);
        }
        if (r != nullptr) kl_bigint_add(&rt, &rt, y);
    }
    if (q != nullptr && q_apart) take(q, &qtmp);
    if (r != nullptr && r_apart) take(r, &rtmp);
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
        // The 64 bits from bit `low` up, gathered from the five digits that
        // hold them; every bit below makes the sticky bit.
        size_t low = bits - 64;
        size_t w = low / 16;
        unsigned b = (unsigned)(low % 16);
        dlimb_t acc = 0;
        for (size_t k = 0; k < 5 && w + k < x->len; k++) acc |= (dlimb_t)x->dig[w + k] << (16 * k);
        uint64_t top = (uint64_t)(acc >> b);
        bool sticky = (x->dig[w] & ((1u << b) - 1)) != 0;
        for (size_t i = 0; i < w && !sticky; i++) sticky = x->dig[i] != 0;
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
    // The largest power of the base below 2^32, and how many digits it holds,
    // so that each pass over the number yields several output digits. The
    // number is taken as 32-bit words (pairs of digits).
    uint64_t chunk = base;
    unsigned per = 1;
    while (chunk * base <= 0xFFFFFFFFu) {
        chunk *= base;
        per++;
    }
    size_t n = (x->len + 1) / 2;
    uint32_t local[64];
    uint32_t *t = n <= 64 ? local : static_cast<uint32_t *>(kl_mem_alloc(n * sizeof(uint32_t)));
    for (size_t i = 0; i < n; i++) {
        uint32_t hi = 2 * i + 1 < x->len ? x->dig[2 * i + 1] : 0;
        t[i] = x->dig[2 * i] | (hi << 16);
    }
    char *s = out;
    unsigned since_group = 0;
    for (;;) {
        // Base 10 divides by a constant, which the compiler turns into a
        // multiplication.
        uint32_t rem = base == 10 ? div_words<1000000000u>(t, n, chunk) : div_words<0>(t, n, chunk);
        while (n > 0 && t[n - 1] == 0) n--;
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
    if (t != local) kl_mem_release(t);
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
