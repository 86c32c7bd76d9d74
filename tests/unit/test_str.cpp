// str and bytes: constructors, printing, operators, indexing, iteration,
// methods as scripts call them, str.format and the % operator.
#include <gtest/gtest.h>
#include <cstring>
#include <initializer_list>
#include <string>
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/nlr.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"

namespace {

// Drives str and bytes through the runtime's general entry points, such as operators, subscripts
// and method calls, and compares the results as C++ text or directly as values. Small helpers
// build the arguments; raised runs a callable under a guard and returns the type of the exception,
// or null if none came, so an error case fits in one expectation. Comparing values directly also
// checks identity, which matters for interned words because equal text must then be the same
// value.
template <typename F>
const kl_type_t *raised(F f) {
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        f();
        // The guard lives in this stack frame, so the normal path must pop it before returning.
        kl_guard_pop();
        return nullptr;
    }
    return kl_type_of(g.value);
}

// Appends rather than assigns, since one value may be printed in several writes.
void capture_write(void *data, const char *s, size_t n) { static_cast<std::string *>(data)->append(s, n); }

std::string print_of(kl_value_t v, int kind) {
    std::string out;
    kl_printer_t p = {&out, capture_write};
    kl_value_print(&p, v, kind);
    return out;
}
std::string repr(kl_value_t v) { return print_of(v, KL_PRINT_REPR); }
std::string text(kl_value_t v) {
    size_t n;
    const uint8_t *d = kl_str_data(v, &n);
    return std::string(reinterpret_cast<const char *>(d), n);
}

// strlen stops at the first zero byte, so data containing one is built with kl_bytes_make and an
// explicit length.
kl_value_t S(const char *s) { return kl_str_make(s, strlen(s)); }
kl_value_t B(const char *s) { return kl_bytes_make(s, strlen(s)); }
kl_value_t I(kl_int_t i) { return kl_small(i); }

// Lays out the call buffer as the runtime expects: the lookup fills the first two slots, then come
// positional values, then keyword names and values in turn. Sixteen slots leave room for fourteen
// such values, a keyword pair taking two.
kl_value_t call(kl_value_t obj, const char *name, std::initializer_list<kl_value_t> args = {},
                std::initializer_list<kl_value_t> kw = {}) {
    kl_value_t buf[16];
    kl_method_find(obj, kl_qstr_intern_cstr(name), buf);
    // An ASSERT cannot be used here because the function returns a value.
    EXPECT_NE(buf[0], KL_NULL) << name;
    size_t n = 2;
    for (kl_value_t a : args) buf[n++] = a;
    for (kl_value_t a : kw) buf[n++] = a;
    // The keyword count is in pairs: {Q("name"), S("n")} is two values but one keyword.
    return kl_invoke_method(args.size(), kw.size() / 2, buf);
}

kl_value_t lst(std::initializer_list<kl_value_t> v) { return kl_list_make(v.size(), v.begin()); }
kl_value_t tup(std::initializer_list<kl_value_t> v) { return kl_tuple_make(v.size(), v.begin()); }
kl_value_t Q(const char *name) { return kl_qstr_value(kl_qstr_intern_cstr(name)); }

}  // namespace

TEST(Str, MakeInternsKnownTextAndChecksUtf8) {
    EXPECT_TRUE(kl_is_qstr(S("str")));
    // This text must not be interned yet; kl_str_to_qstr below interns it, so no other test may
    // rely on its absence.
    kl_value_t h = S("not interned text 12345");
    EXPECT_FALSE(kl_is_qstr(h));
    EXPECT_TRUE(kl_str_equal(h, S("not interned text 12345")));
    // 0xc3 opens a two-byte UTF-8 sequence whose second byte is absent.
    EXPECT_EQ(raised([] { kl_str_make("\xc3", 1); }), &kl_type_UnicodeError);
    EXPECT_EQ(raised([] { kl_str_data(kl_small(3), nullptr); }), &kl_type_TypeError);
    EXPECT_EQ(kl_bytes_make("", 0), kl_bytes_make("", 0));  // one empty bytes object
    kl_qstr_t q = kl_str_to_qstr(h);
    EXPECT_EQ(q, kl_qstr_lookup("not interned text 12345", 23));
}

