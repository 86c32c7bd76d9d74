// The object protocol and the least built-in types: ids, truth, equality,
// conversions, indexing, small-int arithmetic, operator dispatch and printing.
#include <gtest/gtest.h>
#include "tests/unit/testutil.h"
#include <cmath>
#include <cstring>
#include <string>
#include "core/exc.h"
#include "core/gc.h"
#include "core/map.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"

namespace {


// Prints the exception in its str form into a capture buffer and copies out exactly len bytes, so
// the result needs no terminator and outlives the local buffer. The tests use it where the wording
// matters and not only the type.
std::string exc_message(kl_value_t exc) {
    capture_t c;
    c.printer = {&c, capture_write};
    c.len = 0;
    kl_value_print(&c.printer, exc, KL_PRINT_STR);
    return std::string(c.buf, c.len);
}

// The length comes from strlen, so a text with a zero byte inside would be cut there; such cases
// go through bytes(), which takes the count.
kl_value_t str(const char *s) { return kl_str_make(s, strlen(s)); }
kl_value_t bytes(const char *s, size_t n) { return kl_bytes_make(s, n); }

// ---------------------------------------------------------------------------
// Test types

// Compares unequal to everything, itself included (like NaN); counts calls.
int g_eq_calls;
// Counts the call before it looks at op, so requests it declines are counted too. KL_NULL means
// the operation is not supported, which is also its answer to KL_BIN_NE.
kl_value_t never_equal_binary(int op, kl_value_t l, kl_value_t r) {
    g_eq_calls++;
    return op == KL_BIN_EQ ? KL_FALSE : KL_NULL;
}
// With KL_TF_SELF_UNEQUAL an object is not taken as equal to itself by identity; the slot is asked
// even for x == x.
KL_TYPE(self_unequal_type, KLQ_object, KL_TF_SELF_UNEQUAL, (binary, never_equal_binary));
// The same slot without the flag, so any difference between the two types in the identity test
// comes from the flag alone.
KL_TYPE(plain_eq_type, KLQ_object, 0, (binary, never_equal_binary));
// A header alone is a complete object here because the slot never reads anything behind the type
// pointer.
const kl_objhead_t self_unequal_obj = {&self_unequal_type};
// Two objects of one type are needed: comparing them gets past the identity shortcut and reaches
// the slot.
const kl_objhead_t plain_eq_obj = {&plain_eq_type}, plain_eq_obj2 = {&plain_eq_type};

// Answers != itself with a marker value.
kl_value_t own_ne_binary(int op, kl_value_t l, kl_value_t r) {
    // 77 is neither true nor false, so the test can tell this answer from a != that was derived by
    // negating ==.
    if (op == KL_BIN_NE) return kl_small(77);
    if (op == KL_BIN_EQ) return kl_small(5);  // a true non-bool answer
    return KL_NULL;
}
// OwnNotEqual depends on both flags: != has to reach the slot instead of being derived from ==,
// and the other operand there is a small int, not an object of this type.
KL_TYPE(own_ne_type, KLQ_object, KL_TF_OWN_NE | KL_TF_EQ_ANY_TYPE, (binary, own_ne_binary));
const kl_objhead_t own_ne_obj = {&own_ne_type};

// __bool__ answers small 1, which does not count as true.
kl_value_t nonbool_unary(int op, kl_value_t v) {
    if (op == KL_UNARY_BOOL) return kl_small(1);
    // -9 lies outside a sequence of length 3 even after the length is added (-9 + 3 = -6), so the
    // index test can use this object both for clamping and for IndexError.
    if (op == KL_UNARY_INT) return kl_small(-9);
    return KL_NULL;
}
// The call slot is present but null. The Callable test expects this type to count as callable, so
// the presence of the slot decides, not its content; no test may really call the object.
KL_TYPE(nonbool_type, KLQ_object, 0, (unary, nonbool_unary), (call, nullptr));
const kl_objhead_t nonbool_obj = {&nonbool_type};

// Nothing at all: no print slot, no unary slot.
KL_TYPE_EMPTY(bare_type, KLQ_object, 0);
// Shows what applies when a type offers nothing: it is true, hashes to its own value word, prints
// as <object>, has no int conversion and is not callable.
const kl_objhead_t bare_obj = {&bare_type};

// Only the reflected addition.
kl_value_t radd_binary(int op, kl_value_t l, kl_value_t r) {
    // Declining the plain KL_BIN_ADD with KL_NULL makes the dispatcher go on to the reflected
    // form; 123 then proves that the answer came from here.
    return op == KL_BIN_REVERSE_ADD ? kl_small(123) : KL_NULL;
}
KL_TYPE(radd_type, KLQ_object, 0, (binary, radd_binary));
const kl_objhead_t radd_obj = {&radd_type};

// Printing raises.
void raising_print(const kl_printer_t *p, kl_value_t v, int kind) { kl_throw_value_error("no print"); }
KL_TYPE(raising_print_type, KLQ_object, 0, (print, raising_print));
const kl_objhead_t raising_print_obj = {&raising_print_type};

// ---------------------------------------------------------------------------

TEST(Obj, IdsAndTypesOfWords) {
    // These numbers fix the encoding of value words: the small int 5 answers 11, which is 2 * 5 +
    // 1, and a heap object answers its own word read as an integer. A change of encoding has to be
    // followed here.
    EXPECT_EQ(kl_builtins_id(KL_NONE), kl_small(6));
    EXPECT_EQ(kl_builtins_id(KL_TRUE), kl_small(30));
    EXPECT_EQ(kl_builtins_id(kl_small(5)), kl_small(11));
    kl_value_t l = kl_list_make(0, nullptr);
    EXPECT_EQ(kl_builtins_id(l), kl_small((kl_int_t)l));

    // Small ints, interned strings, None and the bools must get a type as well as real objects do.
    // Ellipsis has the type kl_type_singleton, whose name is empty.
    const struct { kl_value_t v; const kl_type_t *t; const char *name; } cases[] = {
        {kl_small(0), &kl_type_int, "int"},          {kl_small(-3), &kl_type_int, "int"},
        {kl_qstr_value(KLQ_print), &kl_type_str, "str"}, {KL_NONE, &kl_type_NoneType, "NoneType"},
        {KL_FALSE, &kl_type_bool, "bool"},           {KL_TRUE, &kl_type_bool, "bool"},
        {kl_obj(&kl_type_int), &kl_type_type, "type"}, {kl_obj(&kl_const_ellipsis), &kl_type_singleton, ""},
    };
    for (auto &c : cases) {
        EXPECT_EQ(kl_type_of(c.v), c.t);
        EXPECT_STREQ(kl_type_name(c.v), c.name);
    }
}

TEST(Obj, Truth) {
    // Made with a length but no items; the length alone makes it true.
    kl_value_t one_list = kl_list_make(1, nullptr);
    kl_value_t d = kl_dict_make(0);
    // Strings, bytes and containers go by length, so one zero byte is true while the empty bytes
    // are false. NaN is true because only a float equal to zero is false. The object whose
    // __bool__ gives small 1 is false, since only the True word counts.
    const struct { kl_value_t v; bool truth; const char *what; } cases[] = {
        {KL_NONE, false, "None"},
        {KL_FALSE, false, "False"},
        {KL_TRUE, true, "True"},
        {kl_small(0), false, "0"},
        {kl_small(-2), true, "-2"},
        {kl_qstr_value(KLQ_), false, "''"},
        {str("x"), true, "'x'"},
        {bytes("", 0), false, "b''"},
        {bytes("\0", 1), true, "b'\\x00'"},
        {kl_obj(&kl_const_empty_tuple), false, "()"},
        {kl_list_make(0, nullptr), false, "[]"},
        {one_list, true, "[None]"},
        {d, false, "{}"},
        {kl_float_box(0.0), false, "0.0"},
        {kl_float_box(NAN), true, "nan"},
        {kl_obj(&nonbool_obj), false, "__bool__ gives 1"},
        {kl_obj(&bare_obj), true, "no __bool__, no __len__"},
    };
    for (auto &c : cases) EXPECT_EQ(kl_value_truth(c.v), c.truth) << c.what;
    // KL_SEEK_ADD creates the entry and the caller stores the value through the returned pointer.
    // This must come after the loop, which needs d empty. The stored value is None, which shows
    // that truth counts entries and does not look at the values.
    kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(d)->map, kl_small(1), KL_SEEK_ADD)->value = KL_NONE;
    EXPECT_TRUE(kl_value_truth(d));
}

