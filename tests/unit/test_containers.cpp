// list, tuple, dict and OrderedDict, set and frozenset, deque: the C
// interfaces and the methods as scripts reach them.
#include <gtest/gtest.h>
#include "tests/unit/testutil.h"
#include <cstring>
#include <initializer_list>
#include <string>
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/map.h"
#include "core/nlr.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"

namespace {


kl_value_t S(const char *s) { return kl_str_make(s, strlen(s)); }
kl_value_t I(kl_int_t i) { return kl_small(i); }

kl_value_t list_of(std::initializer_list<kl_value_t> items) { return kl_list_make(items.size(), items.begin()); }
kl_value_t tuple_of(std::initializer_list<kl_value_t> items) { return kl_tuple_make(items.size(), items.begin()); }
kl_value_t ints(std::initializer_list<kl_int_t> v) {
    kl_value_t l = kl_list_new(0);
    for (kl_int_t i : v) kl_list_push(l, I(i));
    return l;
}

// obj.name(args..., **kw) through the method lookup, as a script calls it.
kl_value_t call(kl_value_t obj, const char *name, std::initializer_list<kl_value_t> args = {},
                std::initializer_list<kl_value_t> kw = {}) {
    // The method lookup fills the first two words, so arguments start at index 2 and keyword pairs
    // follow them as name, value, name, value. The 16 words leave room for 14, with each keyword
    // taking two.
    kl_value_t buf[16] = {};
    kl_method_find(obj, kl_qstr_intern_cstr(name), buf);
    EXPECT_NE(buf[0], KL_NULL) << name;
    size_t n = 2;
    for (kl_value_t a : args) buf[n++] = a;
    for (kl_value_t a : kw) buf[n++] = a;
    // The keyword count is in pairs, so two words such as the name reverse and KL_TRUE count as
    // one keyword.
    return kl_invoke_method(args.size(), kw.size() / 2, buf);
}

kl_value_t construct(const kl_type_t *t, std::initializer_list<kl_value_t> args = {},
                     std::initializer_list<kl_value_t> kw = {}) {
    // The construct slot is called directly with the type as a separate argument, so there is no
    // method pair in front and the arguments start at index 0, with keyword pairs after them as in
    // call.
    kl_value_t buf[16] = {};
    size_t n = 0;
    for (kl_value_t a : args) buf[n++] = a;
    for (kl_value_t a : kw) buf[n++] = a;
    return KL_TYPE_SLOT(t, construct)(t, args.size(), kw.size() / 2, buf);
}

// Gives the interned name word that stands before each value in a keyword list. The dict tests
// also use it as an ordinary string key.
kl_value_t kw(const char *name) { return kl_qstr_value(kl_qstr_intern_cstr(name)); }

bool eq(kl_value_t a, kl_value_t b) { return kl_values_equal(a, b); }

}  // namespace

// ---------------------------------------------------------------------------
// list

TEST(Containers, ListGrowsAndShrinks) {
    // An empty list still gets 4 slots. Four appends fill them and the fifth makes the capacity 8.
    // The record pointer is taken once and stays good while the capacity changes.
    kl_value_t l = kl_list_new(0);
    kl_list_rec_t *rec = kl_ptr<kl_list_rec_t>(l);
    EXPECT_EQ(rec->alloc, 4u);
    for (int i = 0; i < 5; i++) call(l, "append", {I(i)});
    EXPECT_EQ(rec->alloc, 8u);
    // Removed items leave null slots behind, and the capacity halves once
    // twice the length falls below it.
    EXPECT_EQ(call(l, "pop"), I(4));
    EXPECT_EQ(rec->items[4], KL_NULL);
    // Four items are left and 2 * 4 is not below 8, so the capacity stays. The next pop leaves
    // three, and 6 < 8 halves it to 4.
    EXPECT_EQ(rec->alloc, 8u);
    EXPECT_EQ(call(l, "pop", {I(0)}), I(0));
    EXPECT_EQ(rec->alloc, 4u);
    // Index -2 of [1, 2, 3] is the middle item. Two items remain and 2 * 2 is not below 4, so
    // there is no further halving; the slot freed by moving 3 down is nulled.
    EXPECT_EQ(call(l, "pop", {I(-2)}), I(2));
    EXPECT_EQ(rec->alloc, 4u);
    EXPECT_EQ(rec->items[2], KL_NULL);
    EXPECT_EQ(print_of(l), "[1, 3]");
    EXPECT_EQ(raised_type(raised_by([&] { call(l, "pop", {I(5)}); })), &kl_type_IndexError);
    call(l, "clear");
    EXPECT_EQ(rec->alloc, 4u);
    EXPECT_EQ(raised_type(raised_by([&] { call(l, "pop"); })), &kl_type_IndexError);
}

