// The string builder, the print engine, float text and the exported C
// formatted-output functions.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include "core/exc.h"
#include "core/gc.h"
#include "core/nlr.h"
#include "core/print.h"
#include "core/qstr.h"
#include "port/port.h"

extern "C" int __snprintf_chk(char *buf, size_t maxlen, int flag, size_t slen, const char *fmt, ...);

namespace {

// A printer into a fixed buffer.
struct capture_t {
    char buf[4096];
    size_t len;
    size_t writes;
};
void capture_write(void *data, const char *s, size_t n) {
    capture_t *c = static_cast<capture_t *>(data);
    size_t room = sizeof(c->buf) - c->len;
    if (n > room) n = room;
    memcpy(c->buf + c->len, s, n);
    c->len += n;
    c->writes++;
}

// The interpreter's own engine; the returned count must match the text.
std::string fmt(const char *format, ...) {
    capture_t c{};
    kl_printer_t p = {&c, capture_write};
    va_list ap;
    va_start(ap, format);
    int n = kl_printer_vformat(&p, format, ap);
    va_end(ap);
    EXPECT_EQ((size_t)n, c.len) << format;
    return std::string(c.buf, c.len);
}

template <typename F>
std::string printed(F f) {
    capture_t c{};
    kl_printer_t p = {&c, capture_write};
    int n = f(&p);
    EXPECT_EQ((size_t)n, c.len);
    return std::string(c.buf, c.len);
}

// The type of the exception f raises, or null.
template <typename F>
const kl_type_t *raised(F f) {
    kl_guard_t guard;
    if (kl_guard_push(&guard) == 0) {
        f();
        kl_guard_pop();
        return nullptr;
    }
    return kl_ptr<kl_objhead_t>(guard.value)->type;
}

std::string text_of(const kl_strbuf_t &b) { return std::string(b.buf, b.len); }

std::string double_text(double f, char conv, int prec, char sign = 0, size_t size = 32) {
    char buf[64];
    memset(buf, 'X', sizeof buf);
    int n = kl_format_double(f, buf, size, conv, prec, sign);
    EXPECT_EQ((size_t)n, strlen(buf));
    EXPECT_LT((size_t)n, size);
    return buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// String builder

TEST(Strbuf, CapacityAndGrowth) {
    kl_strbuf_t b;
    kl_strbuf_init(&b, 0);
    EXPECT_EQ(b.alloc, 1u);
    EXPECT_EQ(b.len, 0u);
    kl_strbuf_release(&b);
    EXPECT_EQ(b.buf, nullptr);

    kl_strbuf_init(&b, 100);
    memset(kl_strbuf_grow_by(&b, 100), 'a', 100);
    EXPECT_EQ(b.alloc, 100u);
    kl_strbuf_put_byte(&b, 'b');
    EXPECT_EQ(b.alloc, 120u);   // ((101 + 16) rounded down to 8) + 8
    EXPECT_EQ(b.len, 101u);
    EXPECT_EQ(text_of(b), std::string(100, 'a') + "b");
    kl_strbuf_release(&b);

    // A terminator on a full builder grows it by exactly one byte.
    kl_strbuf_init(&b, 3);
    kl_strbuf_append(&b, "abc", 3);
    EXPECT_STREQ(kl_strbuf_cstr(&b), "abc");
    EXPECT_EQ(b.alloc, 4u);
    EXPECT_EQ(b.len, 3u);

    // Reserve adds exactly n bytes of capacity and returns the first one.
    char *r = kl_strbuf_reserve(&b, 10);
    EXPECT_EQ(b.alloc, 14u);
    EXPECT_EQ(r, b.buf + 4);
    kl_strbuf_release(&b);

    kl_strbuf_init_sized(&b, 5);
    EXPECT_EQ(b.len, 5u);
    EXPECT_EQ(b.alloc, 6u);
    kl_strbuf_release(&b);
}

TEST(Strbuf, AppendFromItsOwnText) {
    kl_strbuf_t b;
    kl_strbuf_init(&b, 4);
    kl_strbuf_append(&b, "abcd", 4);
    // The source lies in the buffer that this append moves.
    for (int i = 0; i < 6; i++) kl_strbuf_append(&b, b.buf + 1, b.len - 1);
    std::string want = "abcd";
    for (int i = 0; i < 6; i++) want += want.substr(1);
    EXPECT_EQ(text_of(b), want);
    kl_strbuf_release(&b);
}

TEST(Strbuf, EditOperations) {
    kl_strbuf_t b;
    kl_strbuf_init(&b, 8);
    kl_strbuf_put_cstr(&b, "hello world");
    kl_strbuf_remove_range(&b, 5, 6);       // reaches exactly the end
    EXPECT_EQ(text_of(b), "hello");
    kl_strbuf_put_cstr(&b, " there");
    kl_strbuf_remove_range(&b, 1, 3);
    EXPECT_EQ(text_of(b), "ho there");
    kl_strbuf_remove_range(&b, 4, 1000);    // past the end: cut at the position
    EXPECT_EQ(text_of(b), "ho t");
    kl_strbuf_remove_range(&b, 4, 1);       // at the end: nothing
    kl_strbuf_remove_range(&b, 9, 1);
    EXPECT_EQ(text_of(b), "ho t");

    kl_strbuf_insert_byte(&b, 1, 'e');
    kl_strbuf_insert_char(&b, 0, '>');
    kl_strbuf_insert_byte(&b, 99, '!');     // position clamped to the end
    EXPECT_EQ(text_of(b), ">heo t!");
    *kl_strbuf_open_gap(&b, 3) = 'l';
    EXPECT_EQ(text_of(b), ">helo t!");

    kl_strbuf_drop_tail(&b, 3);
    EXPECT_EQ(text_of(b), ">helo");
    kl_strbuf_drop_tail(&b, 100);
    EXPECT_EQ(b.len, 0u);
    kl_strbuf_release(&b);
}

TEST(Strbuf, PutCharEncodings) {
    struct {
        uint32_t cp;
        const char *utf8;
    } cases[] = {
        {0x24, "$"}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"}, {0x20AC, "\xE2\x82\xAC"}, {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (auto &c : cases) {
        kl_strbuf_t b;
        kl_strbuf_init(&b, 1);
        kl_strbuf_put_char(&b, c.cp);
        EXPECT_EQ(text_of(b), c.utf8) << std::hex << c.cp;
        EXPECT_EQ(kl_utf8_decode(reinterpret_cast<const uint8_t *>(kl_strbuf_cstr(&b))), c.cp);
        kl_strbuf_release(&b);
    }
}

TEST(Strbuf, FixedBuilderAndHeapRecord) {
    char mem[6];
    kl_strbuf_t b;
    kl_strbuf_init_fixed(&b, sizeof mem, mem);
    kl_strbuf_append(&b, "abcd", 4);
    EXPECT_EQ(raised([&] { kl_strbuf_append(&b, "efg", 3); }), &kl_type_RuntimeError);
    EXPECT_EQ(text_of(b), "abcd");      // the bytes already in it stay
    EXPECT_EQ(raised([&] { kl_strbuf_reserve(&b, 1); }), &kl_type_RuntimeError);
    kl_strbuf_release(&b);              // not freed: caller memory

    kl_strbuf_t *h = kl_strbuf_create(0);
    kl_strbuf_format(h, "%d-%s", 12, "x");
    EXPECT_EQ(text_of(*h), "12-x");
    kl_strbuf_destroy(h);
    kl_strbuf_destroy(nullptr);
}

// A builder in caller memory moves to the heap when it outgrows it, with
// its bytes, and grows on from there; its own text can be appended across
// the move, and a reserve past the caller's room keeps what lies beyond the
// length.
TEST(Strbuf, LocalBuilderMovesToTheHeap) {
    char mem[8];
    kl_strbuf_t b;
    kl_strbuf_init_local(&b, sizeof mem, mem);
    kl_strbuf_append(&b, "abcdefgh", 8);
    EXPECT_EQ(b.buf, mem);
    kl_strbuf_append(&b, b.buf + 2, 4);  // its own text, as it moves
    EXPECT_NE(b.buf, mem);
    EXPECT_EQ(text_of(b), "abcdefghcdef");
    EXPECT_EQ(kl_heap_block_size(b.buf) >= b.alloc, true);
    for (int i = 0; i < 100; i++) kl_strbuf_put_byte(&b, (uint8_t)('0' + i % 10));
    EXPECT_EQ(b.len, 112u);
    EXPECT_EQ(text_of(b).substr(12, 12), "012345678901");
    kl_strbuf_release(&b);

    kl_strbuf_init_local(&b, sizeof mem, mem);
    kl_strbuf_put_cstr(&b, "xy");
    memcpy(mem + 2, "zzzzzz", 6);  // room handed out past the length
    char *more = kl_strbuf_reserve(&b, 4);
    EXPECT_NE(b.buf, mem);
    EXPECT_EQ(more, b.buf + 8);
    EXPECT_EQ(std::string(b.buf, 8), "xyzzzzzz");
    EXPECT_EQ(b.alloc, 12u);
    kl_strbuf_release(&b);

    // A builder that stays in caller memory frees nothing.
    kl_strbuf_init_local(&b, sizeof mem, mem);
    kl_strbuf_put_cstr(&b, "short");
    EXPECT_EQ(text_of(b), "short");
    kl_strbuf_release(&b);
}

TEST(Strbuf, SizeThatWrapsRaisesMemoryError) {
    kl_strbuf_t b;
    kl_strbuf_init(&b, 16);
    kl_strbuf_put_cstr(&b, "keep");
    // len + n would wrap around: growth must not be skipped.
    EXPECT_EQ(raised([&] { kl_strbuf_ensure(&b, SIZE_MAX - 1); }), &kl_type_MemoryError);
    EXPECT_EQ(raised([&] { kl_strbuf_grow_by(&b, SIZE_MAX - 20); }), &kl_type_MemoryError);
    EXPECT_EQ(raised([&] { kl_strbuf_reserve(&b, SIZE_MAX - 8); }), &kl_type_MemoryError);
    EXPECT_EQ(raised([&] { kl_strbuf_init_sized(&b, SIZE_MAX); }), &kl_type_MemoryError);
    EXPECT_EQ(b.len, 4u);
    EXPECT_EQ(text_of(b), "keep");
    kl_strbuf_release(&b);
}

TEST(Strbuf, PrinterWritesIntoBuilder) {
    kl_strbuf_t b;
    kl_printer_t p;
    kl_strbuf_init_printer(&b, 2, &p);
    kl_printer_format(&p, "[%5s|%-3d]", "ab", 7);
    EXPECT_EQ(text_of(b), "[   ab|7  ]");
    kl_strbuf_release(&b);
}

// ---------------------------------------------------------------------------
// Printers

TEST(Print, PaddingAndCentering) {
    struct {
        const char *s;
        unsigned flags;
        char fill;
        int width;
        const char *want;
    } cases[] = {
        {"abc", KL_PF_CENTER, '*', 8, "**abc***"},
        {"abc", KL_PF_CENTER, ' ', 4, "abc "},
        {"abc", KL_PF_LEFT, '-', 5, "abc--"},
        {"abc", 0, 0, 5, "  abc"},           // fill 0 means spaces
        {"abc", 0, '0', 20, "00000000000000000abc"},
        {"abc", 0, ' ', 2, "abc"},
        {"", 0, '.', 3, "..."},
    };
    for (auto &c : cases) {
        std::string got = printed([&](kl_printer_t *p) {
            return kl_print_padded(p, c.s, strlen(c.s), c.flags, c.fill, c.width);
        });
        EXPECT_EQ(got, c.want) << c.s << " " << c.width;
    }
    // Spaces are written in runs of at most 16.
    capture_t cap{};
    kl_printer_t p = {&cap, capture_write};
    kl_print_padded(&p, "x", 1, 0, ' ', 41);
    EXPECT_EQ(cap.writes, 4u);
    EXPECT_EQ(kl_print_text(&p, ""), 0);
    EXPECT_EQ(cap.writes, 4u);
    EXPECT_EQ(kl_print_text(&p, "yz"), 2);
}

TEST(Print, WordInt) {
    struct {
        kl_uint_t x;
        bool is_signed;
        int base;
        int letter;
        unsigned flags;
        char fill;
        int width;
        const char *want;
    } cases[] = {
        {0, true, 10, 'a', 0, ' ', 0, "0"},
        {(kl_uint_t)-42, true, 10, 'a', 0, ' ', 6, "   -42"},
        {(kl_uint_t)-42, false, 16, 'a', 0, ' ', 0, "ffffffffffffffd6"},
        {255, false, 16, 'A', 0, ' ', 0, "FF"},
        {5, false, 2, 'a', 0, ' ', 0, "101"},
        {7, true, 10, 'a', KL_PF_SHOW_SIGN, ' ', 0, "+7"},
        {7, true, 10, 'a', KL_PF_SPACE_SIGN, ' ', 0, " 7"},
        {(kl_uint_t)-42, true, 10, 'a', KL_PF_PAD_AFTER_SIGN, '0', 6, "-00042"},
        {42, true, 10, 'a', KL_PF_LEFT, ' ', 5, "42   "},
        {(kl_uint_t)INT64_MIN, true, 10, 'a', 0, ' ', 0, "-9223372036854775808"},
    };
    for (auto &c : cases) {
        std::string got = printed([&](kl_printer_t *p) {
            return kl_print_word_int(p, c.x, c.is_signed, c.base, c.letter, c.flags, c.fill, c.width);
        });
        EXPECT_EQ(got, c.want);
    }
}

TEST(Print, IntObject) {
    struct {
        kl_value_t x;
        int base;
        int letter;
        unsigned flags;
        char fill;
        int width;
        int prec;
        const char *want;
    } cases[] = {
        {kl_small(1234567), 10, 'a', KL_PF_COMMA, ' ', 0, 0, "1,234,567"},
        {kl_small(-255), 16, 'a', KL_PF_SHOW_PREFIX, ' ', 8, 0, "   -0xff"},
        {kl_small(-255), 16, 'A', KL_PF_SHOW_PREFIX | KL_PF_PAD_AFTER_SIGN, '0', 8, 0, "-0X000FF"},
        {kl_small(5), 2, 'a', KL_PF_SHOW_PREFIX | KL_PF_SHOW_SIGN, ' ', 0, 0, "+0b101"},
        {kl_small(8), 8, 'a', KL_PF_SHOW_PREFIX, ' ', 0, 0, "010"},
        {kl_small(8), 8, 'a', KL_PF_SHOW_PREFIX | KL_PF_OCTAL_LETTER, ' ', 0, 0, "0o10"},
        {kl_small(42), 10, 'a', KL_PF_SPACE_SIGN, ' ', 0, 0, " 42"},
        // A precision gives zeros after the sign and spaces outside.
        {kl_small(-42), 10, 'a', 0, ' ', 8, 5, "  -00042"},
        {kl_small(42), 16, 'a', KL_PF_SHOW_PREFIX | KL_PF_LEFT, ' ', 9, 4, "0x002a   "},
        // Zero fill without adjustment: the precision becomes the width.
        {kl_small(42), 10, 'a', 0, '0', 2, 5, "00042"},
        {kl_small(-1), 2, 'a', 0, ' ', 0, 0, "-1"},
        {KL_TRUE, 10, 'a', KL_PF_SHOW_SIGN, ' ', 3, 0, " +1"},     // a bool prints as its value
        {kl_small(KL_SMALL_MIN), 2, 'a', KL_PF_COMMA, ' ', 0, 0,
         "-100,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000,000"},
    };
    for (auto &c : cases) {
        std::string got = printed([&](kl_printer_t *p) {
            return kl_print_big_int(p, c.x, c.base, c.letter, c.flags, c.fill, c.width, c.prec);
        });
        EXPECT_EQ(got, c.want);
    }
}

TEST(Print, Double) {
    EXPECT_EQ(printed([](kl_printer_t *p) { return kl_print_double(p, 0.5, 'f', KL_PF_ADD_PERCENT, ' ', 10, 1); }),
              "      0.5%");
    EXPECT_EQ(printed([](kl_printer_t *p) {
                  return kl_print_double(p, -2.5, 'g', KL_PF_PAD_AFTER_SIGN, '0', 7, -1);
              }),
              "-0002.5");
    EXPECT_EQ(printed([](kl_printer_t *p) { return kl_print_double(p, 2.5, 'e', KL_PF_SHOW_SIGN, ' ', 0, 2); }),
              "+2.50e+00");
    EXPECT_EQ(printed([](kl_printer_t *p) { return kl_print_double(p, 1.0, 'F', KL_PF_CENTER, '*', 8, 0); }),
              "***1****");
}

// ---------------------------------------------------------------------------
// The engine (interpreter entry)

TEST(Engine, IntegersAndTexts) {
    EXPECT_EQ(fmt("%5d", 42), "   42");
    EXPECT_EQ(fmt("%-5d|", 42), "42   |");
    EXPECT_EQ(fmt("%05d", -42), "-0042");
    EXPECT_EQ(fmt("%+d", 7), "+7");
    EXPECT_EQ(fmt("%x %X", 255, 255), "ff FF");
    EXPECT_EQ(fmt("%u", -1), "4294967295");
    EXPECT_EQ(fmt("%lu", (unsigned long)1 << 40), "1099511627776");
    EXPECT_EQ(fmt("%ld %d", -((long)1 << 40), 3), "-1099511627776 3");
    EXPECT_EQ(fmt("%.3s", "abcdef"), "abc");
    EXPECT_EQ(fmt("%.*s|%s", 2, "abcdef", "z"), "ab|z");
    EXPECT_EQ(fmt("%%"), "%");
    EXPECT_EQ(fmt("%k"), "k");
    EXPECT_EQ(fmt("%b %b %-6b|", 0, 1, 1), "false true true  |");
    EXPECT_EQ(fmt("[%q] [%.3q] [%7q]", KLQ_print, KLQ_print, KLQ_print), "[print] [pri] [  print]");
    EXPECT_EQ(fmt("%p %P", (void *)0xbeef, (void *)0xBEEF), "beef beef");
    EXPECT_EQ(fmt("%c%c", 'o', 'k'), "ok");
    EXPECT_EQ(fmt("%s", (char *)nullptr), "(null)");
    // '!' is accepted and changes nothing.
    EXPECT_EQ(fmt("%!5d", 3), "    3");
}

TEST(Engine, ArgumentsStayInStep) {
    // '*' takes the width from the arguments (C99), also in the interpreter's
    // own entry, so the arguments after it are read correctly.
    EXPECT_EQ(fmt("%*d|%s", 4, 7, "after"), "   7|after");
    EXPECT_EQ(fmt("%-*d|%s", 3, 1, "x"), "1  |x");
    EXPECT_EQ(fmt("%*d|", -3, 1), "1  |");
    EXPECT_EQ(fmt("%hhd %hd %lld %zu %jd %td %s", 300, 70000, -1LL, (size_t)9, (intmax_t)-2, (ptrdiff_t)5, "end"),
              "44 4464 -1 9 -2 5 end");
    EXPECT_EQ(fmt("%Lf %s", 2.5L, "end"), "2.500000 end");
    EXPECT_EQ(fmt("%a %s", 1.0, "end"), "0x1p+0 end");
    EXPECT_EQ(fmt("%#x %#o %s", 255, 8, "end"), "0xff 010 end");
    int n = -1;
    short h = -1;
    EXPECT_EQ(fmt("abc%n%hn|%s", &n, &h, "d"), "abc|d");
    EXPECT_EQ(n, 3);
    EXPECT_EQ(h, 3);
    // A NUL after the modifiers ends the output.
    EXPECT_EQ(fmt("ab%-5"), "ab");
    EXPECT_EQ(fmt("ab%l"), "ab");
}

TEST(Engine, FloatsThroughFloatText) {
    EXPECT_EQ(fmt("%f", 1.5), "1.500000");
    EXPECT_EQ(fmt("%.2f|%9.3e|%g", 3.14159, 1234.56, 0.0001), "3.14|1.235e+03|0.0001");
    EXPECT_EQ(fmt("%G %E", 1e100, -2.0), "1E+100 -2.000000E+00");
    EXPECT_EQ(fmt("%08.2f", -3.14159), "-0003.14");
    EXPECT_EQ(fmt("%-8.2f|", 2.25), "2.25    |");
    EXPECT_EQ(fmt("%+.1f % .1f", 1.0, 1.0), "+1.0  1.0");
}

// ---------------------------------------------------------------------------
// Float text

TEST(FloatText, Table) {
    struct {
        double f;
        char conv;
        int prec;
        char sign;
        const char *want;
    } cases[] = {
        {0.0, 'g', -1, 0, "0"},
        {0.0, 'e', 6, 0, "0.000000e+00"},
        {0.0, 'f', 2, 0, "0.00"},
        {-0.0, 'g', -1, 0, "-0"},
        {1e100, 'g', 6, 0, "1e+100"},
        {1e-5, 'g', -1, 0, "1e-05"},
        {9.9999999, 'f', 2, 0, "10.00"},
        {9.99, 'e', 1, 0, "1.0e+01"},
        {9.99e-3, 'e', 1, 0, "1.0e-02"},
        {9.6e-1, 'e', 0, 0, "1e+00"},         // the carry reaches the exponent sign
        {NAN, 'g', -1, '+', "+nan"},
        {-NAN, 'f', -1, 0, "nan"},
        {-INFINITY, 'g', -1, 0, "-inf"},
        {INFINITY, 'G', -1, 0, "INF"},
        {1.5, 'f', -1, 0, "1.500000"},
        {1.5, 'E', 2, ' ', " 1.50E+00"},
        {123.456, 'g', 6, 0, "123.456"},
        {100.0, 'g', 3, 0, "100"},
        {0.0001, 'g', 6, 0, "0.0001"},
        {0.5, 'e', 3, '+', "+5.000e-01"},
        {12345.678, 'e', -1, 0, "1.234568e+04"},
        {2.5, 'g', 0, 0, "3"},                // precision 0 means 1 for g
        {1e300, 'f', 2, 0, "1.00e+300"},      // too wide for fixed notation
        {0.05, 'g', 2, 0, "0.05"},
    };
    for (auto &c : cases) EXPECT_EQ(double_text(c.f, c.conv, c.prec, c.sign), c.want) << c.want;
}

TEST(FloatText, SmallBuffersAndRoom) {
    char buf[16];
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(kl_format_double(1.5, buf, 7, 'g', -1, 0), 1);
    EXPECT_STREQ(buf, "?");
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(kl_format_double(1.5, buf, 1, 'g', -1, 0), 0);
    EXPECT_EQ(buf[0], 0);
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(kl_format_double(1.5, buf, 0, 'g', -1, 0), 0);
    EXPECT_EQ(buf[0], 'X');
    // Precision beyond the room is cut to fit: never longer than the buffer.
    EXPECT_EQ(double_text(1.0, 'f', 30, 0, 32), "1." + std::string(29, '0'));
    EXPECT_EQ(double_text(-1.0 / 3, 'e', 1000, 0, 16), "-3.3333333e-01");
    EXPECT_EQ(double_text(2.0 / 3, 'g', INT_MAX, '+', 12), "+0.66666667");
    EXPECT_EQ(double_text(123456.0, 'f', 8, 0, 8), "123456");
    // The bottom of the subnormal range still gives finite digits.
    std::string tiny = double_text(5e-324, 'e', 3);
    EXPECT_EQ(tiny.substr(0, 3), "4.9") << tiny;
    EXPECT_EQ(tiny.substr(tiny.size() - 4), "-324") << tiny;
    EXPECT_EQ(double_text(DBL_MAX, 'g', 3), "1.8e+308");
}

// ---------------------------------------------------------------------------
// Exported C functions

namespace {

typedef int (*snprintf_fn)(char *, size_t, const char *, ...);

snprintf_fn libc_snprintf() {
    static snprintf_fn f = reinterpret_cast<snprintf_fn>(dlsym(RTLD_NEXT, "snprintf"));
    return f;
}

struct c_case_t {
    const char *fmt;
    int (*run)(snprintf_fn f, char *buf, size_t size);
};

#define CASE(format, ...) \
    {format, [](snprintf_fn f, char *buf, size_t size) { return f(buf, size, format, __VA_ARGS__); }}

// Cases whose text is fixed by C (or by the host C library where C leaves
// the choice: %p and a null %s). Wide characters outside ASCII are left out:
// the C library converts them by its locale (and fails in the default one),
// the engine always writes UTF-8.
const c_case_t k_c_cases[] = {
    CASE("%d|%i|%5d|%-5d|%05d", 0, -3, 42, 42, -42),
    CASE("%+d|% d|%+d|% 05d", 7, 7, -7, 7),
    CASE("%.3d|%.0d|%08.3d|%-8.3d|%.0x", 5, 0, -5, -5, 0),
    CASE("%x|%X|%#x|%#X|%#x|%#08x", 255, 255, 255, 255, 0, 255),
    CASE("%o|%#o|%#o|%#.0o|%#.3o|%#5o", 8, 8, 0, 0, 8, 8),
    CASE("%u|%u|%lu|%llu", 0, -1, ULONG_MAX, ULLONG_MAX),
    CASE("%ld|%lld|%lli", LONG_MIN, LLONG_MIN, LLONG_MAX),
    CASE("%hhd|%hhu|%hd|%hu|%hhx", 300, 300, 70000, -1, -1),
    CASE("%zu|%zd|%zx|%jd|%ju|%td", (size_t)-1, (ssize_t)-5, (size_t)0xabc, INTMAX_MIN, UINTMAX_MAX, (ptrdiff_t)-7),
    CASE("%*d|%-*d|%*d|%.*d|%.*d|%*.*d", 5, 1, 5, 2, -5, 3, -1, 4, 3, 5, 6, 2, 7),
    CASE("%c|%5c|%-3c|%05c|%c", 'z', 'a', 'b', 'c', 0x141),
    CASE("%s|%.3s|%10.2s|%-6s|%06s|%.0s", "abc", "abcdef", "xyz", "ab", "ab", "q"),
    CASE("%.*s|%.*s|%*s", 2, "hello", -1, "hello", -4, "x"),
    CASE("%s|%.3s|%10s", (char *)nullptr, (char *)nullptr, (char *)nullptr),
    CASE("%p|%p|%20p|%-20p|%10p", (void *)0x1234, (void *)nullptr, (void *)0xdeadbeef, (void *)0xdeadbeef,
         (void *)nullptr),
    CASE("%%|%5%|%-5%|100%%", 0),
    CASE("%lc|%ls|%.3ls|%5ls", (wint_t)'A', L"wide", L"wide", L"hi"),
    // Floats: the exported functions write C's exact text.
    CASE("%f|%.2f|%e|%.3e|%E", 1.5, 2.675, 12345.678, 0.0001234, 1e-300),
    CASE("%g|%g|%G|%g|%g|%.17g", 1e-5, 123456789.0, 1e100, 100.0, 0.0001, 0.1),
    CASE("%#g|%#.3g|%#.0f|%#.0e|%#G|%#g", 1.0, 0.0001, 3.0, 5.0, 1e-10, 123456.0),
    CASE("%+.1f|% .2e|%08.2f|%-8.2f|%010.3e|%+08.1f", 0.05, 1.5, -3.14159, 2.25, 1234.5, 2.0),
    CASE("%.0f|%.0f|%.0f|%.1f|%.2f|%.3g", 0.5, 1.5, 2.5, 0.25, 1.005, 999999.5),
    CASE("%f|%05f|%F|%-6e|%+g|%08G", INFINITY, -INFINITY, NAN, INFINITY, NAN, -INFINITY),
    CASE("%e|%g|%f|%g|%.20f", 0.0, -0.0, 1e300, DBL_MAX, 1.0 / 3),
    CASE("%g|%e|%.3a|%g", 5e-324, DBL_MIN, 5e-324, 2.2250738585072009e-308),
    CASE("%a|%A|%.2a|%010a|%#a|%.0a|%-12a|", 1.0, -0.5, 1.0 / 3, 1.5, 1.0, 1.5, 0.0),
    CASE("%Lf|%Lg|%.20Le|%La|%10.3Lf", 2.5L, 1e300L * 1e300L, 1.0L / 3, 1.0L, -1.25L),
    CASE("%.30f|%.40e", 0.1, 1e-20),
    CASE("%s %d %.1f %c %u %s", "mix", -1, 0.25, 'x', 7u, "end"),
};

#undef CASE

std::string run_case(const c_case_t &c, snprintf_fn f, size_t size, int *count) {
    char buf[512];
    memset(buf, 'X', sizeof buf);
    *count = c.run(f, buf, size);
    return std::string(buf, strnlen(buf, sizeof buf));
}

}  // namespace

TEST(ExportedPrintf, AgreesWithCLibrary) {
    ASSERT_NE(libc_snprintf(), nullptr);
    ASSERT_NE((void *)libc_snprintf(), (void *)&snprintf);
    for (const c_case_t &c : k_c_cases) {
        int ours_n, libc_n;
        std::string ours = run_case(c, snprintf, 512, &ours_n);
        std::string libc = run_case(c, libc_snprintf(), 512, &libc_n);
        EXPECT_EQ(ours, libc) << c.fmt;
        EXPECT_EQ(ours_n, libc_n) << c.fmt;
        // The same with the output cut short.
        ours = run_case(c, snprintf, 7, &ours_n);
        libc = run_case(c, libc_snprintf(), 7, &libc_n);
        EXPECT_EQ(ours, libc) << c.fmt;
        EXPECT_EQ(ours_n, libc_n) << c.fmt;
    }
}

// The interpreter's own float conversions use the float text of the number
// formatter, whose digits come from repeated subtraction of powers of ten
// and which rounds a 5 up from the digit it sees, where C converts exactly
// and rounds half to even on the exact value. They agree on ordinary values
// at modest precision and differ on exact ties, on long digit strings, on
// '#', on padding of inf/nan with '0', and on precisions beyond its 32-byte
// text. Both tables show the interpreter's text beside C's.
TEST(ExportedPrintf, InterpreterFloatsBesideC) {
    struct {
        const char *fmt;
        double f;
    } agree[] = {
        {"%f", 1.5}, {"%.2f", 3.14159}, {"%e", 12345.678}, {"%g", 1e-5}, {"%g", 0.0001},
        {"%g", 100.0}, {"%.3e", 0.5}, {"%G", 1e100}, {"%+.1f", 2.0}, {"%10.4f", -2.5},
        {"%f", INFINITY}, {"%e", 0.0}, {"%g", -0.0}, {"%.1f", 9.96},
    };
    for (auto &c : agree) {
        char want[128];
        libc_snprintf()(want, sizeof want, c.fmt, c.f);
        EXPECT_EQ(fmt(c.fmt, c.f), want) << c.fmt;
    }
    struct {
        const char *fmt;
        double f;
        const char *interp;     // the interpreter's text
        const char *c;          // C's text
    } differ[] = {
        {"%.0f", 0.5, "1", "0"},                          // exact tie: C rounds to even
        {"%.1f", 0.25, "0.3", "0.2"},
        {"%#g", 1.0, "1", "1.00000"},                     // no alternate form
        {"%05f", INFINITY, "00inf", "  inf"},             // '0' pads inf too
        {"%g", 999999.5, "1000000", "1e+06"},             // the carry does not switch to exponent style
        {"%.3e", 1234.5, "1.235e+03", "1.234e+03"},
        {"%.40f", 1.0, "1.00000000000000000000000000000", "1.0000000000000000000000000000000000000000"},
    };
    for (auto &c : differ) {
        char want[128];
        libc_snprintf()(want, sizeof want, c.fmt, c.f);
        EXPECT_STREQ(want, c.c) << c.fmt;
        EXPECT_EQ(fmt(c.fmt, c.f), c.interp) << c.fmt;
        EXPECT_EQ(snprintf(want, sizeof want, c.fmt, c.f) >= 0 ? std::string(want) : "", c.c) << c.fmt;
    }
}

TEST(ExportedPrintf, Truncation) {
    // Called through pointers so that the compiler cannot work out the
    // results itself.
    snprintf_fn volatile snp = snprintf;
    int (*volatile chk)(char *, size_t, int, size_t, const char *, ...) = __snprintf_chk;
    char buf[16];
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(snp(buf, 4, "%d", 12345), 5);
    EXPECT_STREQ(buf, "123");
    EXPECT_EQ(buf[4], 'X');
    EXPECT_EQ(snp(buf, 6, "%s", "hello"), 5);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(snp(buf, 5, "%s", "hello"), 5);
    EXPECT_STREQ(buf, "hell");
    EXPECT_EQ(snp(nullptr, 0, "%d", 7), 1);
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(snp(buf, 0, "%d", 7), 1);
    EXPECT_EQ(buf[0], 'X');
    EXPECT_EQ(snp(buf, 1, "%d", 7), 1);
    EXPECT_EQ(buf[0], 0);
    // The fortified entry never writes past the object, whatever size it is
    // told.
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(chk(buf, 100, 1, 4, "%s-%d", "ab", 99), 5);
    EXPECT_STREQ(buf, "ab-");
    EXPECT_EQ(buf[4], 'X');
    EXPECT_EQ(chk(buf, sizeof buf, 1, sizeof buf, "%5.1f", 2.25), 5);
    EXPECT_STREQ(buf, "  2.2");
}

namespace {

// Runs f with descriptor 1 on a pipe; returns what was written and counts
// the reads needed (one write of a short text arrives in one read).
template <typename F>
std::string stdout_of(F f) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    int saved = dup(1);
    dup2(fds[1], 1);
    close(fds[1]);
    f();
    dup2(saved, 1);
    close(saved);
    std::string out;
    char buf[8192];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    close(fds[0]);
    return out;
}

}  // namespace

TEST(ExportedPrintf, StandardOutput) {
    int r = 0;
    int (*volatile put_s)(const char *) = puts;
    int (*volatile print_f)(const char *, ...) = printf;
    EXPECT_EQ(stdout_of([&] { r = put_s("x"); }), "x\n");
    EXPECT_EQ(r, 10);
    // Through a pointer: the C library's headers may inline putchar.
    int (*volatile put_char)(int) = putchar;
    EXPECT_EQ(stdout_of([&] { r = put_char(0x1E9); }), "\xE9");
    EXPECT_EQ(r, 0xE9);
    EXPECT_EQ(stdout_of([&] { r = print_f("%s=%d %5.2f|%p", "a", 1, 2.5, (void *)nullptr); }), "a=1  2.50|(nil)");
    EXPECT_EQ(r, 15);
    // Output larger than the stack buffer is still written whole.
    std::string big(3000, 'q');
    EXPECT_EQ(stdout_of([&] { r = print_f("<%s>%d", big.c_str(), 5); }), "<" + big + ">5");
    EXPECT_EQ(r, 3003);
    EXPECT_EQ(stdout_of([&] { put_s(big.c_str()); }), big + "\n");
    EXPECT_EQ(stdout_of([] { kl_print_text(&kl_stdout_printer, "via printer"); }), "via printer");
    EXPECT_EQ(stdout_of([] { kl_port_stdout_write("abc", 3); }), "abc");
}

TEST(ExportedPrintf, StandardError) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int saved = dup(2);
    dup2(fds[1], 2);
    close(fds[1]);
    kl_printer_format(&kl_port_error_printer, "err %d\n", 5);
    dup2(saved, 2);
    close(saved);
    char buf[64];
    ssize_t n = read(fds[0], buf, sizeof buf);
    close(fds[0]);
    EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "err 5\n");
}

TEST(ExportedPrintf, AbortRaises) {
    kl_guard_t guard;
    if (kl_guard_push(&guard) == 0) {
        kl_abort_raise();
    }
    EXPECT_EQ(kl_ptr<kl_objhead_t>(guard.value)->type, &kl_type_RuntimeError);
}
