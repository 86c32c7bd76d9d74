// Big integers against 128-bit machine arithmetic, the edge cases of the
// digit algorithms, and the int and bool types as the runtime reaches them.
#include <gtest/gtest.h>
#include "tests/unit/testutil.h"
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include "core/bigint.h"
#include "core/exc.h"
#include "core/number.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"

namespace {

// This is the reference arithmetic. The tests draw operands narrow enough for exact results to
// fit: a product of two 62-bit values needs at most 124 bits.
typedef __int128 i128;
typedef unsigned __int128 u128;

// A big integer holding v.
void set128(kl_bigint_t *z, i128 v) {
    uint8_t bytes[16];
    // The magnitude is taken in unsigned arithmetic, where negating even the lowest i128 is
    // defined.
    u128 m = v < 0 ? -(u128)v : (u128)v;
    for (int i = 0; i < 16; i++) bytes[i] = (uint8_t)(m >> (8 * i));
    // The bytes hold the magnitude, lowest byte first, so the sign has to be applied afterwards.
    kl_bigint_set_bytes(z, false, 16, bytes);
    if (v < 0) kl_bigint_neg(z, z);
}

// Its value back through the two's-complement bytes.
i128 get128(const kl_bigint_t *z) {
    uint8_t bytes[16];
    kl_bigint_to_bytes(z, false, 16, bytes);
    // Bytes are joined from the top down, and the final cast turns the two's-complement pattern
    // back into a signed value. Only the low 128 bits survive, so a result wider than that could
    // not be checked this way.
    u128 m = 0;
    for (int i = 15; i >= 0; i--) m = (m << 8) | bytes[i];
    return (i128)m;
}

std::string text128(i128 v, unsigned base) {
    // The loop below would yield an empty string for zero.
    if (v == 0) return "0";
    u128 m = v < 0 ? -(u128)v : (u128)v;
    std::string s;
    while (m) {
        unsigned d = (unsigned)(m % base);
        // Digits come out lowest first, so each one goes in at the front. Letters from a cover the
        // digits 10 to 35.
        s.insert(s.begin(), (char)(d < 10 ? '0' + d : 'a' + d - 10));
        m /= base;
    }
    return v < 0 ? "-" + s : s;
}

// Values with digits that stress carries and quotient estimates: zeros,
// ones, all-ones and top-bit digits mixed with random ones.
struct rng_t {
    // The state must not start at 0, because the shifts and xors would then give 0 for ever. Fixed
    // seeds make a failure repeatable.
    uint64_t s;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    i128 value(int max_bits) {
        // The width itself is random, from 1 to max_bits, so short and long operands meet in one
        // run. Callers stay at or below 127, which keeps the magnitude inside i128.
        int bits = 1 + (int)(next() % (uint64_t)max_bits);
        u128 m = 0;
        for (int i = 0; i < bits; i += 16) {
            static const uint16_t special[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF};
            uint64_t r = next();
            // About one 16-bit group in four comes from the special list.
            uint16_t d = (r & 3) == 0 ? special[(r >> 2) % 5] : (uint16_t)(r >> 8);
            m = (m << 16) | d;
        }
        // Groups are added 16 bits at a time, so a width of 20 produces 32 bits and the surplus is
        // masked off. The test avoids a shift by 128, which is undefined.
        if (bits < 128) m &= ((u128)1 << bits) - 1;
        i128 v = (i128)m;
        return (next() & 1) ? -v : v;
    }
};

// The destructor releases the digits also when a failing ASSERT leaves the test early, so these
// values need no clean-up by hand.
struct big_t {
    kl_bigint_t z;
    big_t() { kl_bigint_init_zero(&z); }
    explicit big_t(i128 v) {
        // The number must be a valid zero before set128 writes into it.
        kl_bigint_init_zero(&z);
        set128(&z, v);
    }
    ~big_t() { kl_bigint_release(&z); }
};

void floor_divmod(i128 a, i128 b, i128 *q, i128 *r) {
    *q = a / b;
    *r = a % b;
    // C++ division truncates toward zero, while the runtime floors. When the remainder is non-zero
    // and its sign differs from the divisor's, the quotient goes down by one and the remainder
    // gains b. For -7 and 2, the pair -3 and -1 becomes -4 and 1. The divisor must not be 0.
    if (*r != 0 && ((*r < 0) != (b < 0))) {
        (*q)--;
        *r += b;
    }
}

kl_value_t run_op(int op, kl_value_t a, kl_value_t b) { return kl_apply_binary(op, a, b); }
kl_value_t big(kl_int_t base, int exp) {
    // The power goes through the runtime's own operator, so the tests get their large values in
    // whatever form the runtime itself produces.
    return kl_apply_binary(KL_BIN_POW, kl_small(base), kl_small(exp));
}
std::string repr(kl_value_t v) { return print_of(v, KL_PRINT_REPR); }

}  // namespace