TEST(Obj, EqualityIdentityShortcut) {
    kl_value_t x = kl_obj(&self_unequal_obj);
    // The counter is shared by the tests and nothing else clears it, so each measurement starts
    // with a reset.
    g_eq_calls = 0;
    EXPECT_EQ(kl_values_compare_eq(KL_BIN_EQ, x, x), KL_FALSE);  // like NaN
    EXPECT_EQ(kl_values_compare_eq(KL_BIN_NE, x, x), KL_TRUE);
    // One call for == and one for !=. The slot would also count a KL_BIN_NE request, so the != was
    // answered by asking == once and negating it.
    EXPECT_EQ(g_eq_calls, 2);

    kl_value_t y = kl_obj(&plain_eq_obj);
    g_eq_calls = 0;
    EXPECT_EQ(kl_values_compare_eq(KL_BIN_EQ, y, y), KL_TRUE);  // no slot call
    EXPECT_EQ(g_eq_calls, 0);
    EXPECT_FALSE(kl_values_equal(y, kl_obj(&plain_eq_obj2)));
    EXPECT_EQ(g_eq_calls, 1);  // the slot's answer ends the search

    // Both sides are the very same boxed float, so this fails if identity is ever taken as enough
    // for floats.
    kl_value_t nan = kl_float_box(NAN);
    EXPECT_FALSE(kl_values_equal(nan, nan));
    kl_value_t l = kl_list_make(0, nullptr);
    EXPECT_TRUE(kl_values_equal(l, l));
}