TEST(Containers, ListInsertRemoveIndex) {
    // An insert position outside the list is clamped rather than refused: -10 becomes 0 and 10
    // becomes 2. A negative one counts from the end, so -1 in a list of two means index 1, before
    // the last item.
    const struct { kl_value_t at; const char *text; } cases[] = {
        {I(-10), "[9, 1, 2]"}, {I(10), "[1, 2, 9]"}, {I(1), "[1, 9, 2]"}, {I(-1), "[1, 9, 2]"},
    };
    for (auto &c : cases) {
        kl_value_t l = ints({1, 2});
        call(l, "insert", {c.at, I(9)});
        EXPECT_EQ(print_of(l), c.text);
    }
    kl_value_t l = ints({1, 2, 3, 2});
    EXPECT_EQ(raised_type(raised_by([&] { call(l, "insert", {S("a"), I(1)}); })), &kl_type_TypeError);
    EXPECT_EQ(call(l, "index", {I(2)}), I(1));
    // The optional bounds limit the search but the result is still an index into the whole list.
    // Start 2 skips the first match and finds index 3; -3 and -1 become 1 and 3, so index 1 is
    // found; 2 and 3 leave only the item 3, hence the ValueError.
    EXPECT_EQ(call(l, "index", {I(2), I(2)}), I(3));
    EXPECT_EQ(call(l, "index", {I(2), I(-3), I(-1)}), I(1));
    EXPECT_EQ(raised_type(raised_by([&] { call(l, "index", {I(2), I(2), I(3)}); })), &kl_type_ValueError);
    EXPECT_EQ(call(l, "count", {I(2)}), I(2));
    call(l, "remove", {I(2)});
    EXPECT_EQ(print_of(l), "[1, 3, 2]");
    EXPECT_EQ(raised_type(raised_by([&] { call(l, "remove", {I(7)}); })), &kl_type_ValueError);
    call(l, "reverse");
    EXPECT_EQ(print_of(l), "[2, 3, 1]");
    // Extending a list by itself must use the length it had at the start. Following the growing
    // list would have no end; here three items become six.
    call(l, "extend", {l});
    EXPECT_EQ(print_of(l), "[2, 3, 1, 2, 3, 1]");
    call(l, "extend", {tuple_of({I(7)})});
    EXPECT_EQ(print_of(call(l, "copy")), "[2, 3, 1, 2, 3, 1, 7]");
    EXPECT_EQ(print_of(construct(&kl_type_list, {tuple_of({I(1), I(2)})})), "[1, 2]");
}

TEST(Containers, ListSlices) {
    kl_value_t a = ints({1, 2, 3});
    // The value's items are read before the list moves its own.
    kl_value_subscript(a, kl_slice_make(I(1), I(2), KL_NONE), a);
    EXPECT_EQ(print_of(a), "[1, 1, 2, 3, 3]");
    kl_value_t b = ints({0, 1, 2, 3});
    kl_value_subscript(b, kl_slice_make(I(1), I(3), KL_NONE), KL_NULL);
    EXPECT_EQ(print_of(b), "[0, 3]");
    // Deleting indexes 1 and 2 moves the last item down to index 1 and nulls the slots past the
    // new length. The store below, which puts one item in place of three, has to do the same.
    EXPECT_EQ(kl_ptr<kl_list_rec_t>(b)->items[2], KL_NULL);
    kl_value_t c = ints({1, 2, 3, 4, 5});
    kl_value_subscript(c, kl_slice_make(I(1), I(4), KL_NONE), tuple_of({I(9)}));
    EXPECT_EQ(print_of(c), "[1, 9, 5]");
    EXPECT_EQ(kl_ptr<kl_list_rec_t>(c)->items[3], KL_NULL);

    kl_value_t l = ints({1, 2, 3});
    // Bounds past the ends are clamped and an empty range gives an empty list. With a negative
    // step the walk starts at the high end: [2:0:-1] takes indexes 2 and 1, giving [3, 2], and
    // [::-2] takes 2 and 0.
    const struct { kl_value_t start, stop, step; const char *text; } loads[] = {
        {KL_NONE, KL_NONE, I(2), "[1, 3]"},   {KL_NONE, KL_NONE, I(-1), "[3, 2, 1]"},
        {I(-2), KL_NONE, KL_NONE, "[2, 3]"},  {I(5), I(1), KL_NONE, "[]"},
        {I(2), I(0), I(-1), "[3, 2]"},        {KL_NONE, KL_NONE, I(-2), "[3, 1]"},
        {I(0), I(100), I(3), "[1]"},
    };
    for (auto &c : loads)
        EXPECT_EQ(print_of(kl_value_subscript(l, kl_slice_make(c.start, c.stop, c.step), KL_MARK)), c.text);
    // The step alone causes this error: [::2] selects two items and two are given, so the lengths
    // agree. Loads with a step do work, as the table above shows.
    EXPECT_EQ(raised_type(raised_by([&] {
                  kl_value_subscript(l, kl_slice_make(KL_NONE, KL_NONE, I(2)), ints({1, 2}));
              })),
              &kl_type_NotImplementedError);
    // The value stored into a slice has to be a sequence of items; a single integer is a
    // TypeError, not a list of one.
    EXPECT_EQ(raised_type(raised_by([&] { kl_value_subscript(l, kl_slice_make(I(0), I(1), KL_NONE), I(5)); })),
              &kl_type_TypeError);
    EXPECT_EQ(raised_type(raised_by([&] {
                  kl_value_subscript(l, kl_slice_make(KL_NONE, KL_NONE, I(0)), KL_MARK);
              })),
              &kl_type_ValueError);
    EXPECT_EQ(raised_type(raised_by([&] { kl_value_subscript(l, I(3), KL_MARK); })), &kl_type_IndexError);
    EXPECT_EQ(kl_value_subscript(l, I(-1), KL_MARK), I(3));
}