TEST(Str, Repr) {
    struct { const char *in; const char *out; } cases[] = {
        {"abc", "'abc'"},
        {"it's", "\"it's\""},
        {"'\"", "'\\'\"'"},
        {"a\nb\t\\", "'a\\nb\\t\\\\'"},
        {"\xc3\xa9", "'\\xe9'"},
        {"\xe2\x98\xba", "'\\u263a'"},
        {"\xf0\x9f\x98\x80", "'\\U0001f600'"},
    };
    for (auto &c : cases) EXPECT_EQ(repr(S(c.in)), c.out) << c.in;
    EXPECT_EQ(repr(kl_bytes_make("a\x00\xff'", 4)), "b\"a\\x00\\xff'\"");
    EXPECT_EQ(print_of(B("xy"), KL_PRINT_STR), "b'xy'");
    // JSON output keeps double quotes and escapes the inner one, where repr would switch to single
    // quotes.
    EXPECT_EQ(print_of(S("a\"b"), KL_PRINT_JSON), "\"a\\\"b\"");
}

TEST(Str, Operators) {
    EXPECT_EQ(text(kl_apply_binary(KL_BIN_ADD, S("ab"), S("cd"))), "abcd");
    EXPECT_EQ(text(kl_apply_binary(KL_BIN_MUL, S("ab"), I(3))), "ababab");
    EXPECT_EQ(text(kl_apply_binary(KL_BIN_MUL, S("ab"), I(-1))), "");
    // A prefix sorts before the longer text; in the next case the first differing character
    // decides, not the length.
    EXPECT_EQ(kl_apply_binary(KL_BIN_LT, S("ab"), S("abc")), KL_TRUE);
    EXPECT_EQ(kl_apply_binary(KL_BIN_GT, S("b"), S("abc")), KL_TRUE);
    // Equality between str and bytes is simply false, whereas adding them raises TypeError.
    EXPECT_EQ(kl_apply_binary(KL_BIN_EQ, S("ab"), B("ab")), KL_FALSE);
    EXPECT_EQ(kl_apply_binary(KL_BIN_IN, S("bc"), S("abcd")), KL_TRUE);
    // 98 is the code of 'b': bytes accept an integer as the item sought, but str raises TypeError
    // for one.
    EXPECT_EQ(kl_apply_binary(KL_BIN_IN, I(98), B("abc")), KL_TRUE);
    EXPECT_EQ(raised([] { kl_apply_binary(KL_BIN_ADD, S("a"), B("b")); }), &kl_type_TypeError);
    EXPECT_EQ(raised([] { kl_apply_binary(KL_BIN_IN, I(1), S("abc")); }), &kl_type_TypeError);
    // é takes two bytes, so these six bytes count as five characters.
    EXPECT_EQ(kl_apply_unary(KL_UNARY_LEN, S("h\xc3\xa9llo")), I(5));
}

TEST(Str, IndexSliceIterateByCodePoint) {
    // The characters take 1, 2, 1 and 3 bytes, so indexes 0 to 3 start at byte offsets 0, 1, 3 and
    // 4.
    kl_value_t s = S("a\xc3\xa9z\xe2\x98\xba");  // a é z ☺
    // KL_MARK in the value position makes the subscript a read; passing a real value there stores
    // it, as the dict in the percent test does.
    EXPECT_EQ(text(kl_value_subscript(s, I(1), KL_MARK)), "\xc3\xa9");
    EXPECT_TRUE(kl_is_qstr(kl_value_subscript(s, I(-1), KL_MARK)));
    EXPECT_EQ(text(kl_value_subscript(s, I(-1), KL_MARK)), "\xe2\x98\xba");
    EXPECT_EQ(raised([&] { kl_value_subscript(s, I(4), KL_MARK); }), &kl_type_IndexError);
    EXPECT_EQ(text(kl_value_subscript(s, kl_slice_make(I(1), I(3), KL_NONE), KL_MARK)), "\xc3\xa9z");
    // Reversal moves whole characters and keeps the byte order inside each. The literal is split
    // before "a" because a is a hex digit and would extend the escape \xa9.
    EXPECT_EQ(text(kl_value_subscript(s, kl_slice_make(KL_NONE, KL_NONE, I(-1)), KL_MARK)),
              "\xe2\x98\xbaz\xc3\xa9" "a");
    EXPECT_EQ(text(kl_value_subscript(s, kl_slice_make(I(3), I(1), KL_NONE), KL_MARK)), "");
    kl_value_t b = B("abc");
    // Indexing bytes gives an integer, while slicing gives bytes.
    EXPECT_EQ(kl_value_subscript(b, I(-1), KL_MARK), I('c'));
    EXPECT_EQ(repr(kl_value_subscript(b, kl_slice_make(KL_NONE, KL_NONE, I(2)), KL_MARK)), "b'ac'");

    std::string got;
    kl_value_t it = kl_str_iterate(s, nullptr);
    // KL_NULL marks the end of the iteration, so it can never be an item.
    for (kl_value_t c; (c = kl_polyiter_next(it)) != KL_NULL;) got += text(c) + "|";
    EXPECT_EQ(got, "a|\xc3\xa9|z|\xe2\x98\xba|");
}

