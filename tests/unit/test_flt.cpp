// Number text: integer and decimal parsing, their errors (ValueError, or a
// SyntaxError at the literal's line when a lexer is given), and the float
// formatter's corner cases not covered with the print engine.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include "compiler/lexer.h"
#include "core/exc.h"
#include "core/number.h"
#include "core/print.h"
#include "core/qstr.h"
#include "testutil.h"

namespace {

// Passing the text length with a null lexer makes a bad literal raise ValueError. The test that
// wants SyntaxError calls the parsers directly with a lexer instead.
kl_value_t int_text(const char *s, int base) { return kl_parse_int_text(s, strlen(s), base, nullptr); }
kl_value_t num_text(const char *s, bool imag = false, bool force = false) {
    return kl_parse_number_text(s, strlen(s), imag, force, nullptr);
}
// The type check is an EXPECT because an ASSERT cannot return from a function with a result. A
// mismatch is recorded and the value is still read as a boxed float, so pass only what a float
// parse returned.
double float_of(kl_value_t v) {
    EXPECT_EQ(kl_type_of(v), &kl_type_float);
    return kl_ptr<kl_boxed_float_t>(v)->value;
}

}  // namespace

// Base 0 takes the base from the prefix and falls back to 10, so "012" is 12 and not octal. An
// explicit base also accepts its own prefix. Letters count from 10 in either case, so "Zz" in base
// 36 is 35 * 36 + 35 = 1295. The last row is the largest small int; one more is a row in
// BigValues.
TEST(FltIntText, Values) {
    struct {
        const char *text;
        int base;
        kl_int_t want;
    } cases[] = {
        {"0x1f", 0, 31},        {"0X1F", 16, 31},      {"1f", 16, 31},       {"0b101", 2, 5},
        {"101", 2, 5},          {"0o17", 0, 15},       {"0o17", 8, 15},      {"012", 0, 12},
        {"0", 0, 0},            {"1_000", 10, 1000},   {"0x_ff", 0, 255},    {" 42 ", 10, 42},
        {"\t-7\n", 0, -7},      {"+9", 10, 9},         {"z", 36, 35},        {"Zz", 36, 35 * 36 + 35},
        {"-0b11", 0, -3},       {"4611686018427387903", 10, KL_SMALL_MAX},
    };
    for (auto &c : cases) {
        kl_value_t v = int_text(c.text, c.base);
        // This has to be an ASSERT, since kl_small_get below only makes sense on a small int.
        ASSERT_TRUE(kl_is_small(v)) << c.text;
        EXPECT_EQ(kl_small_get(v), c.want) << c.text;
    }
}

TEST(FltIntText, Errors) {
    // A prefix counts only when it fits the base: "0x1f" in base 10 stops at the x. A prefix or an
    // underscore with no digit is not a number either.
    struct {
        const char *text;
        int base;
    } bad[] = {
        {"", 10}, {"  ", 10}, {"-", 10}, {"0x", 0}, {"12a", 10}, {"1 2", 10},
        {"9", 8}, {"0b2", 0}, {"0x1f", 10}, {"_", 10}, {"1.0", 10},
    };
    for (auto &c : bad)
        EXPECT_EQ(raised_type(raised_by([&] { int_text(c.text, c.base); })), &kl_type_ValueError) << c.text;
    // Bases 1 and 37 lie just outside the accepted range, whose upper end, 36, is used in Values.
    EXPECT_EQ(raised_type(raised_by([] { int_text("1", 1); })), &kl_type_ValueError);
    EXPECT_EQ(raised_type(raised_by([] { int_text("1", 37); })), &kl_type_ValueError);

    // The message names the base in effect and the text from the first digit
    // on, quoted as bytes.
    EXPECT_EQ(exc_arg_text(raised_by([] { int_text("  12a", 0); })), "invalid syntax for integer with base 10: b'12a'");
    // The two prefix characters are consumed before the error, so the message shows base 16 and
    // only "g".
    EXPECT_EQ(exc_arg_text(raised_by([] { int_text("0xg", 0); })), "invalid syntax for integer with base 16: b'g'");
}