TEST(Containers, ListOperators) {
    kl_value_t a = ints({1, 2}), t = tuple_of({I(1), I(2)});
    // A list and a tuple with equal items are simply unequal, but ordering them is a TypeError.
    // In-place addition below is looser and takes the tuple's items.
    EXPECT_EQ(kl_apply_binary(KL_BIN_EQ, a, t), KL_FALSE);
    EXPECT_EQ(raised_type(raised_by([&] { kl_apply_binary(KL_BIN_LT, a, t); })), &kl_type_TypeError);
    // The first differing item decides, whatever the lengths: [2] is greater than [1, 5]. When one
    // list is a prefix of the other the longer is greater, as [1, 2, 0] is against [1, 2].
    const struct { int op; kl_value_t lhs, rhs; kl_value_t result; } cmp[] = {
        {KL_BIN_LT, ints({1, 2}), ints({1, 3}), KL_TRUE},  {KL_BIN_LT, ints({1, 2}), ints({1, 2}), KL_FALSE},
        {KL_BIN_LE, ints({1, 2}), ints({1, 2}), KL_TRUE},  {KL_BIN_GT, ints({1, 2, 0}), ints({1, 2}), KL_TRUE},
        {KL_BIN_GE, ints({1}), ints({1, 2}), KL_FALSE},    {KL_BIN_EQ, ints({1, 2}), ints({1, 2}), KL_TRUE},
        {KL_BIN_GT, ints({2}), ints({1, 5}), KL_TRUE},
    };
    for (auto &c : cmp) EXPECT_EQ(kl_apply_binary(c.op, c.lhs, c.rhs), c.result) << c.op;
    EXPECT_EQ(print_of(kl_apply_binary(KL_BIN_ADD, a, ints({3}))), "[1, 2, 3]");
    EXPECT_EQ(print_of(kl_apply_binary(KL_BIN_MUL, a, I(3))), "[1, 2, 1, 2, 1, 2]");
    EXPECT_EQ(print_of(kl_apply_binary(KL_BIN_MUL, a, I(-1))), "[]");
    // In-place addition must return the same list, since other references to it have to see the
    // new items. The membership and length checks below therefore work on four items.
    EXPECT_EQ(kl_apply_binary(KL_BIN_INPLACE_ADD, a, t), a);
    EXPECT_EQ(print_of(a), "[1, 2, 1, 2]");
    // The slot of an unhashable type answers KL_NULL and does not raise. The TypeError comes from
    // callers that need a hash, such as a dict given a list as key.
    EXPECT_EQ(kl_list_unary(KL_UNARY_HASH, a), KL_NULL);
    EXPECT_EQ(kl_apply_binary(KL_BIN_IN, I(2), a), KL_TRUE);
    EXPECT_EQ(kl_builtins_len(a), I(4));
}

namespace {
kl_value_t neg(kl_value_t v) { return kl_small(-kl_small_get(v)); }
KL_CFUNC_1(neg_obj, neg);
// A key function that empties the list being sorted; the list is reached
// through the calling test's stack.
kl_value_t clearing_target;
kl_value_t clear_and_return(kl_value_t v) {
    // The pair receives the method and its receiver, which is all a call without arguments needs.
    // The item itself is returned as its key, so the keys stay comparable and only the emptied
    // list can make the sort fail.
    kl_value_t pair[2];
    kl_method_find(clearing_target, KLQ_clear, pair);
    kl_invoke_method(0, 0, pair);
    return v;
}
KL_CFUNC_1(clear_obj, clear_and_return);
}  // namespace

TEST(Containers, ListSort) {
    kl_value_t l = ints({3, 1, 2});
    call(l, "sort", {}, {kw("reverse"), KL_TRUE});
    EXPECT_EQ(print_of(l), "[3, 2, 1]");
    call(l, "sort");
    EXPECT_EQ(print_of(l), "[1, 2, 3]");
    // The key orders the items but does not replace them: the keys -3, -2, -1 ascend, so the list
    // reads 3, 2, 1.
    call(l, "sort", {}, {kw("key"), kl_obj(&neg_obj)});
    EXPECT_EQ(print_of(l), "[3, 2, 1]");
    kl_value_t mixed = list_of({I(1), S("a")});
    EXPECT_EQ(raised_type(raised_by([&] { call(mixed, "sort"); })), &kl_type_TypeError);

    // Sorted, reversed, all-equal and sawtooth inputs of some length: the
    // partition ends on equal keys and the median pivot keeps it shallow.
    const int n = 3000;
    for (int shape = 0; shape < 4; shape++) {
        for (int rev = 0; rev < 2; rev++) {
            kl_value_t big = kl_list_new(0);
            for (int i = 0; i < n; i++) {
                // Shape 0 ascends, 1 descends from 3000 to 1, 2 is all sevens and 3 repeats 0 to
                // 9. Each is sorted in both directions, so the input is met both in order and
                // against it, with many equal keys in the last two.
                int v = shape == 0 ? i : shape == 1 ? n - i : shape == 2 ? 7 : i % 10;
                kl_list_push(big, I(v));
            }
            call(big, "sort", {}, {kw("reverse"), kl_bool(rev)});
            kl_list_rec_t *rec = kl_ptr<kl_list_rec_t>(big);
            // The length is asserted first because the loop below reads items up to n straight
            // from the record.
            ASSERT_EQ(rec->len, (size_t)n);
            for (int i = 1; i < n; i++) {
                kl_int_t a = kl_small_get(rec->items[i - 1]), b = kl_small_get(rec->items[i]);
                ASSERT_TRUE(rev ? a >= b : a <= b) << shape << " at " << i;
            }
        }
    }

    // A key function that clears the list: an error, never a crash.
    kl_value_t victim = ints({5, 3, 9, 1, 7, 2, 8});
    clearing_target = victim;
    kl_value_t e = raised_by([&] { call(victim, "sort", {}, {kw("key"), kl_obj(&clear_obj)}); });
    EXPECT_EQ(raised_type(e), &kl_type_ValueError);
    // The clear made by the key function stands: the sort must not put the seven old items back
    // when it reports the change.
    EXPECT_EQ(kl_ptr<kl_list_rec_t>(victim)->len, 0u);
    // The variable outlives the test, so it is reset and does not keep naming this list.
    clearing_target = KL_NULL;
}

