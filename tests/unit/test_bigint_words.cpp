// Digit arrays worked four digits at a time: carries and borrows across word
// boundaries with the result over an operand, and destinations whose digit
// array is caller storage.
#include <gtest/gtest.h>
#include "tests/unit/testutil.h"
#include <cstring>
#include "core/bigint.h"

namespace {

// Reference sum and difference, one digit at a time.
size_t ref_add(kl_digit_t *r, const kl_digit_t *a, size_t alen, const kl_digit_t *b, size_t blen) {
    uint32_t c = 0;
    for (size_t i = 0; i < alen; i++) {
        c += (uint32_t)a[i] + (i < blen ? b[i] : 0);
        r[i] = (kl_digit_t)c;
        c >>= 16;
    }
    if (c) r[alen++] = (kl_digit_t)c;
    return alen;
}

size_t ref_sub(kl_digit_t *r, const kl_digit_t *a, size_t alen, const kl_digit_t *b, size_t blen) {
    int32_t br = 0;
    for (size_t i = 0; i < alen; i++) {
        int32_t t = (int32_t)a[i] - (i < blen ? b[i] : 0) + br;
        r[i] = (kl_digit_t)t;
        br = t >> 16;
    }
    while (alen > 0 && r[alen - 1] == 0) alen--;
    return alen;
}

void fill(kl_digit_t *d, size_t n, int pattern, size_t salt) {
    for (size_t i = 0; i < n; i++) {
        switch (pattern) {
            case 0: d[i] = 0xFFFF; break;                                  // carries run the whole way
            case 1: d[i] = i == 0 ? 1 : 0; break;                          // borrows run the whole way
            default: d[i] = (kl_digit_t)((i + 1) * 40503u * (salt + 7)); break;
        }
    }
    if (n) d[n - 1] |= 1;   // a trimmed top digit
}

}  // namespace

TEST(bigint_words, AddSubAcrossWordBoundariesAndInPlace) {
    // Lengths on both sides of multiples of four digits, each operand
    // pattern, and the result written apart, over a, and over b.
    for (size_t alen = 1; alen <= 13; alen++) {
        for (size_t blen = 1; blen <= alen; blen++) {
            for (int pa = 0; pa < 3; pa++) {
                for (int pb = 0; pb < 3; pb++) {
                    kl_digit_t a[16], b[16], want[16], got[16];
                    fill(a, alen, pa, alen);
                    fill(b, blen, pb, blen + 3);
                    if (blen == alen && kl_digits_compare(a, alen, b, blen) < 0) continue;
                    for (int dest = 0; dest < 3; dest++) {
                        for (int op = 0; op < 2; op++) {
                            kl_digit_t ac[16], bc[16];
                            memcpy(ac, a, sizeof a);
                            memcpy(bc, b, sizeof b);
                            kl_digit_t *r = dest == 0 ? got : dest == 1 ? ac : bc;
                            size_t wl = op == 0 ? ref_add(want, a, alen, b, blen) : ref_sub(want, a, alen, b, blen);
                            size_t gl = op == 0 ? kl_digits_add(r, ac, alen, bc, blen) : kl_digits_sub(r, ac, alen, bc, blen);
                            ASSERT_EQ(gl, wl) << alen << " " << blen << " " << pa << pb << dest << op;
                            ASSERT_EQ(memcmp(r, want, wl * sizeof(kl_digit_t)), 0) << alen << " " << blen << " " << pa << pb << dest << op;
                        }
                    }
                }
            }
        }
    }
}

TEST(bigint_words, ProductIntoCallerStorage) {
    // A fixed four-digit destination receives products that fill it exactly
    // from operands of one word and of several digits.
    struct { kl_int_t x, y; uint64_t want; } cases[] = {
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE00000001ull},
        {0xFFFFFFFFFFFFll, 0xFFFF, 0xFFFEFFFFFFFF0001ull},
        {-0x123456789ll, 0x1000, 0x123456789000ull},
        {3, 5, 15},
    };
    for (const auto &c : cases) {
        kl_digit_t zd[4], xd[4], yd[4];
        kl_bigint_t z, x, y;
        kl_bigint_init_fixed(&z, zd, 4, 0);
        kl_bigint_init_fixed(&x, xd, 4, c.x);
        kl_bigint_init_fixed(&y, yd, 4, c.y);
        auto magnitude = [](const kl_bigint_t *v) {
            uint64_t m = 0;
            for (size_t i = v->len; i-- > 0;) m = (m << 16) | v->dig[i];
            return m;
        };
        kl_bigint_mul(&z, &x, &y);
        ASSERT_EQ(z.dig, zd);
        EXPECT_EQ(magnitude(&z), c.want);
        EXPECT_EQ(kl_bigint_is_neg(&z), c.x < 0);
        kl_bigint_mul(&x, &x, &y);   // in place over caller storage
        ASSERT_EQ(x.dig, xd);
        EXPECT_EQ(magnitude(&x), c.want);
    }
}