// ---------------------------------------------------------------------------
// The big-integer operations against 128-bit arithmetic

TEST(int_bigint, ArithmeticMatchesMachineIntegers) {
    rng_t rng{0x9E3779B97F4A7C15ull};
    for (int iter = 0; iter < 20000; iter++) {
        // a and b are short enough to be multiplied exactly, while c is long enough to need
        // several digits in the bitwise, shift and division checks.
        i128 a = rng.value(62), b = rng.value(62), c = rng.value(126);
        big_t A(a), B(b), C(c), R, Q;
        kl_bigint_add(&R.z, &A.z, &B.z);
        ASSERT_EQ(get128(&R.z), a + b);
        kl_bigint_sub(&R.z, &A.z, &B.z);
        ASSERT_EQ(get128(&R.z), a - b);
        kl_bigint_mul(&R.z, &A.z, &B.z);
        ASSERT_EQ(get128(&R.z), a * b);
        kl_bigint_and(&R.z, &C.z, &B.z);
        ASSERT_EQ(get128(&R.z), c & b);
        kl_bigint_or(&R.z, &C.z, &B.z);
        ASSERT_EQ(get128(&R.z), c | b);
        kl_bigint_xor(&R.z, &C.z, &A.z);
        ASSERT_EQ(get128(&R.z), c ^ a);
        kl_bigint_not(&R.z, &C.z);
        ASSERT_EQ(get128(&R.z), ~c);
        // The expected value is -1, 0 or 1, since c > a converts to 1 or 0.
        ASSERT_EQ(kl_bigint_compare(&C.z, &A.z), c < a ? -1 : c > a);
        // Counts up to 69 can pass the whole length of a short c, where a negative value must
        // settle at -1 and not at 0.
        unsigned n = (unsigned)(rng.next() % 70);
        kl_bigint_shr(&R.z, &C.z, n);
        ASSERT_EQ(get128(&R.z), c >> n) << text128(c, 10) << " >> " << n;
        kl_bigint_shl(&R.z, &A.z, n % 60);
        // The expectation multiplies by a power of two so that a negative a is not shifted left.
        // At most 62 + 59 = 121 bits are needed.
        ASSERT_EQ(get128(&R.z), a * ((i128)1 << (n % 60)));
        if (b != 0) {
            i128 q, r;
            // Divisors of every length against 126-bit numerators.
            i128 d = (rng.next() & 1) ? b : rng.value(126);
            // A freshly drawn divisor can be 0 even though b is not.
            if (d == 0) d = 1;
            big_t D(d);
            floor_divmod(c, d, &q, &r);
            kl_bigint_divmod_digits(&Q.z, &R.z, &C.z, &D.z);
            ASSERT_EQ(get128(&Q.z), q) << text128(c, 10) << " // " << text128(d, 10);
            ASSERT_EQ(get128(&R.z), r) << text128(c, 10) << " % " << text128(d, 10);
        }
        // Results are trimmed and zero is never negative.
        ASSERT_TRUE(R.z.len == 0 || R.z.dig[R.z.len - 1] != 0);
        ASSERT_TRUE(R.z.len != 0 || !kl_bigint_is_neg(&R.z));
    }
}