TEST(Containers, ListIterationSeesAppends) {
    kl_value_t l = ints({1});
    kl_value_t buf[4];
    kl_value_t it = kl_iter_open(l, buf);
    // The first item is taken before the append, when the list would have been exhausted at the
    // next step. The iterator must compare its position with the current length each time, so 2 is
    // still delivered, and KL_NULL then marks the end.
    EXPECT_EQ(kl_iter_next(it), I(1));
    kl_list_push(l, I(2));
    EXPECT_EQ(kl_iter_next(it), I(2));
    EXPECT_EQ(kl_iter_next(it), KL_NULL);
}

TEST(Containers, SelfContainingComparisonEnds) {
    kl_value_t a = ints({1}), b = ints({1});
    kl_list_push(a, a);
    kl_list_push(b, b);
    EXPECT_EQ(print_of(a), "[1, [...]]");
    // Comparing the list with itself ends at once with true. Between a and b the first items are
    // equal and the second pair is a and b again, so the recursion would go on until the depth
    // check turns it into RuntimeError.
    EXPECT_EQ(kl_apply_binary(KL_BIN_EQ, a, a), KL_TRUE);
    EXPECT_EQ(raised_type(raised_by([&] { kl_apply_binary(KL_BIN_EQ, a, b); })), &kl_type_RuntimeError);
    EXPECT_EQ(raised_type(raised_by([&] { kl_apply_binary(KL_BIN_LT, a, b); })), &kl_type_RuntimeError);
    // Dicts follow the same rule through their values: comparing d1 with d2 leads back to d1 and
    // d2. Printing instead recognises the container it is already inside and writes dots.
    kl_value_t d1 = kl_dict_make(0), d2 = kl_dict_make(0);
    kl_dict_put(d1, I(1), d1);
    kl_dict_put(d2, I(1), d2);
    EXPECT_EQ(print_of(d1), "{1: {...}}");
    EXPECT_EQ(raised_type(raised_by([&] { kl_apply_binary(KL_BIN_EQ, d1, d2); })), &kl_type_RuntimeError);
}

// ---------------------------------------------------------------------------
// tuple

TEST(Containers, TupleOperations) {
    kl_value_t t = tuple_of({I(1), I(2)});
    EXPECT_EQ(print_of(tuple_of({I(1)})), "(1,)");
    EXPECT_EQ(print_of(kl_tuple_make(0, nullptr)), "()");
    // There is one empty tuple, so these comparisons of words hold. Repeating a tuple zero times
    // must return it too, and a tuple passed to the constructor comes back as it is, since it
    // cannot change.
    EXPECT_EQ(kl_tuple_make(0, nullptr), construct(&kl_type_tuple));
    EXPECT_EQ(construct(&kl_type_tuple, {t}), t);
    EXPECT_EQ(print_of(construct(&kl_type_tuple, {ints({1, 2, 3, 4, 5, 6})})), "(1, 2, 3, 4, 5, 6)");
    EXPECT_EQ(print_of(kl_apply_binary(KL_BIN_ADD, t, tuple_of({I(3)}))), "(1, 2, 3)");
    EXPECT_EQ(raised_type(raised_by([&] { kl_apply_binary(KL_BIN_ADD, t, ints({3})); })), &kl_type_TypeError);
    EXPECT_EQ(print_of(kl_apply_binary(KL_BIN_MUL, t, I(2))), "(1, 2, 1, 2)");
    EXPECT_EQ(kl_apply_binary(KL_BIN_MUL, t, I(0)), kl_tuple_make(0, nullptr));
    EXPECT_EQ(kl_apply_binary(KL_BIN_LT, t, tuple_of({I(1), I(3)})), KL_TRUE);
    EXPECT_EQ(kl_apply_binary(KL_BIN_GE, t, tuple_of({I(1)})), KL_TRUE);
    // Two separately built tuples with equal items must hash alike, or one could not find a dict
    // entry stored under the other.
    EXPECT_EQ(kl_apply_unary(KL_UNARY_HASH, t), kl_apply_unary(KL_UNARY_HASH, tuple_of({I(1), I(2)})));
    EXPECT_NE(kl_apply_unary(KL_UNARY_HASH, t), kl_apply_unary(KL_UNARY_HASH, tuple_of({I(2), I(2)})));
    EXPECT_EQ(print_of(kl_value_subscript(t, kl_slice_make(I(1), KL_NONE, KL_NONE), KL_MARK)), "(2,)");
    // Tuples refuse a stepped slice even for a load, where lists accept it.
    EXPECT_EQ(raised_type(raised_by([&] {
                  kl_value_subscript(t, kl_slice_make(KL_NONE, KL_NONE, I(2)), KL_MARK);
              })),
              &kl_type_NotImplementedError);
    EXPECT_EQ(raised_type(raised_by([&] { kl_value_subscript(t, I(0), I(5)); })), &kl_type_TypeError);
    EXPECT_EQ(call(t, "index", {I(2)}), I(1));
    EXPECT_EQ(call(t, "count", {I(3)}), I(0));
}