// The function returns how many characters to skip and rewrites the base in place. A prefix that
// conflicts with an explicit base is left alone: "0b1" with base 8 skips 0 and keeps 8, leaving
// the digit parser to reject the b.
TEST(FltIntText, Prefixes) {
    struct {
        const char *text;
        int base_in, skip, base_out;
    } cases[] = {
        {"0x1", 0, 2, 16}, {"0X1", 16, 2, 16}, {"0o1", 0, 2, 8}, {"0O1", 8, 2, 8}, {"0b1", 0, 2, 2},
        {"0B1", 2, 2, 2},  {"0o1", 16, 0, 16}, {"0b1", 8, 0, 8}, {"01", 0, 0, 10}, {"0", 0, 0, 10},
        {"12", 0, 0, 10},  {"0x", 8, 0, 8},
    };
    for (auto &c : cases) {
        // A fresh copy is needed because the call writes through the pointer and the table row is
        // const input.
        int base = c.base_in;
        EXPECT_EQ(kl_parse_base_prefix(c.text, strlen(c.text), &base), (size_t)c.skip) << c.text;
        EXPECT_EQ(base, c.base_out) << c.text;
    }
}

TEST(FltNumberText, Floats) {
    struct {
        const char *text;
        double want;
    } cases[] = {
        {"1.5", 1.5},       {" -2.5e3 ", -2500.0}, {"1_0.5", 10.5},    {".5", 0.5},       {"5.", 5.0},
        {"1e-5", 1e-5},     {"1E+2", 100.0},       {"100", 100.0},     {"0.1", 0.1},      {"-0", -0.0},
        {"1.50000000000000000000000000000000", 1.5},  // trailing zeros cost nothing
        {"0.000000000000000000000000000001", 1e-30},
        {"0e400", 0.0},     {"1e400", INFINITY},   {"1e-400", 0.0},    {"-1e99999999999", -INFINITY},
        {"inf", INFINITY},  {"-Infinity", -INFINITY}, {"INF", INFINITY}, {"+inFINity", INFINITY},
    };
    for (auto &c : cases) {
        double d = float_of(num_text(c.text));
        EXPECT_EQ(d, c.want) << c.text;
        // -0.0 == 0.0 is true, so the comparison above cannot tell "-0" from "0"; the sign bit
        // can.
        EXPECT_EQ(std::signbit(d), std::signbit(c.want)) << c.text;
    }
    EXPECT_TRUE(std::isnan(float_of(num_text("nan"))));
    EXPECT_TRUE(std::isnan(float_of(num_text(" NaN "))));
    // Long mantissas: digits past 1e200 only move the exponent.
    double big = float_of(num_text("123456789012345678901234567890"));
    // Dividing by the expected value makes the tolerance relative; an absolute 1e-15 would mean
    // nothing at 1e29.
    EXPECT_NEAR(big / 1.2345678901234568e29, 1.0, 1e-15);
    // The mantissa has 251 digits, about 1.33e250, and the exponent brings it down to 1.33e150.
    // Digits dropped without adjusting the exponent would give a result far too small.
    std::string huge = "1" + std::string(250, '3') + "e-100";
    EXPECT_NEAR(float_of(num_text(huge.c_str())) / 1.3333333333333333e150, 1.0, 1e-14);
    // Subnormal results keep their value.
    EXPECT_EQ(float_of(num_text("4.9406564584124654e-324")), 5e-324);
}

// num_text leaves imag off by default, which is why "1j" and "j" fail here though they parse in
// the Complex test.
TEST(FltNumberText, Errors) {
    const char *bad[] = {"", " ", "1e", "1e+", "1.5x", "infinit", "i", "n", ".", "e5",
                         "1..2", "--1", "1j", "j", "1 2", "0x10", "nanx"};
    for (const char *t : bad)
        EXPECT_EQ(raised_type(raised_by([&] { num_text(t); })), &kl_type_ValueError) << t;
}

TEST(FltNumberText, Complex) {
    // With imag set a j suffix is accepted, and with force the result is complex even without one,
    // so "1.5" gives 1.5+0j. A bare "j" counts as 1j.
    struct {
        const char *text;
        bool imag, force;
        double re, im;
    } cases[] = {
        {"1+2j", true, true, 1, 2},    {"j", true, true, 0, 1},        {"-j", true, true, 0, -1},
        {"1.5", false, true, 1.5, 0},  {" 2.5-0.5J ", true, true, 2.5, -0.5}, {"2j", true, false, 0, 2},
        {"1e2j", true, false, 0, 100}, {"-inf+nanj", true, true, -INFINITY, NAN},
    };
    for (auto &c : cases) {
        kl_value_t v = num_text(c.text, c.imag, c.force);
        ASSERT_EQ(kl_type_of(v), &kl_type_complex) << c.text;
        const kl_complex_t *z = kl_ptr<kl_complex_t>(v);
        EXPECT_EQ(z->real, c.re) << c.text;
        // NaN compares unequal to itself, so that row needs isnan.
        if (std::isnan(c.im)) EXPECT_TRUE(std::isnan(z->imag)) << c.text;
        else EXPECT_EQ(z->imag, c.im) << c.text;
    }
    // A second part must be the imaginary one and must follow the real one without a space. "1+2j"
    // fails only because force is off: then a single part is taken.
    struct {
        const char *text;
        bool imag, force;
    } bad[] = {{"1+2", true, true}, {"2j+1", true, true}, {"1+2j", true, false}, {"1+ 2j", true, true},
               {"1 2j", true, true}, {"1+2j+3j", true, true}, {"+", true, true}};
    for (auto &c : bad)
        EXPECT_EQ(raised_type(raised_by([&] { num_text(c.text, c.imag, c.force); })), &kl_type_ValueError)
            << c.text;
}