TEST(Str, Constructors) {
    const kl_type_t *t = &kl_type_str;
    // The second slot is not counted in the first call, which passes one positional and no keyword
    // arguments.
    kl_value_t a[2] = {I(42), KL_NONE};
    EXPECT_EQ(text(KL_TYPE_SLOT(t, construct)(t, 1, 0, a)), "42");
    a[0] = B("hi");
    a[1] = S("utf-8");
    EXPECT_EQ(text(KL_TYPE_SLOT(t, construct)(t, 2, 0, a)), "hi");
    const kl_type_t *bt = &kl_type_bytes;
    // An integer argument is a length and gives zero bytes; a list supplies the byte values
    // themselves.
    a[0] = I(3);
    EXPECT_EQ(repr(KL_TYPE_SLOT(bt, construct)(bt, 1, 0, a)), "b'\\x00\\x00\\x00'");
    a[0] = lst({I(65), I(66)});
    EXPECT_EQ(repr(KL_TYPE_SLOT(bt, construct)(bt, 1, 0, a)), "b'AB'");
    a[0] = S("x");
    EXPECT_EQ(raised([&] { KL_TYPE_SLOT(bt, construct)(bt, 1, 0, a); }), &kl_type_TypeError);
}

TEST(StrMethods, SearchAndCount) {
    // Eleven characters in thirteen bytes: "llo" sits at characters 2 and 8 but at bytes 3 and 10.
    kl_value_t s = S("h\xc3\xa9llo h\xc3\xa9llo");
    EXPECT_EQ(call(s, "find", {S("llo")}), I(2));         // code point positions
    EXPECT_EQ(call(s, "rfind", {S("llo")}), I(8));
    EXPECT_EQ(call(s, "find", {S("llo"), I(3)}), I(8));
    EXPECT_EQ(call(s, "find", {S("x")}), I(-1));
    // Start 20 lies beyond the eleven characters, so even an empty needle is not found.
    EXPECT_EQ(call(s, "find", {S(""), I(20)}), I(-1));
    EXPECT_EQ(raised([&] { call(s, "index", {S("x")}); }), &kl_type_ValueError);
    EXPECT_EQ(call(s, "count", {S("l")}), I(4));
    // An empty needle matches at each boundary: three characters have four.
    EXPECT_EQ(call(S("abc"), "count", {S("")}), I(4));
    EXPECT_EQ(call(B("abcabc"), "find", {B("c")}), I(2));
    EXPECT_EQ(call(s, "startswith", {S("h\xc3\xa9")}), KL_TRUE);
    EXPECT_EQ(call(s, "startswith", {S("llo"), I(2)}), KL_TRUE);
    EXPECT_EQ(call(s, "endswith", {S("lo")}), KL_TRUE);
    EXPECT_EQ(raised([&] { call(s, "find", {B("l")}); }), &kl_type_TypeError);
}