// ---------------------------------------------------------------------------
// Sequence helpers

TEST(Containers, SliceNormalisation) {
    // The bounds come out ready for a loop over a sequence of length 5. Going forward they are
    // clamped to 0 and 5; going backward to 4 and -1, where -1 is the place before index 0 and not
    // the last item.
    const struct { kl_value_t start, stop, step; size_t len; kl_int_t s, e, st; } cases[] = {
        {KL_NONE, KL_NONE, I(-1), 5, 4, -1, -1},
        {I(1), I(100), KL_NONE, 5, 1, 5, 1},
        {I(-100), I(-1), KL_NONE, 5, 0, 4, 1},
        {I(10), I(-10), I(-2), 5, 4, -1, -2},
    };
    for (auto &c : cases) {
        kl_bound_slice_t b;
        kl_slice_indices(kl_slice_make(c.start, c.stop, c.step), c.len, &b);
        EXPECT_EQ(b.start, c.s);
        EXPECT_EQ(b.stop, c.e);
        EXPECT_EQ(b.step, c.st);
    }
    kl_bound_slice_t b;
    // The result tells whether the slice is a plain run with step 1. For [3:1:-1] it is not, and
    // the stop comes out as 2, the lowest index taken, since the items are 3 and 2.
    EXPECT_FALSE(kl_seq_fast_slice(5, kl_slice_make(I(3), I(1), I(-1)), &b));
    EXPECT_EQ(b.stop, 2);
    // A stop before the start is raised to the start, so the length, stop minus start, is 3 - 3 =
    // 0 and not negative.
    EXPECT_TRUE(kl_seq_fast_slice(5, kl_slice_make(I(3), I(1), KL_NONE), &b));
    EXPECT_EQ(b.stop, 3);
    EXPECT_EQ(print_of(kl_slice_make(I(1), KL_NONE, I(2))), "slice(1, None, 2)");

    const uint8_t x[] = "abc", y[] = "abd";
    EXPECT_TRUE(kl_seq_cmp_bytes(KL_BIN_LT, x, 3, y, 3));
    // When the common bytes agree the lengths decide: two bytes of abc are less than all three,
    // and for the same reason they are not equal. The lengths passed leave out the final null
    // byte.
    EXPECT_TRUE(kl_seq_cmp_bytes(KL_BIN_LT, x, 2, x, 3));
    EXPECT_FALSE(kl_seq_cmp_bytes(KL_BIN_GT, x, 3, x, 3));
    EXPECT_TRUE(kl_seq_cmp_bytes(KL_BIN_GE, x, 3, x, 3));
    EXPECT_FALSE(kl_seq_cmp_bytes(KL_BIN_EQ, x, 2, x, 3));
}

// ---------------------------------------------------------------------------
// dict and OrderedDict

TEST(Containers, DictBasics) {
    kl_value_t d = kl_dict_make(0);
    kl_dict_put(d, I(1), S("a"));
    // True equals 1 and hashes like it, so this put finds the existing entry. The value is
    // replaced but the first key stays, which is why 1 is printed.
    kl_dict_put(d, KL_TRUE, S("b"));
    EXPECT_EQ(print_of(d), "{1: 'b'}");
    EXPECT_EQ(call(d, "get", {S("x")}), KL_NONE);
    EXPECT_EQ(raised_type(raised_by([&] { call(d, "pop", {S("x")}); })), &kl_type_KeyError);
    EXPECT_EQ(call(d, "pop", {S("x"), I(5)}), I(5));
    // A missing key is stored with the default and the default is returned. The second call, with
    // 8, finds 7 and must leave it alone.
    EXPECT_EQ(call(d, "setdefault", {S("x"), I(7)}), I(7));
    EXPECT_EQ(kl_dict_fetch(d, S("x")), I(7));
    EXPECT_EQ(call(d, "setdefault", {S("x"), I(8)}), I(7));
    EXPECT_EQ(call(d, "pop", {S("x")}), I(7));
    kl_value_t e = raised_by([&] { kl_value_subscript(d, I(2), KL_MARK); });
    EXPECT_EQ(raised_type(e), &kl_type_KeyError);
    EXPECT_EQ(kl_apply_binary(KL_BIN_IN, I(1), d), KL_TRUE);
    kl_value_subscript(d, I(1), KL_NULL);
    EXPECT_EQ(kl_dict_len(d), 0u);
    EXPECT_EQ(raised_type(raised_by([&] { kl_dict_delete(d, I(1)); })), &kl_type_KeyError);

    kl_value_t pairs = construct(&kl_type_dict, {list_of({tuple_of({I(1), I(2)}), tuple_of({I(3), I(4)})})});
    EXPECT_EQ(kl_dict_len(pairs), 2u);
    EXPECT_EQ(kl_dict_fetch(pairs, I(3)), I(4));
    // Each item must hold exactly a key and a value: three items and one item are both a
    // ValueError.
    EXPECT_EQ(raised_type(raised_by([&] { construct(&kl_type_dict, {list_of({tuple_of({I(1), I(2), I(3)})})}); })),
              &kl_type_ValueError);
    EXPECT_EQ(raised_type(raised_by([&] { construct(&kl_type_dict, {list_of({tuple_of({I(1)})})}); })),
              &kl_type_ValueError);
    EXPECT_EQ(print_of(construct(&kl_type_dict, {}, {kw("a"), I(1)})), "{'a': 1}");
    EXPECT_EQ(raised_type(raised_by([&] { kl_dict_put(d, ints({1}), I(1)); })), &kl_type_TypeError);
}