TEST(FltNumberText, LiteralErrorsAreSyntaxErrors) {
    const char *src = "x\n";
    kl_lexer_state_t *lex = kl_lexer_open_buffer(kl_qstr_intern_cstr("lit.py"), src, strlen(src), 0);
    // The source has one line, so finding 3 in the traceback proves that the line comes from
    // tok_line.
    lex->tok_line = 3;
    for (int which = 0; which < 2; which++) {
        kl_value_t exc = raised_by([&] {
            if (which == 0) kl_parse_int_text("0x", 2, 0, lex);
            else kl_parse_number_text("1e", 2, true, false, lex);
        });
        ASSERT_EQ(raised_type(exc), &kl_type_SyntaxError) << which;
        size_t n, *tb;
        kl_exc_trace_get(exc, &n, &tb);
        // The length counts words, not entries: one entry takes three, starting with the file name
        // and the line.
        ASSERT_EQ(n, 3u);
        EXPECT_STREQ(kl_qstr_text(tb[0]), "lit.py");
        EXPECT_EQ(tb[1], 3u);
    }
    kl_lexer_release(lex);
}

TEST(FltFormat, CornerCases) {
    char buf[32];
    // Every digit 9 in the exponent style without a point: the exponent
    // moves instead of the text growing.
    kl_format_double(9.6e20, buf, sizeof buf, 'g', 1, 0);
    EXPECT_STREQ(buf, "1e+21");
    // The exponent -5 selects the exponent style. Rounding to two digits then carries to 1.0e-04,
    // whose zero is dropped; choosing the style after rounding would print 0.0001.
    kl_format_double(9.99e-5, buf, sizeof buf, 'g', 2, 0);
    EXPECT_STREQ(buf, "1e-04");     // the style is chosen before the rounding
    // The smallest subnormal still gets its digits.
    kl_format_double(5e-324, buf, sizeof buf, 'g', 16, 0);
    // Only the leading digits and the exponent are compared, leaving the digits between them free.
    EXPECT_EQ(std::string(buf).substr(0, 8), "4.940656");
    EXPECT_EQ(std::string(buf).substr(strlen(buf) - 5), "e-324");
    kl_format_double(1.7976931348623157e308, buf, sizeof buf, 'g', 16, 0);
    // Sixteen digits round ...3157 up to ...316, a text slightly above the largest double, yet it
    // must not turn into infinity.
    EXPECT_STREQ(buf, "1.797693134862316e+308");
}

TEST(FltIntText, BigValues) {
    // Past the small-int range the digits are parsed again as a big integer,
    // underscores and trailing text handled the same way.
    struct {
        // The results are compared as printed text because they exceed kl_int_t or the small
        // range. 4611686018427387904 is the first value past KL_SMALL_MAX, and the hexadecimal row
        // is 2 to the 80th minus 1.
        const char *text;
        int base;
        const char *want;
    } cases[] = {
        {"123456789012345678901234567890", 10, "123456789012345678901234567890"},
        {" -1_000_000_000_000_000_000_000 ", 0, "-1000000000000000000000"},
        {"0xffffffffffffffffffff", 0, "1208925819614629174706175"},
        {"4611686018427387904", 10, "4611686018427387904"},
        {"zzzzzzzzzzzzzzzz", 36, "7958661109946400884391935"},
    };
    for (auto &c : cases) {
        kl_value_t v = int_text(c.text, c.base);
        EXPECT_FALSE(kl_is_small(v)) << c.text;
        EXPECT_EQ(print_of(v), c.want) << c.text;
    }
    // The bad character comes after the small range is already exceeded, so these two inputs check
    // that the big-integer path also rejects trailing text.
    EXPECT_EQ(raised_type(raised_by([] { int_text("123456789012345678901234567890x", 10); })), &kl_type_ValueError);
    EXPECT_EQ(raised_type(raised_by([] { int_text("123456789012345678901234567890 1", 10); })), &kl_type_ValueError);
}