TEST(StrMethods, SplitJoinReplace) {
    // Without a separator, a run of whitespace counts as one cut and the ends yield no empty
    // pieces.
    EXPECT_EQ(repr(call(S("  a b\t c  "), "split")), "['a', 'b', 'c']");
    // After the one permitted cut the rest keeps its trailing spaces; rsplit works from the right
    // and keeps the leading ones.
    EXPECT_EQ(repr(call(S("  a b c  "), "split", {KL_NONE, I(1)})), "['a', 'b c  ']");
    EXPECT_EQ(repr(call(S("  a b c  "), "rsplit", {KL_NONE, I(1)})), "['  a b', 'c']");
    // An explicit separator does not merge, so two adjacent commas enclose an empty piece.
    EXPECT_EQ(repr(call(S("a,,b"), "split", {S(",")})), "['a', '', 'b']");
    EXPECT_EQ(repr(call(S("a,b,c"), "rsplit", {S(","), I(1)})), "['a,b', 'c']");
    EXPECT_EQ(repr(call(S(""), "split")), "[]");
    EXPECT_EQ(raised([] { call(S("a"), "split", {S("")}); }), &kl_type_ValueError);
    kl_value_t l = lst({S("a"), S("b"), S("c")});
    EXPECT_EQ(text(call(S(", "), "join", {l})), "a, b, c");
    kl_value_t bad = lst({S("a"), I(1)});
    EXPECT_EQ(raised([&] { call(S(","), "join", {bad}); }), &kl_type_TypeError);
    EXPECT_EQ(text(call(S("aXbXc"), "replace", {S("X"), S("--")})), "a--b--c");
    EXPECT_EQ(text(call(S("aXbXc"), "replace", {S("X"), S(""), I(1)})), "abXc");
    // An empty pattern inserts before each character and at the end: two characters give three
    // dots, none of them inside é.
    EXPECT_EQ(text(call(S("\xc3\xa9z"), "replace", {S(""), S(".")})), ".\xc3\xa9.z.");
    // partition cuts at the first separator and rpartition at the last. If there is none,
    // partition puts the whole text first, followed by two empty strings.
    EXPECT_EQ(repr(call(S("a=b=c"), "partition", {S("=")})), "('a', '=', 'b=c')");
    EXPECT_EQ(repr(call(S("a=b=c"), "rpartition", {S("=")})), "('a=b', '=', 'c')");
    EXPECT_EQ(repr(call(S("abc"), "partition", {S("=")})), "('abc', '', '')");
}

// Pieces met again in one split and replacement results: an interned text is
// always the interned word; any other text is a new object each time, with
// its hash stored.
TEST(StrMethods, SplitAndReplaceKeepTheInterningRule) {
    // "zq9x" must still be unknown to the intern table at this point; Q below adds it for the
    // second half.
    kl_value_t parts = call(S("split zq9x zq9x split zq9x"), "split");
    size_t n;
    kl_value_t *items;
    kl_list_items(parts, &n, &items);
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(items[0], Q("split"));
    EXPECT_EQ(items[3], Q("split"));
    EXPECT_FALSE(kl_is_qstr(items[1]));
    EXPECT_NE(items[1], items[2]);
    EXPECT_NE(items[2], items[4]);
    // The cast is valid only for a heap string, so it depends on this piece not being interned.
    EXPECT_EQ(kl_ptr<kl_heapstr_t>(items[4])->hash, kl_bytes_hash16(reinterpret_cast<const uint8_t *>("zq9x"), 4));
    // Once the text is interned, the next split gives the interned word.
    kl_value_t q = Q("zq9x");
    kl_list_items(call(S("zq9x zq9x"), "split"), &n, &items);
    EXPECT_EQ(items[0], q);
    EXPECT_EQ(items[1], q);
    // bytes pieces are never interned words.
    kl_list_items(call(B("split split"), "split"), &n, &items);
    EXPECT_TRUE(kl_is_bytes(items[0]) && kl_is_bytes(items[1]));
    // A replacement whose text is interned is the interned word.
    EXPECT_EQ(call(S("spxit"), "replace", {S("x"), S("l")}), Q("split"));
    EXPECT_EQ(call(S("s-p-l-i-t"), "replace", {S("-"), S("")}), Q("split"));
    EXPECT_TRUE(kl_is_bytes(call(B("spxit"), "replace", {B("x"), B("l")})));
}