TEST(Containers, DictPopitemAndOrder) {
    kl_value_t od = construct(&kl_type_OrderedDict);
    EXPECT_EQ(raised_type(raised_by([&] { call(od, "popitem"); })), &kl_type_KeyError);
    for (const char *k : {"z", "b", "y", "a"}) kl_dict_put(od, S(k), I(1));
    // Deleting b and putting it back moves it from second place to the end, as a new key. popitem
    // takes the last entry, so b comes out first.
    kl_dict_delete(od, S("b"));
    kl_dict_put(od, S("b"), I(2));
    EXPECT_EQ(print_of(od), "OrderedDict({'z': 1, 'y': 1, 'a': 1, 'b': 2})");
    EXPECT_EQ(print_of(call(od, "popitem")), "('b', 2)");
    EXPECT_EQ(print_of(call(od, "keys")), "dict_keys(['z', 'y', 'a'])");
    EXPECT_EQ(print_of(call(kl_dict_make(0), "keys")), "dict_keys([])");

    // A plain dict gives the entry in its lowest occupied slot.
    kl_value_t d = kl_dict_make(0);
    for (int i = 0; i < 6; i++) kl_dict_put(d, I(i * 7), I(i));
    size_t pos = 0;
    kl_hashmap_slot_t *first = kl_dict_next_entry(d, &pos);
    // The key and value are copied before popitem, because first points into the table that
    // popitem is about to change. Reading the slot afterwards would not show the removed entry.
    kl_value_t k = first->key, v = first->value;
    kl_value_t item = call(d, "popitem");
    EXPECT_TRUE(eq(item, tuple_of({k, v})));
    EXPECT_EQ(kl_dict_len(d), 5u);
    EXPECT_EQ(print_of(call(construct(&kl_type_dict, {}, {kw("a"), I(1)}), "items")), "dict_items([('a', 1)])");
    EXPECT_EQ(print_of(call(construct(&kl_type_dict, {}, {kw("a"), I(1)}), "values")), "dict_values([1])");
}

TEST(Containers, DictEqualityAndUnion) {
    kl_value_t od = construct(&kl_type_OrderedDict, {}, {kw("a"), I(1)});
    kl_value_t d = construct(&kl_type_dict, {}, {kw("a"), I(1)});
    // The left operand decides how the comparison is made, so the order of the two matters:
    // OrderedDict against dict is true here and dict against OrderedDict is false.
    EXPECT_EQ(kl_apply_binary(KL_BIN_EQ, od, d), KL_TRUE);
    EXPECT_EQ(kl_apply_binary(KL_BIN_EQ, d, od), KL_FALSE);
    kl_value_t od2 = construct(&kl_type_OrderedDict, {}, {kw("b"), I(2), kw("a"), I(1)});
    kl_value_t od3 = construct(&kl_type_OrderedDict, {}, {kw("a"), I(1), kw("b"), I(2)});
    call(od, "update", {}, {kw("b"), I(2)});
    // Between two OrderedDicts the order of the keys counts. The update put b after a, as in od3;
    // od2 has the same entries with b first and is unequal.
    EXPECT_EQ(kl_apply_binary(KL_BIN_EQ, od, od3), KL_TRUE);
    EXPECT_EQ(kl_apply_binary(KL_BIN_EQ, od, od2), KL_FALSE);
    EXPECT_EQ(kl_apply_binary(KL_BIN_EQ, d, I(1)), KL_FALSE);

    // The union builds a new dict and also accepts a list of pairs on the right. The print of d
    // shows it unchanged, while the in-place form further down adds the key 5 to d itself and
    // returns it.
    kl_value_t u = kl_apply_binary(KL_BIN_OR, d, list_of({tuple_of({I(5), I(6)})}));
    EXPECT_EQ(kl_dict_len(u), 2u);
    EXPECT_EQ(kl_dict_fetch(u, I(5)), I(6));
    EXPECT_EQ(print_of(d), "{'a': 1}");
    EXPECT_EQ(kl_apply_binary(KL_BIN_INPLACE_OR, d, u), d);
    EXPECT_EQ(kl_dict_len(d), 2u);
    // Updating a dict from itself must leave it as it was, without disturbing the table being
    // walked.
    call(d, "update", {d});
    EXPECT_EQ(kl_dict_len(d), 2u);
    kl_value_t f = call(d, "fromkeys", {ints({1, 2}), I(0)});
    EXPECT_EQ(kl_type_of(f), &kl_type_dict);
    EXPECT_EQ(kl_dict_len(f), 2u);
    EXPECT_EQ(kl_dict_fetch(f, I(2)), I(0));
}

TEST(Containers, ConstantDictRefusesChanges) {
    kl_value_t pi = kw("pi");
    kl_hashmap_slot_t table[] = {{pi, kl_small(3)}};
    kl_dict_rec_t *rec = kl_new<kl_dict_rec_t>();
    rec->base.type = &kl_type_dict;
    kl_hashmap_setup_fixed(&rec->map, 1, table);
    kl_value_t d = kl_obj(rec);
    EXPECT_EQ(kl_dict_fetch(d, pi), I(3));
    EXPECT_EQ(raised_type(raised_by([&] { kl_value_subscript(d, I(1), I(2)); })), &kl_type_TypeError);
    // The key pi is present, so the TypeError comes from the refusal to change the dict and cannot
    // be a KeyError for a missing key.
    EXPECT_EQ(raised_type(raised_by([&] { call(d, "pop", {pi}); })), &kl_type_TypeError);
    EXPECT_EQ(raised_type(raised_by([&] { call(d, "clear"); })), &kl_type_TypeError);
    // A copy of a constant dict is an ordinary one that can grow: it reaches two entries while the
    // original keeps one.
    kl_value_t c = call(d, "copy");
    kl_value_subscript(c, I(1), I(2));
    EXPECT_EQ(kl_dict_len(c), 2u);
    EXPECT_EQ(kl_dict_len(d), 1u);
}