TEST(int_bigint, DestinationMayBeAnOperand) {
    rng_t rng{12345};
    for (int iter = 0; iter < 2000; iter++) {
        i128 a = rng.value(60), b = rng.value(60);
        if (b == 0) b = 3;
        big_t A(a), B(b);
        // The destination is both factors at once, so the product must not overwrite digits that
        // are still to be read.
        kl_bigint_mul(&A.z, &A.z, &A.z);
        ASSERT_EQ(get128(&A.z), a * a);
        kl_bigint_add(&B.z, &A.z, &B.z);
        ASSERT_EQ(get128(&B.z), a * a + b);
        // The sum is the next divisor and can be 0, for example with a = 2 and b = -4.
        if (a * a + b == 0) continue;
        // The quotient replaces the numerator and the remainder replaces the divisor, so both
        // inputs are overwritten by the one call.
        kl_bigint_divmod_digits(&A.z, &B.z, &A.z, &B.z);
        i128 q, r;
        floor_divmod(a * a, a * a + b, &q, &r);
        ASSERT_EQ(get128(&A.z), q);
        ASSERT_EQ(get128(&B.z), r);
    }
}

// A destination with fixed digits too few for the result (an int object's
// own room is one) gets heap digits, whichever operation writes it.
TEST(int_bigint, FixedDestinationGrowsIntoTheHeap) {
    rng_t rng{777};
    for (int iter = 0; iter < 4000; iter++) {
        i128 c = rng.value(126), a = rng.value(62), b = rng.value(62);
        if (b == 0) b = 5;
        big_t A(a), B(b), C(c);
        // The room starts with recognisable junk, so a digit that the operation fails to write
        // would show up in the result.
        kl_digit_t room[4] = {0x1111, 0x2222, 0x3333, 0x4444};
        kl_bigint_t z;
        // The destination starts with a value from 0 to 4095, and nothing of it may leak into the
        // result.
        kl_bigint_init_fixed(&z, room, 4, (kl_int_t)(iter & 0xFFF));
        i128 want, q, r;
        floor_divmod(c, b, &q, &r);
        switch (iter % 4) {
            case 0: kl_bigint_add(&z, &C.z, &B.z); want = c + b; break;
            case 1: kl_bigint_mul(&z, &A.z, &B.z); want = a * b; break;
            // A null remainder asks for the quotient alone.
            case 2: kl_bigint_divmod_digits(&z, nullptr, &C.z, &B.z); want = q; break;
            default: kl_bigint_sub(&z, &B.z, &C.z); want = b - c; break;
        }
        ASSERT_EQ(get128(&z), want) << iter;
        ASSERT_TRUE(z.len == 0 || z.dig[z.len - 1] != 0);
        // This number is not wrapped in a big_t, so any heap digits it was given are released
        // here.
        kl_bigint_release(&z);
    }
}