TEST(StrMethods, StripNeverCutsACharacter) {
    EXPECT_EQ(text(call(S(" \t x y \n"), "strip")), "x y");
    EXPECT_EQ(text(call(S("xxhixx"), "lstrip", {S("x")})), "hixx");
    EXPECT_EQ(text(call(S("xxhixx"), "rstrip", {S("x")})), "xxhi");
    // é is c3 a9, è is c3 a8: a set holding è must not strip the first byte of é.
    EXPECT_EQ(text(call(S("\xc3\xa9" "a\xc3\xa9"), "strip", {S("\xc3\xa8")})), "\xc3\xa9" "a\xc3\xa9");
    EXPECT_EQ(text(call(S("\xc3\xa9" "a\xc3\xa9"), "strip", {S("\xc3\xa9")})), "a");
    // Explicit lengths are needed: taken through strlen, the strip set would be empty.
    EXPECT_EQ(repr(call(kl_bytes_make("\0ab\0", 4), "strip", {kl_bytes_make("\x00", 1)})), "b'ab'");
}

TEST(StrMethods, CaseClassesCenterCodec) {
    EXPECT_EQ(text(call(S("Ab\xc3\xa9Z"), "lower")), "ab\xc3\xa9z");
    EXPECT_EQ(repr(call(B("ab1"), "upper")), "b'AB1'");
    EXPECT_EQ(call(S(" \t"), "isspace"), KL_TRUE);
    EXPECT_EQ(call(S(""), "isspace"), KL_FALSE);
    EXPECT_EQ(call(S("abc"), "isalpha"), KL_TRUE);
    EXPECT_EQ(call(S("123"), "isdigit"), KL_TRUE);
    // Characters without case are ignored, but at least one letter is needed, so "12" is neither
    // upper nor lower.
    EXPECT_EQ(call(S("AB1"), "isupper"), KL_TRUE);
    EXPECT_EQ(call(S("12"), "islower"), KL_FALSE);
    // Of the three padding spaces the odd one goes to the left.
    EXPECT_EQ(text(call(S("ab"), "center", {I(5)})), "  ab ");
    EXPECT_EQ(repr(call(S("\xc3\xa9"), "encode")), "b'\\xc3\\xa9'");
    EXPECT_EQ(text(call(B("\xc3\xa9"), "decode")), "\xc3\xa9");
    EXPECT_EQ(raised([] { call(B("\xff"), "decode"); }), &kl_type_UnicodeError);
}

TEST(StrFormat, FormatMethod) {
    // Each row receives the same arguments, 1 and "abc", and unused ones are ignored. By default
    // numbers align right and strings left.
    struct { const char *fmt; const char *out; } cases[] = {
        {"{} {}", "1 abc"},
        {"{1}{0}", "abc1"},
        {"{{}}{}", "{}1"},
        {"{:5}|{:>5}", "    1|  abc"},
        {"{:<4}|{:^7}", "1   |  abc  "},
        {"{:*^7}", "***1***"},
        {"{:05}", "00001"},
        {"{:+}", "+1"},
        {"{!r}{!r}", "1'abc'"},
        {"{:.2}", "1"},
    };
    for (auto &c : cases) EXPECT_EQ(text(call(S(c.fmt), "format", {I(1), S("abc")})), c.out) << c.fmt;
    kl_value_t f = kl_float_box(3.14159);
    EXPECT_EQ(text(call(S("{:.2f}|{:8.3f}|{:e}|{:.0%}"), "format", {f, f, f, kl_float_box(0.25)})),
              "3.14|   3.142|3.141590e+00|25%");
    EXPECT_EQ(text(call(S("{:x}|{:#x}|{:X}|{:b}|{:o}|{:,}"), "format",
                        {I(255), I(255), I(255), I(5), I(8), I(1234567)})),
              "ff|0xff|FF|101|10|1,234,567");
    EXPECT_EQ(text(call(S("{name}-{0}"), "format", {I(7)}, {Q("name"), S("n")})), "n-7");
    // The outer field takes its argument before the nested one, so "a" is the value and 3 the
    // width.
    EXPECT_EQ(text(call(S("{:{}}|"), "format", {S("a"), I(3)})), "a  |");
    // Width and precision count characters, not bytes: é gets two spaces to reach 3, and .1 keeps
    // it whole.
    EXPECT_EQ(text(call(S("{:3}|{:.1}"), "format", {S("\xc3\xa9"), S("\xc3\xa9z")})), "\xc3\xa9  |\xc3\xa9");
    // c: the UTF-8 text of the code point.
    EXPECT_EQ(text(call(S("{:c}"), "format", {I(0x263A)})), "\xe2\x98\xba");
    EXPECT_EQ(text(call(S("{0[1]}"), "format", {lst({I(5), I(6)})})), "6");
    EXPECT_EQ(raised([] { call(S("{"), "format"); }), &kl_type_ValueError);
    EXPECT_EQ(raised([] { call(S("}"), "format"); }), &kl_type_ValueError);
    EXPECT_EQ(raised([] { call(S("{} {}"), "format", {I(1)}); }), &kl_type_IndexError);
    EXPECT_EQ(raised([] { call(S("{x}"), "format"); }), &kl_type_KeyError);
    // Explicit and automatic numbering cannot be mixed, even though enough arguments are present.
    EXPECT_EQ(raised([] { call(S("{0}{}"), "format", {I(1), I(2)}); }), &kl_type_ValueError);
    // A wrong type for d is a ValueError here but a TypeError with the % operator.
    EXPECT_EQ(raised([] { call(S("{:d}"), "format", {S("a")}); }), &kl_type_ValueError);
}