TEST(Containers, DictJsonPrinting) {
    // An OrderedDict fixes the order of the two keys, so the whole text can be compared. In JSON
    // the integer key becomes a string, the tuple an array and the class name is left out; the
    // plain form keeps all three.
    kl_value_t d = construct(&kl_type_OrderedDict);
    kl_dict_put(d, I(1), I(2));
    kl_dict_put(d, S("k"), list_of({KL_TRUE, tuple_of({I(3)})}));
    EXPECT_EQ(print_of(d, KL_PRINT_JSON), "{\"1\":2,\"k\":[true,[3]]}");
    EXPECT_EQ(print_of(d, KL_PRINT_STR), "OrderedDict({1: 2, 'k': [True, (3,)]})");
}

// ---------------------------------------------------------------------------
// set and frozenset

TEST(Containers, SetOperations) {
    kl_value_t fs12 = construct(&kl_type_frozenset, {ints({1, 2})});
    kl_value_t fs2 = construct(&kl_type_frozenset, {ints({2})});
    // The intersection of two frozensets is a set, while the union below takes the type of its
    // left operand, a frozenset, although the right one is a set.
    kl_value_t i = kl_apply_binary(KL_BIN_AND, fs12, fs2);
    EXPECT_EQ(kl_type_of(i), &kl_type_set);
    EXPECT_EQ(print_of(i), "{2}");
    kl_value_t two[] = {I(2)}, one_two[] = {I(1), I(2)}, three[] = {I(3)};
    kl_value_t s2 = kl_set_make(1, two);
    kl_value_t u = kl_apply_binary(KL_BIN_OR, construct(&kl_type_frozenset, {ints({1})}), s2);
    EXPECT_EQ(kl_type_of(u), &kl_type_frozenset);
    EXPECT_EQ(kl_builtins_len(u), I(2));

    kl_value_t s12 = kl_set_make(2, one_two);
    // A count of 1 takes just the first word of the array, so s1 is {1} and a strict subset of
    // s12.
    kl_value_t s1 = kl_set_make(1, one_two);
    EXPECT_EQ(kl_apply_binary(KL_BIN_EQ, s12, fs12), KL_TRUE);
    EXPECT_EQ(kl_apply_binary(KL_BIN_LT, s1, s12), KL_TRUE);
    EXPECT_EQ(kl_apply_binary(KL_BIN_LT, s12, s12), KL_FALSE);
    EXPECT_EQ(kl_apply_binary(KL_BIN_GE, s12, s1), KL_TRUE);
    // The operators accept only sets on both sides and raise for a list. The named methods below
    // take lists and read their items.
    EXPECT_EQ(raised_type(raised_by([&] { kl_apply_binary(KL_BIN_LE, s1, ints({1})); })), &kl_type_TypeError);
    EXPECT_EQ(call(s1, "issubset", {ints({1})}), KL_TRUE);
    EXPECT_EQ(call(s12, "issuperset", {ints({3})}), KL_FALSE);
    EXPECT_EQ(call(s12, "isdisjoint", {ints({3, 4})}), KL_TRUE);

    kl_value_t s = kl_set_make(0, nullptr);
    // The items are applied one at a time to the empty set: 1 is added, the second 1 removes it
    // again and 2 is added, leaving {2}. Duplicates in the argument therefore matter.
    call(s, "symmetric_difference_update", {ints({1, 1, 2})});
    EXPECT_EQ(print_of(s), "{2}");
    // Several arguments are subtracted in turn: {1, 2} without {1} is {2}, and without s12 nothing
    // is left. The next line shows that s12 itself was not changed.
    EXPECT_EQ(print_of(call(s12, "difference", {ints({1}), s12})), "set()");
    EXPECT_EQ(print_of(call(s12, "difference", {ints({1})})), "{2}");
    kl_value_t x = kl_apply_binary(KL_BIN_XOR, s12, kl_set_make(1, three));
    EXPECT_EQ(kl_builtins_len(x), I(3));
    EXPECT_EQ(kl_apply_binary(KL_BIN_IN, I(3), x), KL_TRUE);
    // The in-place operators work on a copy so that s12 stays {1, 2} for the checks after them.
    // Both must return the same object: the first leaves {1}, the second nothing.
    kl_value_t t = call(s12, "copy");
    EXPECT_EQ(kl_apply_binary(KL_BIN_INPLACE_AND, t, s1), t);
    EXPECT_EQ(print_of(t), "{1}");
    EXPECT_EQ(kl_apply_binary(KL_BIN_INPLACE_SUB, t, s1), t);
    EXPECT_EQ(print_of(t), "set()");
    EXPECT_EQ(call(s12, "__contains__", {I(2)}), KL_TRUE);
    EXPECT_EQ(kl_apply_binary(KL_BIN_IN, I(3), fs12), KL_FALSE);

    call(t, "update", {ints({5}), tuple_of({I(6)})});
    // Discarding an absent item is silent, where remove raises KeyError. After 5 is removed only 6
    // is left, so the result of pop is certain despite a set having no order.
    call(t, "discard", {I(9)});
    call(t, "remove", {I(5)});
    EXPECT_EQ(raised_type(raised_by([&] { call(t, "remove", {I(5)}); })), &kl_type_KeyError);
    EXPECT_EQ(call(t, "pop"), I(6));
    EXPECT_EQ(raised_type(raised_by([&] { call(t, "pop"); })), &kl_type_KeyError);
    kl_value_t pair[2];
    // The pair is not initialised, so on a missing method the lookup itself has to write KL_NULL
    // into its first word.
    kl_method_find(fs12, kl_qstr_intern_cstr("add"), pair);
    EXPECT_EQ(pair[0], KL_NULL);
}