TEST(int_bigint, TextInAndOut) {
    rng_t rng{777};
    char out[200];
    for (int iter = 0; iter < 3000; iter++) {
        i128 v = rng.value(127);
        // This covers each base from 2 to 36.
        unsigned base = 2 + (unsigned)(rng.next() % 35);
        big_t V(v), P;
        kl_bigint_to_text(&V.z, base, nullptr, 'a', 0, out);
        std::string t = text128(v, base);
        ASSERT_EQ(std::string(out), t);
        // The parser takes the sign as a separate argument, so the minus is skipped.
        const char *digits = t.c_str() + (v < 0);
        size_t used = kl_bigint_set_text(&P.z, digits, strlen(digits), v < 0, base);
        ASSERT_EQ(used, strlen(digits));
        ASSERT_EQ(get128(&P.z), v);
    }
    big_t X;
    // The return value counts the characters used: seven digits and two underscores, stopping
    // before the x.
    EXPECT_EQ(kl_bigint_set_text(&X.z, "1_000_000x", 10, false, 10), 9u);
    EXPECT_EQ(get128(&X.z), 1000000);
    EXPECT_EQ(kl_bigint_set_text(&X.z, "129", 3, false, 2), 1u);   // '2' is not a binary digit
    // The value 10 to the 20th does not fit a 64-bit literal, so it is multiplied up in 128 bits.
    big_t E((i128)10000000000 * 10000000000);
    kl_bigint_to_text(&E.z, 10, nullptr, 'a', ',', out);
    EXPECT_STREQ(out, "100,000,000,000,000,000,000");
    big_t N(-255);
    // The sign comes before the prefix, and the 'A' argument selects capital letters for the
    // digits.
    kl_bigint_to_text(&N.z, 16, "0x", 'A', 0, out);
    EXPECT_STREQ(out, "-0xFF");
    big_t Z;
    // Zero still prints one digit, and the returned length of 3 leaves out the terminator.
    EXPECT_EQ(kl_bigint_to_text(&Z.z, 16, "0x", 'a', ',', out), 3u);
    EXPECT_STREQ(out, "0x0");
}

TEST(int_bigint, EdgeCases) {
    struct divcase { i128 x, y, q, r; } divs[] = {{-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1}, {6, 3, 2, 0},
                                                 {-6, 3, -2, 0}, {3, 7, 0, 3}, {-3, 7, -1, 4}, {7, 7, 1, 0},
                                                 {-7, 7, -1, 0}};
    for (const divcase &c : divs) {
        big_t X(c.x), Y(c.y), Q, R;
        kl_bigint_divmod_digits(&Q.z, &R.z, &X.z, &Y.z);
        EXPECT_EQ(get128(&Q.z), c.q);
        EXPECT_EQ(get128(&R.z), c.r);
    }
    big_t M1(-1), R;
    // The count exceeds the number's whole length. Right shifts round down, so -1 stays -1.
    kl_bigint_shr(&R.z, &M1.z, 100);
    EXPECT_EQ(get128(&R.z), -1);
    big_t P70((i128)1 << 70);
    // A negative number acts as if its sign bit went on for ever, so -1 is all ones and leaves the
    // other operand unchanged.
    kl_bigint_and(&R.z, &M1.z, &P70.z);
    EXPECT_EQ(get128(&R.z), (i128)1 << 70);
    big_t N70(-((i128)1 << 70)), One(1);
    kl_bigint_or(&R.z, &N70.z, &One.z);
    EXPECT_EQ(get128(&R.z), -((i128)1 << 70) + 1);
    // Xor with all ones is the complement, and ~x equals -x - 1.
    kl_bigint_xor(&R.z, &M1.z, &P70.z);
    EXPECT_EQ(get128(&R.z), -((i128)1 << 70) - 1);

    // Powers: 0 ** 0 is 1, a modulus of magnitude 1 gives 0, a negative
    // exponent gives 0 at this level.
    big_t Zero, Five(5), Seven(7), Two(2), Neg(-1), M(-7);
    kl_bigint_pow(&R.z, &Zero.z, &Zero.z);
    EXPECT_EQ(get128(&R.z), 1);
    kl_bigint_pow(&R.z, &Two.z, &Seven.z);
    EXPECT_EQ(get128(&R.z), 128);
    kl_bigint_pow(&R.z, &M.z, &Seven.z);
    EXPECT_EQ(get128(&R.z), -823543);
    kl_bigint_pow_mod(&R.z, &Five.z, &Zero.z, &Seven.z);
    EXPECT_EQ(get128(&R.z), 1);
    kl_bigint_pow_mod(&R.z, &Five.z, &Zero.z, &One.z);
    EXPECT_EQ(get128(&R.z), 0);
    kl_bigint_pow_mod(&R.z, &Five.z, &Neg.z, &Seven.z);
    EXPECT_EQ(get128(&R.z), 0);
    kl_bigint_pow_mod(&R.z, &Five.z, &Two.z, &M.z);    // 25 mod -7 = -3
    EXPECT_EQ(get128(&R.z), -3);

    uint8_t b[3];
    // Bytes beyond the number's own digits are filled with its sign, so -1 gives 0xFF throughout.
    kl_bigint_to_bytes(&M1.z, true, 3, b);
    EXPECT_TRUE(b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF);
    big_t V(65537);
    // 65537 is 0x10001. With room for one byte only the lowest is kept, and no error is reported.
    kl_bigint_to_bytes(&V.z, true, 1, b);
    EXPECT_EQ(b[0], 0x01);

    kl_int_t w;
    big_t Top((i128)1 << 63), Max(((i128)1 << 63) - 1), Min(-((i128)1 << 63));
    EXPECT_FALSE(kl_bigint_to_word_checked(&Top.z, &w));
    // The checked conversion goes by magnitude. It refuses -2**63 although an int64 could hold it,
    // so the accepted range is symmetric around 0.
    EXPECT_FALSE(kl_bigint_to_word_checked(&Min.z, &w));
    ASSERT_TRUE(kl_bigint_to_word_checked(&Max.z, &w));
    EXPECT_EQ(w, INT64_MAX);

    // Doubles: truncation toward zero both ways.
    double ds[] = {0.5, -0.99, 1.0, -3.75, 1e18, -1e30, 9007199254740993.0, 1.5e300};
    for (double d : ds) {
        big_t D;
        kl_bigint_set_double(&D.z, d);
        // For -0.99 std::trunc gives -0.0, which compares equal to the plain zero that comes back.
        EXPECT_EQ(kl_bigint_to_double(&D.z), std::trunc(d));
    }
    // To double rounds once, to nearest even: digit-by-digit accumulation
    // would round twice on the first case.
    struct { i128 v; double d; } rounds[] = {
        {((i128)1 << 80) + ((i128)1 << 27) + 1, std::ldexp(1.0, 80) + std::ldexp(1.0, 28)},
        {((i128)1 << 80) + ((i128)1 << 27), std::ldexp(1.0, 80)},
        {-(((i128)1 << 64) - 1), -std::ldexp(1.0, 64)},
        {((i128)1 << 53) + 3, std::ldexp(1.0, 53) + 4},
        {((i128)1 << 126) + ((i128)3 << 73), std::ldexp(1.0, 126) + std::ldexp(1.0, 75)},
    };
    // Doubles near 2**80 are 2**28 apart, so 2**27 is exactly half a step. The extra 1 in the
    // first case pushes it up, while the second is a tie and goes to the even neighbour. 2**53 + 3
    // is also a tie, between + 2 and + 4, and + 4 is the even one.
    for (auto &c : rounds) {
        big_t V(c.v);
        EXPECT_EQ(kl_bigint_to_double(&V.z), c.d) << text128(c.v, 10);
    }
}