TEST(StrFormat, PercentOperator) {
    auto pct = [](const char *fmt, kl_value_t args) { return text(kl_apply_binary(KL_BIN_MOD, S(fmt), args)); };
    kl_value_t t = tup({I(5), S("ab"), kl_float_box(2.5)});
    EXPECT_EQ(pct("%d|%s|%.2f", t), "5|ab|2.50");
    EXPECT_EQ(pct("%5d|%-4s|%f", t), "    5|ab  |2.500000");
    EXPECT_EQ(pct("%05d|%r|%g", t), "00005|'ab'|2.5");
    EXPECT_EQ(pct("%x %X %o %#x", tup({I(255), I(255), I(8), I(255)})), "ff FF 10 0xff");
    EXPECT_EQ(pct("100%%", kl_tuple_make(0, nullptr)), "100%");
    // A right operand that is not a tuple counts as a single argument.
    EXPECT_EQ(pct("[%s]", I(3)), "[3]");
    // The star takes its width, 4, from the arguments before the value 7 is read.
    EXPECT_EQ(pct("%*d", tup({I(4), I(7)})), "   7");
    EXPECT_EQ(pct("%.1s", S("\xc3\xa9z")), "\xc3\xa9");
    // c: the UTF-8 text of the code point, never a lone byte.
    EXPECT_EQ(pct("%c", I(233)), "\xc3\xa9");
    EXPECT_EQ(pct("%c", S("x")), "x");
    kl_value_t d = kl_dict_make(1);
    kl_value_subscript(d, S("k"), I(9));
    EXPECT_EQ(pct("%(k)d", d), "9");
    // In a bytes format, %s inserts the raw content x rather than its printed form b'x'.
    EXPECT_EQ(repr(kl_apply_binary(KL_BIN_MOD, B("%s-%d"), tup({B("x"), I(1)}))),
              "b'x-1'");
    // Too few arguments and, in the next case, left-over ones both raise TypeError.
    EXPECT_EQ(raised([] { kl_apply_binary(KL_BIN_MOD, S("%d %d"), I(1)); }), &kl_type_TypeError);
    EXPECT_EQ(raised([] { kl_apply_binary(KL_BIN_MOD, S("%d"), tup({I(1), I(2)})); }),
              &kl_type_TypeError);
    EXPECT_EQ(raised([] { kl_apply_binary(KL_BIN_MOD, S("%d"), S("x")); }), &kl_type_TypeError);
    EXPECT_EQ(raised([] { kl_apply_binary(KL_BIN_MOD, S("%"), I(1)); }), &kl_type_ValueError);
    // 0x110000 is one past the last Unicode code point, 0x10FFFF.
    EXPECT_EQ(raised([] { kl_apply_binary(KL_BIN_MOD, S("%c"), I(0x110000)); }), &kl_type_OverflowError);
}