TEST(Obj, EqualityAcrossTypes) {
    // Mixed types appear in both orders because either operand may be the one that knows how to
    // compare. Braces evaluate left to right, so str("abc") is built before the same text is
    // interned; unless the text was interned earlier, that case compares a heap str with an
    // interned one.
    const struct { kl_value_t a, b; bool equal; const char *what; } cases[] = {
        {kl_small(1), kl_float_box(1.0), true, "1 == 1.0 (second pass asks float)"},
        {kl_float_box(2.0), kl_small(2), true, "2.0 == 2"},
        {kl_small(1), KL_TRUE, true, "1 == True"},
        {KL_FALSE, kl_small(0), true, "False == 0"},
        {kl_small(1), kl_small(2), false, "1 == 2"},
        {str("abc"), kl_qstr_value(kl_qstr_intern_cstr("abc")), true, "'abc' == 'abc'"},
        {str("a-heap-text"), str("a-heap-text"), true, "two heap strs"},
        {str("a-heap-text"), str("a-heap-texT"), false, "different heap strs"},
        {str("a"), kl_small(1), false, "'a' == 1"},
        {kl_small(1), str("a"), false, "1 == 'a'"},
        {bytes("ab", 2), bytes("ab", 2), true, "b'ab' == b'ab'"},
        {kl_obj(&kl_const_empty_tuple), kl_tuple_make(0, nullptr), true, "() == ()"},
        {KL_NONE, kl_small(0), false, "None == 0"},
    };
    // The capture spans the whole loop: none of these pairs may print a warning, not even 'a' ==
    // 1. Only a bytes and str pair does, as the next test shows.
    testing::internal::CaptureStderr();
    for (auto &c : cases) {
        EXPECT_EQ(kl_values_equal(c.a, c.b), c.equal) << c.what;
        // != must be the exact negation and a real bool word, not just some value that counts as
        // true or false.
        EXPECT_EQ(kl_values_compare_eq(KL_BIN_NE, c.a, c.b), kl_bool(!c.equal)) << c.what;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Obj, BytesAndStrWarn) {
    // Covers both operand orders, and an interned as well as a heap str. The expected text holds
    // the warning twice, so each comparison has to warn exactly once, even if it tries both
    // operands.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(kl_values_equal(bytes("a", 1), kl_qstr_value(kl_qstr_intern_cstr("a"))));
    EXPECT_FALSE(kl_values_equal(str("a"), bytes("a", 1)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: Comparison between bytes and str\nWarning: Comparison between bytes and str\n");
}

TEST(Obj, OwnNotEqual) {
    kl_value_t x = kl_obj(&own_ne_obj);
    EXPECT_EQ(kl_values_compare_eq(KL_BIN_NE, x, kl_small(3)), kl_small(77));
    // == passes the slot's answer through unchanged.
    EXPECT_EQ(kl_values_compare_eq(KL_BIN_EQ, kl_small(3), x), kl_small(5));
    // kl_values_equal turns the slot's answer into a C bool, so the 5 that == passes through
    // counts as equal here.
    EXPECT_TRUE(kl_values_equal(x, kl_small(3)));
}

TEST(Obj, IndexNormalisation) {
    // All cases use length 3. Unbounded, -1 becomes 3 - 1 = 2. Bounded, an index is clamped into 0
    // to 3 instead of raising: 5 becomes 3, one past the last item, and -7 becomes -4 and then 0.
    // Bools count as 0 and 1.
    const struct { kl_value_t index; bool bounded; kl_int_t result; } ok[] = {
        {kl_small(-1), false, 2}, {kl_small(0), false, 0}, {kl_small(2), false, 2},
        {kl_small(5), true, 3},   {kl_small(-7), true, 0}, {kl_small(-1), true, 2},
        {KL_TRUE, false, 1},      {KL_FALSE, true, 0},
        {kl_obj(&nonbool_obj), true, 0},  // __int__ gives -9, clamped
    };
    for (auto &c : ok) EXPECT_EQ(kl_value_index(&kl_type_list, 3, c.index, c.bounded), (size_t)c.result);

    // Unbounded, 3 is just past the end and -4 becomes -1, just before the start, so these are the
    // nearest failing indexes on both sides. A value that cannot become an integer gives TypeError
    // instead of IndexError.
    const struct { kl_value_t index; const kl_type_t *exc; } bad[] = {
        {kl_small(3), &kl_type_IndexError},
        {kl_small(-4), &kl_type_IndexError},
        {kl_obj(&nonbool_obj), &kl_type_IndexError},
        {KL_NONE, &kl_type_TypeError},
        {str("1"), &kl_type_TypeError},
    };
    for (auto &c : bad) {
        kl_value_t e = raised_by([&] { kl_value_index(&kl_type_tuple, 3, c.index, false); });
        EXPECT_EQ(raised_type(e), c.exc);
    }
    // The message takes its first word from the type passed in, so a caller has to pass the type
    // of the sequence and not that of the index.
    kl_value_t e = raised_by([] { kl_value_index(&kl_type_list, 3, kl_small(3), false); });
    EXPECT_EQ(exc_message(e), "list index out of range");
    e = raised_by([] { kl_value_index(&kl_type_tuple, 3, KL_NONE, false); });
    EXPECT_EQ(exc_message(e), "tuple indices must be integers, not NoneType");
}

TEST(Obj, SmallIntArithmetic) {
    // The remainder takes the sign of the divisor and the quotient rounds down, unlike C, where -7
    // / 2 is -3 and the remainder -1. Here -7 = -4 * 2 + 1. In each row floordiv * b + mod gives a
    // again, also at KL_SMALL_MIN, where a quotient rounded towards zero would be one too high.
    const struct { kl_int_t a, b, mod, floordiv; } div[] = {
        {-7, 2, 1, -4}, {7, -2, -1, -4}, {7, 2, 1, 3}, {-7, -2, -1, 3},
        {6, -3, 0, -2}, {-6, 3, 0, -2}, {0, -5, 0, 0}, {KL_SMALL_MIN, 7, 3, -658812288346769701},
    };
    for (auto &c : div) {
        EXPECT_EQ(kl_smallint_pymod(c.a, c.b), c.mod) << c.a << " % " << c.b;
        EXPECT_EQ(kl_smallint_pyfloordiv(c.a, c.b), c.floordiv) << c.a << " // " << c.b;
    }
    // The square of 2^31 is 2^62, one more than KL_SMALL_MAX, while -2^62 is still a small int. So
    // the same factors spill or fit depending on their signs.
    const kl_int_t p31 = (kl_int_t)1 << 31;
    // The rows sit on the limits: -1 * KL_SMALL_MIN is 2^62 and spills, while -1 * KL_SMALL_MAX
    // fits. KL_SMALL_MAX / 2 is 2^61 - 1, whose double 2^62 - 2 fits; one more doubles to 2^62 and
    // spills. Zero must be handled without dividing by it.
    const struct { kl_int_t a, b; bool spills; } mul[] = {
        {p31, p31, true},  {-p31, p31, false}, {p31, -p31, false}, {-p31, -p31, true},
        {0, KL_SMALL_MIN, false}, {KL_SMALL_MIN, 0, false}, {-1, KL_SMALL_MIN, true},
        {KL_SMALL_MIN, -1, true}, {1, KL_SMALL_MAX, false}, {-1, KL_SMALL_MAX, false},
        {2, KL_SMALL_MAX / 2, false}, {2, KL_SMALL_MAX / 2 + 1, true}, {3, 5, false},
    };
    for (auto &c : mul) EXPECT_EQ(kl_smallint_mul_spills(c.a, c.b), c.spills) << c.a << " * " << c.b;
}

TEST(Obj, Conversions) {
    kl_int_t i = 0;
    // A refused conversion is reported by the return value alone; i is compared only on success,
    // so the 0 in the refused rows is a filler. A string is refused, not parsed.
    const struct { kl_value_t v; bool ok; kl_int_t i; } ints[] = {
        {KL_FALSE, true, 0}, {KL_TRUE, true, 1}, {kl_small(-42), true, -42},
        {kl_obj(&nonbool_obj), true, -9}, {KL_NONE, false, 0}, {kl_obj(&bare_obj), false, 0},
        {kl_qstr_value(KLQ_print), false, 0},
    };
    for (auto &c : ints) {
        EXPECT_EQ(kl_value_to_int_opt(c.v, &i), c.ok);
        if (c.ok) {
            EXPECT_EQ(i, c.i);
        }
    }
    EXPECT_EQ(raised_type(raised_by([] { kl_value_to_int(KL_NONE); })), &kl_type_TypeError);
    // The least small int must come through the wrapping conversion unchanged.
    EXPECT_EQ(kl_value_to_int_wrap(kl_small(KL_SMALL_MIN)), KL_SMALL_MIN);

    double d = 0;
    EXPECT_TRUE(kl_value_to_double_opt(kl_small(3), &d));
    EXPECT_EQ(d, 3.0);
    EXPECT_TRUE(kl_value_to_double_opt(kl_float_box(2.5), &d));
    EXPECT_EQ(d, 2.5);
    EXPECT_TRUE(kl_value_to_double_opt(KL_TRUE, &d));
    EXPECT_EQ(d, 1.0);
    EXPECT_FALSE(kl_value_to_double_opt(KL_NONE, &d));
    EXPECT_EQ(raised_type(raised_by([] { kl_value_to_double(str("1")); })), &kl_type_TypeError);
    // im starts at 1 so that the later check for 0.0 proves the call wrote it and did not just
    // leave it alone.
    double re = 0, im = 1;
    kl_value_to_complex(kl_small(4), &re, &im);
    EXPECT_EQ(re, 4.0);
    EXPECT_EQ(im, 0.0);
    EXPECT_EQ(raised_type(raised_by([&] { kl_value_to_complex(KL_NONE, &re, &im); })), &kl_type_TypeError);
}

TEST(Obj, ItemsLengthSubscriptAndBuffers) {
    // The tuple takes all three items, the list only the first two, so one array gives two
    // different lengths for the checks below.
    kl_value_t items3[] = {kl_small(1), kl_small(2), kl_small(3)};
    kl_value_t t = kl_tuple_make(3, items3);
    kl_value_t l = kl_list_make(2, items3);
    size_t n = 0;
    kl_value_t *p = nullptr;
    kl_value_items(t, &n, &p);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(p[2], kl_small(3));
    kl_value_items(l, &n, &p);
    EXPECT_EQ(n, 2u);
    kl_value_items_exact(t, 3, &p);
    EXPECT_EQ(raised_type(raised_by([&] { kl_value_items(KL_NONE, &n, &p); })), &kl_type_TypeError);
    // The list has two items where three are asked for; the message must name both the wanted and
    // the actual count.
    kl_value_t e = raised_by([&] { kl_value_items_exact(l, 3, &p); });
    EXPECT_EQ(raised_type(e), &kl_type_ValueError);
    EXPECT_NE(exc_message(e).find('3'), std::string::npos);
    EXPECT_NE(exc_message(e).find('2'), std::string::npos);

    EXPECT_EQ(kl_builtins_len(t), kl_small(3));
    EXPECT_EQ(kl_builtins_len(str("h\xc3\xa9!")), kl_small(3));  // characters, not bytes
    EXPECT_EQ(kl_builtins_len(bytes("h\xc3\xa9!", 4)), kl_small(4));
    // The _opt form reports a missing length as KL_NULL so that the caller can go on, while
    // kl_builtins_len turns the same case into a TypeError.
    EXPECT_EQ(kl_value_len_opt(kl_small(1)), KL_NULL);
    EXPECT_EQ(raised_type(raised_by([] { kl_builtins_len(kl_small(1)); })), &kl_type_TypeError);

    // An int must refuse subscripting whatever the value argument holds: either of the special
    // words KL_MARK and KL_NULL, or an ordinary value.
    for (kl_value_t value : {KL_MARK, KL_NULL, kl_small(1)}) {
        e = raised_by([&] { kl_value_subscript(kl_small(1), kl_small(0), value); });
        EXPECT_EQ(raised_type(e), &kl_type_TypeError);
    }
    e = raised_by([] { kl_value_subscript(kl_small(1), kl_small(0), KL_MARK); });
    EXPECT_EQ(exc_message(e), "'int' object isn't subscriptable");

    kl_bufview_t view;
    // Without KL_VIEW_OR_RAISE a failure comes back as false, so such callers must check the
    // result; with the flag the same request raises.
    EXPECT_FALSE(kl_value_get_view(kl_small(1), &view, KL_VIEW_READ));
    EXPECT_EQ(raised_type(raised_by([&] { kl_value_get_view(kl_small(1), &view, KL_VIEW_READ | KL_VIEW_OR_RAISE); })),
              &kl_type_TypeError);
    EXPECT_EQ(kl_return_self(t), t);
}

TEST(Obj, Callable) {
    EXPECT_FALSE(kl_value_callable(kl_small(1)));
    EXPECT_FALSE(kl_value_callable(kl_obj(&bare_obj)));
    EXPECT_TRUE(kl_value_callable(kl_obj(&nonbool_obj)));
}

TEST(Obj, StrAndContainerConstructors) {
    // A text that is already interned gives back the interned word, so comparing the two words is
    // enough here and no contents are read.
    EXPECT_EQ(kl_str_make("print", 5), kl_qstr_value(KLQ_print));
    EXPECT_EQ(kl_str_make("", 0), kl_qstr_value(KLQ_));
    // The text must not be in the string pool, or s would be an interned word and not a heap
    // object. The assertion on the next line stops the test before the cast would read such a word
    // as a pointer.
    kl_value_t s = str("not interned anywhere, surely");
    ASSERT_TRUE(kl_is_obj(s));
    kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(s);
    EXPECT_EQ(h->base.type, &kl_type_str);
    EXPECT_EQ(h->len, 29u);
    // The data ends with a zero byte that len does not count, which lets C string functions read
    // it.
    EXPECT_EQ(h->data[h->len], 0);
    EXPECT_EQ(h->hash, kl_bytes_hash16(h->data, h->len));
    size_t len = 0;
    // The returned pointer is the string's own storage and not a copy, so it is of use only as
    // long as the string itself lives.
    EXPECT_EQ(kl_str_data(s, &len), h->data);
    EXPECT_EQ(len, 29u);
    EXPECT_STREQ(reinterpret_cast<const char *>(kl_str_data(kl_qstr_value(KLQ_print), &len)), "print");
    EXPECT_EQ(raised_type(raised_by([&] { kl_str_data(kl_small(1), &len); })), &kl_type_TypeError);
    // Str contents are checked as UTF-8 on creation: the byte 0xff cannot occur in it, and 0xc3 in
    // the next case starts a two-byte sequence that is cut short.
    EXPECT_EQ(raised_type(raised_by([] { kl_str_make("a\xff", 2); })), &kl_type_UnicodeError);
    EXPECT_EQ(raised_type(raised_by([] { kl_str_make("\xc3", 1); })), &kl_type_UnicodeError);

    // Empty tuples share one constant object, so they can be compared by word.
    EXPECT_EQ(kl_tuple_make(0, nullptr), kl_obj(&kl_const_empty_tuple));
    kl_list_rec_t rec;
    // Storage has a least capacity of 4: length 2 gets 4 slots, while length 9 below gets exactly
    // 9.
    kl_list_setup(&rec, 2);
    EXPECT_EQ(rec.base.type, &kl_type_list);
    EXPECT_EQ(rec.alloc, 4u);
    EXPECT_EQ(rec.len, 2u);
    kl_list_setup(&rec, 9);
    EXPECT_EQ(rec.alloc, 9u);

    kl_value_t l = kl_list_make(0, nullptr);
    kl_list_rec_t *lr = kl_ptr<kl_list_rec_t>(l);
    // The fifth push goes past the least capacity of 4 and leaves 8 slots. The three unused ones
    // must read KL_NULL, so no leftover words may stay behind len.
    for (int i = 0; i < 5; i++) EXPECT_EQ(kl_list_push(l, kl_small(i)), KL_NONE);
    EXPECT_EQ(lr->alloc, 8u);
    EXPECT_EQ(lr->len, 5u);
    for (int i = 0; i < 5; i++) EXPECT_EQ(lr->items[i], kl_small(i));
    for (size_t i = 5; i < 8; i++) EXPECT_EQ(lr->items[i], KL_NULL);

    kl_value_t d = kl_dict_make(3);
    EXPECT_EQ(kl_type_of(d), &kl_type_dict);
    // The dict keeps the capacity asked for, 3, without rounding it up.
    EXPECT_EQ(kl_ptr<kl_dict_rec_t>(d)->map.alloc, 3u);
    kl_value_t d2 = KL_TYPE_SLOT(&kl_type_dict, construct)(&kl_type_dict, 0, 0, nullptr);
    EXPECT_EQ(kl_type_of(d2), &kl_type_dict);
    EXPECT_EQ(kl_hashmap_used(&kl_ptr<kl_dict_rec_t>(d2)->map), 0u);
}

TEST(Obj, UnaryDispatch) {
    kl_value_t q = kl_qstr_value(kl_qstr_intern_cstr("hash-me"));
    kl_value_t h = kl_apply_unary(KL_UNARY_HASH, q);
    EXPECT_EQ(h, kl_small((kl_int_t)kl_qstr_hash_of(kl_qstr_get(q))));
    // A heap str hashes like the interned text.
    kl_value_t heap = str("hash-me-too");
    // Interned only after the heap str exists. In the other order str() would return the interned
    // word and the comparison would test nothing. Both forms must hash alike, or a dict could miss
    // a key that is stored in the other form.
    kl_value_t q2 = kl_qstr_value(kl_qstr_intern_cstr("hash-me-too"));
    EXPECT_EQ(kl_apply_unary(KL_UNARY_HASH, heap), kl_apply_unary(KL_UNARY_HASH, q2));

    // An object without a hash of its own hashes to its value word. KL_NULL for the int and float
    // conversions means that there is none; it does not raise, unlike the negation of None below.
    const struct { int op; kl_value_t v, result; } cases[] = {
        {KL_UNARY_HASH, kl_small(-5), kl_small(-5)},
        {KL_UNARY_HASH, KL_TRUE, kl_small(1)},
        {KL_UNARY_NEG, kl_small(5), kl_small(-5)},
        {KL_UNARY_BOOL, kl_small(0), KL_FALSE},
        {KL_UNARY_NOT, kl_small(0), KL_TRUE},
        {KL_UNARY_NOT, str("x"), KL_FALSE},
        {KL_UNARY_HASH, kl_obj(&bare_obj), kl_small((kl_int_t)kl_obj(&bare_obj))},
        {KL_UNARY_BOOL, kl_obj(&bare_obj), KL_TRUE},
        {KL_UNARY_INT, kl_obj(&bare_obj), KL_NULL},
        {KL_UNARY_FLOAT, KL_NONE, KL_NULL},
    };
    for (auto &c : cases) EXPECT_EQ(kl_apply_unary(c.op, c.v), c.result) << c.op;

    // Equal tuples hash alike.
    kl_value_t a[] = {kl_small(1), q};
    // The two tuples are separate objects, so equal hashes can only come from their items.
    EXPECT_EQ(kl_apply_unary(KL_UNARY_HASH, kl_tuple_make(2, a)), kl_apply_unary(KL_UNARY_HASH, kl_tuple_make(2, a)));

    kl_value_t e = raised_by([] { kl_apply_unary(KL_UNARY_HASH, kl_list_make(1, nullptr)); });
    EXPECT_EQ(raised_type(e), &kl_type_TypeError);
    EXPECT_EQ(exc_message(e), "unsupported type for __hash__: 'list'");
    e = raised_by([] { kl_apply_unary(KL_UNARY_NEG, KL_NONE); });
    EXPECT_EQ(raised_type(e), &kl_type_TypeError);
}

TEST(Obj, BinaryDispatch) {
    // For 1 + radd_obj the int side declines and the right operand is asked for the reflected
    // addition. The in-place row has to fall back once more, from += to + and then to the
    // reflected form, and must end with the same 123.
    const struct { int op; kl_value_t l, r, result; } cases[] = {
        {KL_BIN_IS, kl_small(1), kl_small(1), KL_TRUE},
        {KL_BIN_IS, kl_small(1), KL_TRUE, KL_FALSE},
        {KL_BIN_EQ, kl_small(1), KL_TRUE, KL_TRUE},
        {KL_BIN_NE, kl_small(1), kl_small(2), KL_TRUE},
        {KL_BIN_LT, kl_small(-1), kl_small(2), KL_TRUE},
        {KL_BIN_GE, kl_small(-1), kl_small(2), KL_FALSE},
        {KL_BIN_LT, str("abc"), str("abd"), KL_TRUE},
        {KL_BIN_LT, str("ab"), str("a"), KL_FALSE},
        {KL_BIN_ADD, kl_small(1), kl_obj(&radd_obj), kl_small(123)},
        {KL_BIN_INPLACE_ADD, kl_small(1), kl_obj(&radd_obj), kl_small(123)},
    };
    for (auto &c : cases) EXPECT_EQ(kl_apply_binary(c.op, c.l, c.r), c.result) << c.op;

    kl_value_t e = raised_by([] { kl_apply_binary(KL_BIN_LT, kl_small(1), str("a")); });
    EXPECT_EQ(raised_type(e), &kl_type_TypeError);
    EXPECT_EQ(exc_message(e), "unsupported types for __lt__: 'int', 'str'");
    // A reflected attempt that fails names the operator as written.
    e = raised_by([] { kl_apply_binary(KL_BIN_SUB, KL_NONE, kl_small(1)); });
    EXPECT_EQ(exc_message(e), "unsupported types for __sub__: 'NoneType', 'int'");
}

TEST(Obj, PrintScalars) {
    // JSON has its own words for None and the bools, while the other kinds keep the Python ones.
    // Floats print so that they read back as floats: 1.0 keeps its fraction, and 1e16 already uses
    // an exponent.
    const struct { kl_value_t v; int kind; const char *text; } cases[] = {
        {KL_NONE, KL_PRINT_REPR, "None"},
        {KL_NONE, KL_PRINT_JSON, "null"},
        {KL_TRUE, KL_PRINT_STR, "True"},
        {KL_FALSE, KL_PRINT_JSON, "false"},
        {kl_obj(&kl_const_ellipsis), KL_PRINT_STR, "Ellipsis"},
        {kl_obj(&kl_const_notimplemented), KL_PRINT_REPR, "NotImplemented"},
        {kl_obj(&kl_const_notimplemented), KL_PRINT_JSON, "NotImplemented"},
        {kl_small(-1234567), KL_PRINT_STR, "-1234567"},
        {kl_small(KL_SMALL_MAX), KL_PRINT_REPR, "4611686018427387903"},
        {kl_obj(&kl_type_int), KL_PRINT_REPR, "<class 'int'>"},
        {kl_obj(&kl_type_NoneType), KL_PRINT_STR, "<class 'NoneType'>"},
        {kl_obj(&bare_obj), KL_PRINT_REPR, "<object>"},
        {kl_float_box(1.0), KL_PRINT_REPR, "1.0"},
        {kl_float_box(0.1), KL_PRINT_REPR, "0.1"},
        {kl_float_box(1e16), KL_PRINT_REPR, "1e+16"},
        {kl_float_box(-INFINITY), KL_PRINT_REPR, "-inf"},
    };
    for (auto &c : cases) EXPECT_EQ(print_of(c.v, c.kind), c.text);
}

TEST(Obj, PrintStrAndBytes) {
    const struct { kl_value_t v; int kind; const char *text; } cases[] = {
        {str("abc"), KL_PRINT_STR, "abc"},
        {str("abc"), KL_PRINT_REPR, "'abc'"},
        {str("it's"), KL_PRINT_REPR, "\"it's\""},
        {str("a\"b'"), KL_PRINT_REPR, "'a\"b\\''"},
        {str("\"x\""), KL_PRINT_REPR, "'\"x\"'"},
        {str("tab\there\nnl\r\\"), KL_PRINT_REPR, "'tab\\there\\nnl\\r\\\\'"},
        {str("\x01\x7f"), KL_PRINT_REPR, "'\\x01\\x7f'"},
        {str("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"), KL_PRINT_REPR, "'caf\\xe9 \\u20ac \\U0001f600'"},
        {str("a\"\\\n\x01\xc3\xa9"), KL_PRINT_JSON, "\"a\\\"\\\\\\n\\u0001\xc3\xa9\""},
        {bytes("a\0\xff'", 4), KL_PRINT_REPR, "b\"a\\x00\\xff'\""},
        {bytes("x\n", 2), KL_PRINT_STR, "b'x\\n'"},
        {bytes("x\\\x80", 3), KL_PRINT_RAW, "x\\\x80"},
        {bytes("", 0), KL_PRINT_REPR, "b''"},
    };
    for (auto &c : cases) EXPECT_EQ(print_of(c.v, c.kind), c.text);
}

TEST(Obj, PrintContainers) {
    kl_value_t one[] = {kl_small(1)};
    kl_value_t two[] = {kl_small(1), str("a")};
    kl_value_t d = kl_dict_make(0);
    kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(d)->map, kl_small(1), KL_SEEK_ADD)->value = kl_small(2);
    const struct { kl_value_t v; const char *text; } cases[] = {
        {kl_tuple_make(0, nullptr), "()"},
        {kl_tuple_make(1, one), "(1,)"},
        {kl_tuple_make(2, two), "(1, 'a')"},
        {kl_list_make(0, nullptr), "[]"},
        {kl_list_make(1, one), "[1]"},
        {kl_list_make(2, two), "[1, 'a']"},
        {kl_dict_make(0), "{}"},
        {d, "{1: 2}"},
    };
    for (auto &c : cases) EXPECT_EQ(print_of(c.v), c.text);

    // Items print in repr form also when the container prints as str.
    EXPECT_EQ(print_of(kl_list_make(2, two), KL_PRINT_STR), "[1, 'a']");

    // JSON kind: separators from the JSON printer record; non-string keys quoted.
    capture_t c;
    // Only the address of the embedded printer is passed on, so the separators have to be found
    // through the record around it. Printing a JSON container therefore needs this whole record
    // and not a bare printer.
    kl_json_print_t jp = {{&c, capture_write}, ",", ":"};
    c.len = 0;
    kl_value_t items[] = {kl_tuple_make(2, two), d, KL_NONE};
    kl_value_print(&jp.printer, kl_list_make(3, items), KL_PRINT_JSON);
    EXPECT_EQ(std::string(c.buf, c.len), "[[1,\"a\"],{\"1\":2},null]");
}

TEST(Obj, PrintSelfContaining) {
    kl_value_t l = kl_list_make(0, nullptr);
    kl_list_push(l, kl_small(1));
    // The list now holds itself. While it is being printed, meeting it again gives [...] and the
    // recursion stops.
    kl_list_push(l, l);
    EXPECT_EQ(print_of(l), "[1, [...]]");

    kl_value_t d = kl_dict_make(0);
    kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(d)->map, kl_small(1), KL_SEEK_ADD)->value = d;
    EXPECT_EQ(print_of(d), "{1: {...}}");

    // Mutual containment through a tuple; the same list twice side by side
    // is not a cycle.
    kl_value_t inner = kl_list_make(0, nullptr);
    // The same inner list stands at both places of outer. It is finished before the second place
    // is reached, so it must print in full there too.
    kl_value_t pair[] = {inner, inner};
    kl_value_t outer = kl_list_make(2, pair);
    kl_value_t t = kl_tuple_make(1, &outer);
    // Closes the cycle last, since t needs outer and outer needs inner. Printing outer goes
    // through inner and t back to outer, which gives [...]; both places of inner show that same
    // text.
    kl_list_push(inner, t);
    EXPECT_EQ(print_of(outer), "[[([...],)], [([...],)]]");
}

TEST(Obj, PrintChainRecoversFromRaise) {
    kl_value_t l = kl_list_make(0, nullptr);
    kl_list_push(l, kl_obj(&raising_print_obj));
    // The raise leaves the list's print halfway, after the list has been linked as being printed.
    kl_value_t e = raised_by([&] { print_of(l); });
    EXPECT_EQ(raised_type(e), &kl_type_ValueError);
    // The raise unlinked the list from the chain of containers being printed.
    kl_ptr<kl_list_rec_t>(l)->items[0] = kl_small(7);
    EXPECT_EQ(print_of(l), "[7]");
}

}  // namespace