// ---------------------------------------------------------------------------
// int and bool values

TEST(int_type, PromotionAndNarrowing) {
    // 2**62 is the first value past KL_SMALL_MAX, so it has to be an object. Taking 1 away must
    // give a small int again, not an object with a small value.
    kl_value_t p62 = big(2, 62);
    EXPECT_TRUE(kl_is_int_obj(p62));
    EXPECT_EQ(run_op(KL_BIN_SUB, p62, kl_small(1)), kl_small(KL_SMALL_MAX));
    EXPECT_EQ(run_op(KL_BIN_SUB, big(2, 64), big(2, 64)), kl_small(0));
    // Small operands whose result leaves the range.
    kl_value_t min = kl_small(KL_SMALL_MIN);
    // The smallest small int is -2**62, and its negation is one more than KL_SMALL_MAX. Division
    // and negation therefore need the same overflow care as multiplication.
    EXPECT_EQ(repr(run_op(KL_BIN_FLOORDIV, min, kl_small(-1))), "4611686018427387904");
    EXPECT_EQ(repr(run_op(KL_BIN_DIVMOD, min, kl_small(-1))), "(4611686018427387904, 0)");
    EXPECT_EQ(repr(kl_apply_unary(KL_UNARY_NEG, min)), "4611686018427387904");
    EXPECT_EQ(repr(run_op(KL_BIN_MUL, kl_small(KL_SMALL_MAX), kl_small(KL_SMALL_MAX))),
              "21267647932558653957237540927630737409");
    EXPECT_EQ(repr(run_op(KL_BIN_LSHIFT, kl_small(-3), kl_small(70))), "-3541774862152233910272");
    EXPECT_EQ(repr(big(-3, 41)), "-36472996377170786403");
    // The magnitude of INT64_MIN does not fit a signed word, so the conversion is compared with 0
    // - 2**63 worked out by the big-integer path.
    EXPECT_TRUE(kl_values_equal(kl_int_from_word(INT64_MIN), run_op(KL_BIN_SUB, kl_small(0), big(2, 63))));
    EXPECT_EQ(repr(kl_int_from_word(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(repr(kl_int_from_uword(UINT64_MAX)), "18446744073709551615");
    // Wrapping keeps the low 64 bits: 2**64 leaves 0, and 2**64 - 1 leaves all ones, which is -1.
    EXPECT_EQ(kl_int_to_word_wrap(big(2, 64)), 0);
    EXPECT_EQ(kl_int_to_word_wrap(run_op(KL_BIN_SUB, big(2, 64), kl_small(1))), -1);
    EXPECT_EQ(kl_int_signum(run_op(KL_BIN_SUB, kl_small(0), big(7, 40))), -1);
}

TEST(int_type, Errors) {
    struct {
        const char *what;
        // Each case is a function so that its expression runs inside raised_by. Evaluated while
        // the table is being built, it would raise outside the guard.
        kl_value_t (*f)();
        const kl_type_t *type;
    } cases[] = {
        {"big // 0", [] { return run_op(KL_BIN_FLOORDIV, big(2, 70), kl_small(0)); }, &kl_type_ZeroDivisionError},
        {"big % 0", [] { return run_op(KL_BIN_MOD, big(2, 70), kl_small(0)); }, &kl_type_ZeroDivisionError},
        {"big / 0", [] { return run_op(KL_BIN_TRUEDIV, big(2, 70), kl_small(0)); }, &kl_type_ZeroDivisionError},
        {"big << -1", [] { return run_op(KL_BIN_LSHIFT, big(2, 70), kl_small(-1)); }, &kl_type_ValueError},
        {"1 << 2**70", [] { return run_op(KL_BIN_LSHIFT, kl_small(1), big(2, 70)); }, &kl_type_OverflowError},
        {"pow mod 0", [] { return kl_int_pow_mod(kl_small(3), kl_small(2), kl_small(0)); }, &kl_type_ValueError},
        {"pow not invertible", [] { return kl_int_pow_mod(kl_small(2), kl_small(-1), kl_small(4)); },
         &kl_type_ValueError},
        {"pow str", [] { return kl_int_pow_mod(kl_small(2), kl_small(1), kl_str_make("x", 1)); },
         &kl_type_TypeError},
        {"int(inf)", [] { return kl_int_from_double(INFINITY); }, &kl_type_OverflowError},
        {"int(nan)", [] { return kl_int_from_double(NAN); }, &kl_type_ValueError},
        {"word of 2**63", [] { return kl_small(kl_int_to_word_checked(big(2, 63))); }, &kl_type_OverflowError},
        {"2 ** 2**70", [] { return run_op(KL_BIN_POW, kl_small(2), big(2, 70)); },
         &kl_type_MemoryError},
    };
    for (auto &c : cases) EXPECT_EQ(raised_type(raised_by(c.f)), c.type) << c.what;
    // Right shifts by huge counts keep only the sign.
    EXPECT_EQ(run_op(KL_BIN_RSHIFT, kl_small(-5), big(2, 70)), kl_small(-1));
    // A positive number runs out to 0, whereas the negative one above stops at -1 because the
    // shift rounds down.
    EXPECT_EQ(run_op(KL_BIN_RSHIFT, big(5, 50), big(2, 70)), kl_small(0));
}

TEST(int_type, FloatsAndTrueDivision) {
    // Conversion cuts toward zero, so the result is -3 and not the floor, -4.
    EXPECT_EQ(kl_int_from_double(-3.9), kl_small(-3));
    EXPECT_EQ(kl_int_from_double(-4611686018427387904.0), kl_small(KL_SMALL_MIN));
    // -2**62 is still small but 2**62 is not, because the small range has one more negative value
    // than positive ones.
    EXPECT_TRUE(kl_is_int_obj(kl_int_from_double(4611686018427387904.0)));
    EXPECT_EQ(repr(kl_int_from_double(1e20)), "100000000000000000000");
    // This compares the numbers inside the float objects and not the objects themselves.
    auto fval = [](kl_value_t v) { return kl_ptr<kl_boxed_float_t>(v)->value; };
    EXPECT_EQ(fval(run_op(KL_BIN_TRUEDIV, big(2, 70), kl_small(2))), std::ldexp(1.0, 69));
    // Operands beyond the double range still divide to the right value.
    EXPECT_EQ(fval(run_op(KL_BIN_TRUEDIV, big(10, 400), big(10, 399))), 10.0);
    // The true quotient is far below the smallest positive double, so it becomes 0.0 without an
    // error.
    EXPECT_EQ(fval(run_op(KL_BIN_TRUEDIV, kl_small(1), big(10, 400))), 0.0);
    // Correct rounding of a quotient that needs more than 53 bits.
    kl_value_t n = run_op(KL_BIN_ADD, big(2, 60), kl_small(1));
    // Doubles of this size are 64 apart, so the quotient must be rounded and the 1.0 / 3.0 has no
    // effect on the expected sum.
    EXPECT_EQ(fval(run_op(KL_BIN_TRUEDIV, n, kl_small(3))), 384307168202282325.0 + 1.0 / 3.0);
    EXPECT_EQ(fval(run_op(KL_BIN_TRUEDIV, run_op(KL_BIN_SUB, kl_small(0), n), kl_small(3))),
              -(384307168202282325.0 + 1.0 / 3.0));
}

TEST(int_type, TextAndHash) {
    // Eight bytes are too few for the first text, which has 21 digits and 6 separators. Both buf
    // and size are updated when the formatter needs more room.
    char local[8];
    char *buf = local;
    size_t size = sizeof local, len;
    char *t = kl_int_format_text(&buf, &size, &len, big(10, 20), 10, nullptr, 'a', ',');
    EXPECT_EQ(std::string(t, len), "100,000,000,000,000,000,000");
    EXPECT_NE(buf, local);   // replaced by a heap buffer of the needed size
    EXPECT_GE(size, kl_int_format_size(16 * 5, 10, nullptr, ','));
    // Pointing back at the local array tests the case that fits: five characters and a terminator.
    buf = local;
    size = sizeof local;
    t = kl_int_format_text(&buf, &size, &len, kl_small(-255), 16, "0x", 'A', 0);
    EXPECT_EQ(std::string(t, len), "-0xFF");
    t = kl_int_format_text(&buf, &size, &len, kl_small(1234567), 10, nullptr, 'a', '_');
    // The text is read through the returned pointer and length, not from the start of buf.
    EXPECT_EQ(std::string(t, len), "1_234_567");
    // The size is an upper bound, not the exact length. The largest 64-bit value has 20 decimal
    // digits, so a sign and a terminator would bring it only to 22.
    EXPECT_EQ(kl_int_format_size(64, 10, nullptr, 0), 24u);
    // This allows for 65 digits, 21 separators, the two prefix characters and 2 more.
    EXPECT_EQ(kl_int_format_size(64, 2, "0b", ','), 65u + 21 + 2 + 2);

    // Hashes are small ints; big values equal to floats hash like them.
    kl_value_t h = kl_apply_unary(KL_UNARY_HASH, big(2, 62));
    EXPECT_TRUE(kl_is_small(h));
    // Equal numbers must hash alike, or a dict would hold 2**62 and its float twin as two keys.
    EXPECT_EQ(h, kl_apply_unary(KL_UNARY_HASH, kl_float_box(std::ldexp(1.0, 62))));
    EXPECT_EQ(kl_apply_unary(KL_UNARY_HASH, big(2, 80)), kl_apply_unary(KL_UNARY_HASH, kl_float_box(std::ldexp(1.0, 80))));
    // Doubles just above 2**63 are 2048 apart, so this sum has an exact float equal.
    kl_value_t x = run_op(KL_BIN_ADD, big(2, 63), kl_small(2048));   // exactly a double
    EXPECT_EQ(kl_apply_unary(KL_UNARY_HASH, x), kl_apply_unary(KL_UNARY_HASH, kl_float_box(9223372036854777856.0)));
    EXPECT_EQ(kl_apply_unary(KL_UNARY_HASH, KL_TRUE), kl_small(1));
}

TEST(int_type, BoolArithmetic) {
    EXPECT_EQ(run_op(KL_BIN_ADD, KL_TRUE, KL_TRUE), kl_small(2));
    // Even & on two bools gives the int 1 and not True.
    EXPECT_EQ(run_op(KL_BIN_AND, KL_TRUE, KL_TRUE), kl_small(1));
    EXPECT_EQ(repr(run_op(KL_BIN_MUL, KL_TRUE, big(2, 70))), "1180591620717411303424");
    EXPECT_EQ(repr(run_op(KL_BIN_SUB, big(2, 70), KL_TRUE)), "1180591620717411303423");
    EXPECT_TRUE(kl_values_equal(KL_TRUE, kl_small(1)));
    EXPECT_FALSE(kl_values_equal(KL_FALSE, big(2, 70)));
    EXPECT_EQ(print_of(KL_TRUE, KL_PRINT_JSON), "true");
    EXPECT_EQ(print_of(KL_FALSE, KL_PRINT_STR), "False");
    EXPECT_EQ(kl_apply_unary(KL_UNARY_NEG, KL_TRUE), kl_small(-1));
    EXPECT_EQ(raised_type(raised_by([] { return kl_builtins_len(KL_TRUE); })), &kl_type_TypeError);
}

TEST(int_type, PowMod) {
    // The result takes the sign of the modulus: 27 mod -7 is -1. A negative exponent uses the
    // inverse, unlike kl_bigint_pow_mod, which gives 0. Since 3 * 5 = 15 leaves 1 mod 7, the
    // inverse of 3 is 5, and for exponent -2 and modulus -7 the answer is 25 - 28 = -3.
    struct { kl_int_t x, y, m, r; } cases[] = {
        {3, 4, 5, 1}, {-3, 3, 7, 1}, {3, 3, -7, -1}, {5, 0, 7, 1}, {5, 0, 1, 0}, {5, 0, -1, 0},
        {0, 5, 7, 0}, {3, -1, 7, 5}, {3, -2, -7, -3}, {2, 10, 1000, 24}};
    for (auto &c : cases)
        EXPECT_EQ(kl_int_pow_mod(kl_small(c.x), kl_small(c.y), kl_small(c.m)), kl_small(c.r))
            << c.x << " " << c.y << " " << c.m;
    kl_value_t m = run_op(KL_BIN_SUB, big(2, 127), kl_small(1));   // a prime
    // By Fermat's little theorem 3 ** (m - 1) leaves 1 for a prime m, which gives a known answer
    // for a 127-bit exponent and modulus.
    EXPECT_EQ(kl_int_pow_mod(kl_small(3), run_op(KL_BIN_SUB, m, kl_small(1)), m), kl_small(1));
    EXPECT_EQ(kl_int_pow_mod(KL_TRUE, kl_small(5), kl_small(3)), kl_small(1));
}