TEST(Containers, SetPrintingAndHashing) {
    EXPECT_EQ(print_of(kl_set_make(0, nullptr)), "set()");
    EXPECT_EQ(print_of(construct(&kl_type_frozenset)), "frozenset()");
    EXPECT_EQ(print_of(construct(&kl_type_frozenset, {ints({1})})), "frozenset({1})");
    kl_value_t a = construct(&kl_type_frozenset, {ints({1, 2})});
    kl_value_t b = construct(&kl_type_frozenset, {ints({2, 1})});
    // The hash may not depend on the order in which the items were added, since the two frozensets
    // are equal.
    EXPECT_EQ(kl_apply_unary(KL_UNARY_HASH, a), kl_apply_unary(KL_UNARY_HASH, b));
    kl_value_t s = kl_set_make(0, nullptr);
    // A set can change and so has no hash; its slot answers KL_NULL, as the one of list does.
    EXPECT_EQ(KL_TYPE_SLOT(&kl_type_set, unary)(KL_UNARY_HASH, s), KL_NULL);
    // A frozenset is itself a set element.
    kl_set_add_item(s, a);
    // The element added was a, but b is found, so membership goes by hash and equality and not by
    // identity.
    EXPECT_EQ(kl_apply_binary(KL_BIN_IN, b, s), KL_TRUE);
}

// ---------------------------------------------------------------------------
// deque

TEST(Containers, Deque) {
    // Four appends meet each limit. With flags 0 a full deque drops its oldest item, so 3 keeps 2,
    // 3, 4 and 0 keeps nothing. With flags 1 the fourth append raises instead and the first three
    // items stay.
    const struct { kl_int_t maxlen; kl_int_t flags; const char *after; bool raises; } cases[] = {
        {3, 0, "[2, 3, 4]", false},
        {3, 1, "[1, 2, 3]", true},
        {0, 0, "[]", false},
        {5, 0, "[1, 2, 3, 4]", false},
    };
    for (auto &c : cases) {
        kl_value_t d = construct(&kl_type_deque, {kl_tuple_make(0, nullptr), I(c.maxlen), I(c.flags)});
        kl_value_t e = raised_by([&] {
            for (int i = 1; i <= 4; i++) call(d, "append", {I(i)});
        });
        EXPECT_EQ(e != KL_NULL, c.raises) << c.maxlen;
        EXPECT_EQ(print_of(construct(&kl_type_list, {d})), c.after) << c.maxlen;
    }
    // The deque is full from the start. After index 0 is set to 9 it holds 9, 2, 3, and appendleft
    // makes room at the other end by dropping 3, giving 0, 9, 2.
    kl_value_t d = construct(&kl_type_deque, {ints({1, 2, 3}), I(3)});
    EXPECT_EQ(kl_value_subscript(d, I(-1), KL_MARK), I(3));
    kl_value_subscript(d, I(0), I(9));
    EXPECT_EQ(raised_type(raised_by([&] { kl_value_subscript(d, I(3), KL_MARK); })), &kl_type_IndexError);
    call(d, "appendleft", {I(0)});
    EXPECT_EQ(print_of(construct(&kl_type_list, {d})), "[0, 9, 2]");
    EXPECT_EQ(call(d, "pop"), I(2));
    EXPECT_EQ(call(d, "popleft"), I(0));
    EXPECT_EQ(call(d, "popleft"), I(9));
    EXPECT_EQ(kl_value_truth(d), false);
    EXPECT_EQ(raised_type(raised_by([&] { call(d, "pop"); })), &kl_type_IndexError);
    // The limit is required and may not be negative: -1 is a ValueError and leaving it out a
    // TypeError.
    EXPECT_EQ(raised_type(raised_by([&] { construct(&kl_type_deque, {ints({}), I(-1)}); })), &kl_type_ValueError);
    EXPECT_EQ(raised_type(raised_by([&] { construct(&kl_type_deque, {ints({})}); })), &kl_type_TypeError);
    kl_value_t full = construct(&kl_type_deque, {ints({1, 2}), I(2), I(1)});
    // The flag that forbids dropping items holds for the left end as well.
    EXPECT_EQ(raised_type(raised_by([&] { call(full, "appendleft", {I(0)}); })), &kl_type_IndexError);
    kl_value_t zero = construct(&kl_type_deque, {ints({}), I(0)});
    call(zero, "appendleft", {I(1)});
    EXPECT_EQ(kl_builtins_len(zero), I(0));
    // With a limit of 0 the item is thrown away before it reaches storage, so the slot stays null
    // as well as the length staying 0.
    EXPECT_EQ(kl_ptr<kl_deque_t>(zero)->items[0], KL_NULL);
}
