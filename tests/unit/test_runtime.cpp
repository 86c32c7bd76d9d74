// The runtime core: operators over small ints, operator dispatch to slots,
// names, calls with * and **, method lookup and binding, iteration,
// unpacking, the import steps and resuming iterator objects.
#include <gtest/gtest.h>
#include "tests/unit/testutil.h"
#include <cstring>
#include <string>
#include <vector>
#include "core/exc.h"
#include "core/map.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/state.h"

// Big integers, when they are linked in.
kl_value_t kl_int_big_from_signed(kl_int_t value) __attribute__((weak));

namespace {


// Boxes an int as a small-int word. The tests compare such words directly, so this suits only
// values within MINS..MAXS; larger results have to be checked through their printed text.
kl_value_t S(kl_int_t i) { return kl_small(i); }
// The range is lopsided: MAXS is 2^62 - 1 and MINS is -2^62. So -MAXS still fits, while negating
// MINS gives 2^62, one past the end.
constexpr kl_int_t MAXS = KL_SMALL_MAX;
constexpr kl_int_t MINS = KL_SMALL_MIN;

// ---------------------------------------------------------------------------
// Test types

// An iterator over a constant array of small ints.
struct iter_t {
    // The object head has to come first, because kl_new_instance and kl_ptr treat the start of the
    // block as the object.
    kl_objhead_t base;
    // Borrowed, not copied: the array must outlive the iterator, which is why the tests pass
    // static arrays.
    const kl_int_t *vals;
    size_t pos, len;
};
// Hands out the items in order. At the end it returns KL_NULL without moving pos, so asking again
// after the end gives KL_NULL again instead of reading past the array.
kl_value_t iter_next(kl_value_t it) {
    iter_t *i = kl_ptr<iter_t>(it);
    if (i->pos == i->len) return KL_NULL;
    return kl_small(i->vals[i->pos++]);
}
// Written out: the iterate slot's member is the next-item function.
constinit const kl_type_t test_iter_type = {
    {&kl_type_type}, KL_TF_ITER_NEXT, KLQ_iter, kl_slot_order({KL_SLOT_iterate}), {{.iternext = iter_next}}};

// Each iterator is used up as it is walked, so a test that needs the items twice makes a second
// one over the same array.
kl_value_t make_iter(const kl_int_t *vals, size_t n) {
    iter_t *i = kl_ptr<iter_t>(kl_new_instance(sizeof(iter_t), &test_iter_type));
    i->vals = vals;
    i->pos = 0;
    i->len = n;
    return kl_obj(i);
}

// A callable that records its call; the values it sees are small ints and
// interned strings only, so a plain vector may hold them.
struct call_rec_t {
    // Overwritten by every recorded call, so a test must check it before it makes the next one.
    // args holds the n_pos positional values first, then n_kw pairs of key and value.
    size_t n_pos = 0, n_kw = 0;
    std::vector<kl_value_t> args;
} last_call;

// Stands in for a function body. It returns the number of positional arguments it received, so the
// result alone shows whether a self was put in front: two arguments give 2, and the same two with
// a self give 3.
kl_value_t record_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    last_call.n_pos = n_pos;
    last_call.n_kw = n_kw;
    last_call.args.assign(args, args + n_pos + 2 * n_kw);
    return kl_small((kl_int_t)n_pos);
}
// With no flags set, a function of this type is passed on as it is and takes no self, unlike the
// two types below that share its call slot.
KL_TYPE(test_callable_type, KLQ_function, 0, (call, record_call));
constinit const kl_objhead_t recorder = {&test_callable_type};
kl_value_t REC() { return kl_obj(&recorder); }

// Functions that bind self (a bytecode-like function and a built-in one).
KL_TYPE(test_bindfn_type, KLQ_function, KL_TF_METHOD_BINDS, (call, record_call));
// Differs from the type above only by KL_TF_NATIVE_FUNC, so any difference in how the two are
// bound comes from that flag.
KL_TYPE(test_nativefn_type, KLQ_function, KL_TF_METHOD_BINDS | KL_TF_NATIVE_FUNC, (call, record_call));
constinit const kl_objhead_t bind_fn = {&test_bindfn_type};
constinit const kl_objhead_t native_fn = {&test_nativefn_type};

// Members: append -> binding function, clear -> built-in function,
// count -> a plain value. Filled before the first lookup.
kl_hashmap_slot_t member_slots[3];
// The map is built by hand over member_slots, so the numbers here, the array's length and the
// entries in fill_members have to change together.
constinit kl_dict_rec_t holder_members = {{&kl_type_dict}, {(3 << 3) | 7, 3, member_slots}};
// Writes the same three entries on each call, so a test that looks members up can call it first,
// whatever order the tests run in.
void fill_members() {
    member_slots[0] = {kl_qstr_value(KLQ_append), kl_obj(&bind_fn)};
    member_slots[1] = {kl_qstr_value(KLQ_clear), kl_obj(&native_fn)};
    member_slots[2] = {kl_qstr_value(KLQ_count), kl_small(5)};
}

// Its attribute slot answers `get` itself, raises for `close` (AttributeError)
// and `throw` (ValueError), accepts stores of `value`, and sends everything
// else on to the members.
void holder_attr(kl_value_t obj, kl_qstr_t name, kl_value_t *dest) {
    // KL_MARK in dest[0] on entry means a store. Setting dest[0] to KL_NULL reports it as done;
    // leaving dest alone refuses it, which kl_attr_set turns into an AttributeError. The stored
    // value itself is not kept.
    if (dest[0] == KL_MARK) {
        if (name == KLQ_value) dest[0] = KL_NULL;
        return;
    }
    // On a load, an answer goes into dest[0]. KL_MARK in dest[1] instead asks the lookup to go on
    // to the type's members, which is how `append`, `clear` and `count` are found.
    if (name == KLQ_get) dest[0] = kl_small(1);
    else if (name == KLQ_close) kl_throw_msg(&kl_type_AttributeError, "no close");
    else if (name == KLQ_throw) kl_throw_value_error("bad lookup");
    else dest[1] = KL_MARK;
}
KL_TYPE(test_holder_type, KLQ_object, 0, (attribute, holder_attr), (members, &holder_members));
// Shares holder_members with the type above but has KL_TF_USER_CLASS and no attribute slot, so the
// same built-in `clear` can be looked up under both binding rules.
KL_TYPE(test_user_type, KLQ_object, KL_TF_USER_CLASS, (members, &holder_members));
constinit const kl_objhead_t holder = {&test_holder_type};
constinit const kl_objhead_t user_obj = {&test_user_type};

// Binary slot: + gives 100, reflected + gives 200, nothing else.
kl_value_t adder_binary(int op, kl_value_t l, kl_value_t r) {
    // The two fixed results show which route the operator took: 100 means the adder was asked as
    // the left operand, 200 as the right one. The operands are ignored, and KL_NULL declines any
    // other operation, in-place ones included.
    if (op == KL_BIN_ADD) return kl_small(100);
    if (op == KL_BIN_REVERSE_ADD) return kl_small(200);
    return KL_NULL;
}
KL_TYPE(test_adder_type, KLQ_object, 0, (binary, adder_binary));
constinit const kl_objhead_t adder = {&test_adder_type};
// With no slots at all, an object of this type shows what the runtime does when a type offers
// nothing.
KL_TYPE_EMPTY(test_plain_type, KLQ_object, 0);
constinit const kl_objhead_t plain = {&test_plain_type};

// The message of an exception: its first argument's text.
// ---------------------------------------------------------------------------
// Small-int operators

struct binop_case_t {
    int op;
    kl_int_t a, b;
    kl_int_t want;              // when err is null
    // Null means the operation must not raise. Otherwise the raised type has to be exactly this
    // one, and want is ignored.
    const kl_type_t *err;
};

// Floor division rounds towards minus infinity and the remainder takes the divisor's sign: -7 = -4
// * 2 + 1 and 7 = -4 * -2 - 1. Plain C++ division would give -3 for both quotients. The largest
// results sit right at the edge of the range, such as 2^31 * -2^31 = MINS.
TEST(RuntimeOps, SmallIntTable) {
    const binop_case_t cases[] = {
        {KL_BIN_ADD, 2, 3, 5, nullptr},
        {KL_BIN_INPLACE_ADD, 2, 3, 5, nullptr},
        {KL_BIN_SUB, -7, 3, -10, nullptr},
        {KL_BIN_MUL, -6, 7, -42, nullptr},
        {KL_BIN_MUL, (kl_int_t)1 << 31, -((kl_int_t)1 << 31), MINS, nullptr},
        {KL_BIN_FLOORDIV, -7, 2, -4, nullptr},
        {KL_BIN_FLOORDIV, 7, -2, -4, nullptr},
        {KL_BIN_MOD, -7, 2, 1, nullptr},
        {KL_BIN_MOD, 7, -2, -1, nullptr},
        {KL_BIN_INPLACE_MOD, MINS, -1, 0, nullptr},
        {KL_BIN_POW, 3, 4, 81, nullptr},
        {KL_BIN_POW, -2, 61, -((kl_int_t)1 << 61), nullptr},
        {KL_BIN_POW, 7, 0, 1, nullptr},
        {KL_BIN_LSHIFT, 1, 61, (kl_int_t)1 << 61, nullptr},
        {KL_BIN_LSHIFT, -1, 62, MINS, nullptr},
        {KL_BIN_RSHIFT, -1, 100, -1, nullptr},
        {KL_BIN_RSHIFT, MAXS, 61, 1, nullptr},
        {KL_BIN_OR, 12, 3, 15, nullptr},
        {KL_BIN_XOR, 12, 10, 6, nullptr},
        {KL_BIN_INPLACE_AND, 12, 10, 8, nullptr},
        {KL_BIN_LSHIFT, 1, -1, 0, &kl_type_ValueError},
        {KL_BIN_RSHIFT, 1, -1, 0, &kl_type_ValueError},
        {KL_BIN_FLOORDIV, 7, 0, 0, &kl_type_ZeroDivisionError},
        {KL_BIN_MOD, 7, 0, 0, &kl_type_ZeroDivisionError},
        {KL_BIN_TRUEDIV, 7, 0, 0, &kl_type_ZeroDivisionError},
        {KL_BIN_DIVMOD, 7, 0, 0, &kl_type_ZeroDivisionError},
        {KL_BIN_POW, 0, -1, 0, &kl_type_ZeroDivisionError},
        {KL_BIN_IN, 1, 2, 0, &kl_type_TypeError},
        {KL_BIN_MATMUL, 1, 2, 0, &kl_type_TypeError},
    };
    for (const auto &c : cases) {
        kl_value_t r = KL_NULL;
        // raised_by gives KL_NULL when the call returns normally, and the lambda leaves the result
        // in r. After a raise r is still KL_NULL, so r is looked at only once exc is known to be
        // null.
        kl_value_t exc = raised_by([&] { r = kl_apply_binary(c.op, S(c.a), S(c.b)); });
        if (c.err != nullptr) {
            EXPECT_EQ(raised_type(exc), c.err) << "op " << c.op << " " << c.a << ", " << c.b;
        } else {
            ASSERT_EQ(exc, KL_NULL) << "op " << c.op << " " << c.a << ", " << c.b << ": " << exc_arg_text(exc);
            EXPECT_EQ(r, S(c.want)) << "op " << c.op << " " << c.a << ", " << c.b;
        }
    }
    // Comparisons answer with the boolean words, not with small ints 0 and 1, hence kl_bool around
    // the expected value.
    struct { int op; kl_int_t a, b; bool want; } cmp[] = {
        {KL_BIN_LT, -1, 0, true}, {KL_BIN_GT, -1, 0, false}, {KL_BIN_LE, 3, 3, true},
        {KL_BIN_GE, 2, 3, false}, {KL_BIN_EQ, 4, 4, true}, {KL_BIN_NE, 4, 4, false},
        {KL_BIN_IS, 4, 4, true},
    };
    for (const auto &c : cmp) EXPECT_EQ(kl_apply_binary(c.op, S(c.a), S(c.b)), kl_bool(c.want)) << c.op;
}

// True division and a negative power give floats even for int operands. 3.5 and 0.5 are exact in
// binary, so comparing with == is sound. divmod(-7, 2) follows the floor rule: -4 and 1, because
// -4 * 2 + 1 = -7.
TEST(RuntimeOps, DivisionResultsAndDivmod) {
    kl_value_t q = kl_apply_binary(KL_BIN_TRUEDIV, S(7), S(2));
    ASSERT_EQ(kl_type_of(q), &kl_type_float);
    EXPECT_EQ(kl_ptr<kl_boxed_float_t>(q)->value, 3.5);
    kl_value_t h = kl_apply_binary(KL_BIN_POW, S(2), S(-1));
    ASSERT_EQ(kl_type_of(h), &kl_type_float);
    EXPECT_EQ(kl_ptr<kl_boxed_float_t>(h)->value, 0.5);
    kl_value_t d = kl_apply_binary(KL_BIN_DIVMOD, S(-7), S(2));
    ASSERT_EQ(kl_type_of(d), &kl_type_tuple);
    EXPECT_EQ(kl_ptr<kl_tuple_rec_t>(d)->len, 2u);
    EXPECT_EQ(kl_ptr<kl_tuple_rec_t>(d)->items[0], S(-4));
    EXPECT_EQ(kl_ptr<kl_tuple_rec_t>(d)->items[1], S(1));
}

// Results beyond the small-int range are int objects once the big integers
// are linked in; until then they raise OverflowError, never wrap.
TEST(RuntimeOps, OverflowPromotes) {
    // The results do not fit a small int, so they are compared as printed decimals.
    // 4611686018427387904 is 2^62, the first value above MAXS. 3 to the power 40 lies between 2^63
    // and 2^64, so a wrapped 64-bit product would print as a negative number.
    struct { int op; kl_int_t a, b; const char *text; } cases[] = {
        {KL_BIN_ADD, MAXS, 1, "4611686018427387904"},
        {KL_BIN_SUB, MINS, 1, "-4611686018427387905"},
        {KL_BIN_FLOORDIV, MINS, -1, "4611686018427387904"},
        {KL_BIN_DIVMOD, MINS, -1, "(4611686018427387904, 0)"},
        {KL_BIN_LSHIFT, 1, 62, "4611686018427387904"},
        {KL_BIN_LSHIFT, 1, 70, "1180591620717411303424"},
        {KL_BIN_LSHIFT, 3, 64, "55340232221128654848"},
        {KL_BIN_MUL, (kl_int_t)1 << 31, (kl_int_t)1 << 31, "4611686018427387904"},
        {KL_BIN_POW, 3, 40, "12157665459056928801"},
        {KL_BIN_INPLACE_POW, 2, 62, "4611686018427387904"},
    };
    // The function is declared weak, so its address is null when no definition is linked in. The
    // test asks this at run time and picks the matching expectation, so the same source serves
    // both builds.
    bool big = &kl_int_big_from_signed != nullptr;
    for (const auto &c : cases) {
        kl_value_t r = KL_NULL;
        kl_value_t exc = raised_by([&] { r = kl_apply_binary(c.op, S(c.a), S(c.b)); });
        if (big) {
            ASSERT_EQ(exc, KL_NULL) << c.text << ": " << exc_arg_text(exc);
            EXPECT_EQ(print_of(r), c.text);
        } else {
            EXPECT_EQ(raised_type(exc), &kl_type_OverflowError) << c.text;
        }
    }
    kl_value_t r = KL_NULL;
    // Only MINS can overflow here: its negation and its absolute value are both 2^62, one more
    // than MAXS.
    kl_value_t exc = raised_by([&] { r = kl_apply_unary(KL_UNARY_NEG, S(MINS)); });
    if (big) EXPECT_EQ(print_of(r), "4611686018427387904");
    else EXPECT_EQ(raised_type(exc), &kl_type_OverflowError);
    exc = raised_by([&] { r = kl_apply_unary(KL_UNARY_ABS, S(MINS)); });
    if (big) EXPECT_EQ(print_of(r), "4611686018427387904");
    else EXPECT_EQ(raised_type(exc), &kl_type_OverflowError);
}

TEST(RuntimeOps, UnarySmallAndFallbacks) {
    EXPECT_EQ(kl_apply_unary(KL_UNARY_ABS, S(-5)), S(5));
    EXPECT_EQ(kl_apply_unary(KL_UNARY_NEG, S(MAXS)), S(-MAXS));
    // Inverting x gives -x - 1, so 5 becomes -6.
    EXPECT_EQ(kl_apply_unary(KL_UNARY_INVERT, S(5)), S(-6));
    EXPECT_EQ(kl_apply_unary(KL_UNARY_NOT, S(0)), KL_TRUE);
    EXPECT_EQ(kl_apply_unary(KL_UNARY_BOOL, S(3)), KL_TRUE);
    EXPECT_EQ(kl_apply_unary(KL_UNARY_HASH, S(-9)), S(-9));
    // Interned strings hash by their stored hash.
    kl_value_t q = kl_qstr_value(KLQ_append);
    EXPECT_EQ(kl_apply_unary(KL_UNARY_HASH, q), S((kl_int_t)kl_qstr_hash_of(KLQ_append)));
    // No unary slot: the hash is the word, truth is true, conversions
    // decline, anything else is a TypeError naming the method.
    kl_value_t p = kl_obj(&plain);
    // The expected hash is the object's own word, boxed as a small int.
    EXPECT_EQ(kl_apply_unary(KL_UNARY_HASH, p), kl_small((kl_int_t)p));
    EXPECT_EQ(kl_apply_unary(KL_UNARY_BOOL, p), KL_TRUE);
    EXPECT_EQ(kl_apply_unary(KL_UNARY_INT, p), KL_NULL);
    EXPECT_EQ(kl_apply_unary(KL_UNARY_FLOAT, p), KL_NULL);
    kl_value_t exc = raised_by([&] { kl_apply_unary(KL_UNARY_NEG, p); });
    ASSERT_EQ(raised_type(exc), &kl_type_TypeError);
    EXPECT_NE(exc_arg_text(exc).find("__neg__"), std::string::npos) << exc_arg_text(exc);
}

TEST(RuntimeOps, SlotDispatchInplaceAndReflected) {
    kl_value_t a = kl_obj(&adder), p = kl_obj(&plain);
    // The adder is on the left, so its slot sees KL_BIN_ADD and gives 100. In the reflected cases
    // below the left operand has no answer for an adder, and the adder is asked again with
    // KL_BIN_REVERSE_ADD.
    EXPECT_EQ(kl_apply_binary(KL_BIN_ADD, a, S(1)), S(100));
    // No in-place slot: the plain operation serves.
    EXPECT_EQ(kl_apply_binary(KL_BIN_INPLACE_ADD, a, S(1)), S(100));
    // The left operand declines: the right one's reflected form answers.
    EXPECT_EQ(kl_apply_binary(KL_BIN_ADD, S(1), a), S(200));
    // Three steps have to fail before this succeeds: plain has no binary slot for the in-place
    // form or the ordinary one, so only the right operand's reflected + is left to give 200.
    EXPECT_EQ(kl_apply_binary(KL_BIN_INPLACE_ADD, p, a), S(200));
    // An unsupported in-place operation names the operator as written.
    kl_value_t exc = raised_by([&] { kl_apply_binary(KL_BIN_INPLACE_ADD, p, S(1)); });
    ASSERT_EQ(raised_type(exc), &kl_type_TypeError);
    EXPECT_NE(exc_arg_text(exc).find("__add__"), std::string::npos) << exc_arg_text(exc);
    exc = raised_by([&] { kl_apply_binary(KL_BIN_SUB, S(1), p); });
    ASSERT_EQ(raised_type(exc), &kl_type_TypeError);
    std::string m = exc_arg_text(exc);
    EXPECT_NE(m.find("__sub__"), std::string::npos) << m;
    // The operand types must appear in source order, the left one first, even though the right
    // operand may have been asked as well.
    EXPECT_LT(m.find("'int'"), m.find("'object'")) << m;
}

TEST(RuntimeOps, ContainsWalksIterators) {
    static const kl_int_t vals[] = {1, 2, 3};
    // A type with no containment of its own is searched by iterating. 3 is the last item, so all
    // three are fetched; 5 runs the iterator to its end. Each search gets a new iterator because
    // the previous one has been consumed.
    EXPECT_EQ(kl_apply_binary(KL_BIN_IN, S(3), make_iter(vals, 3)), KL_TRUE);
    EXPECT_EQ(kl_apply_binary(KL_BIN_IN, S(5), make_iter(vals, 3)), KL_FALSE);
    kl_value_t exc = raised_by([] { kl_apply_binary(KL_BIN_IN, S(1), kl_obj(&plain)); });
    EXPECT_EQ(raised_type(exc), &kl_type_TypeError);
}

TEST(RuntimeOps, ExceptionMatch) {
    kl_value_t verr = kl_exc_make(&kl_type_ValueError);
    kl_value_t kerr = kl_exc_make(&kl_type_KeyError);
    // The second entry is deliberately no exception class. Entries are tried in order and the
    // search stops at a match: the ValueError matches at once and never reaches 5, while the
    // KeyError passes the first entry, meets 5 and raises TypeError.
    kl_value_t items[2] = {kl_obj(&kl_type_ValueError), S(5)};
    kl_value_t classes = kl_tuple_make(2, items);
    EXPECT_EQ(kl_apply_binary(KL_BIN_EXC_MATCH, verr, kl_obj(&kl_type_Exception)), KL_TRUE);
    EXPECT_EQ(kl_apply_binary(KL_BIN_EXC_MATCH, kerr, kl_obj(&kl_type_ValueError)), KL_FALSE);
    EXPECT_EQ(kl_apply_binary(KL_BIN_EXC_MATCH, verr, classes), KL_TRUE);
    kl_value_t exc = raised_by([&] { kl_apply_binary(KL_BIN_EXC_MATCH, kerr, classes); });
    EXPECT_EQ(raised_type(exc), &kl_type_TypeError);
    exc = raised_by([&] { kl_apply_binary(KL_BIN_EXC_MATCH, verr, S(1)); });
    EXPECT_EQ(raised_type(exc), &kl_type_TypeError);
}

// ---------------------------------------------------------------------------
// Names

TEST(RuntimeNames, LocalsGlobalsBuiltinsOverride) {
    kl_thread_ctx_t *ctx = kl_ctx();
    // The context is shared by all tests on this thread, so the locals replaced below have to be
    // put back before the test ends.
    kl_value_t saved_locals = ctx->locals;
    kl_assign_global(KLQ_start, S(1));
    EXPECT_EQ(kl_lookup_name(KLQ_start), S(1));
    // A separate locals dict is searched first.
    ctx->locals = kl_dict_make(1);
    // With separate locals in place, storing a name touches only them: the lookup by name now
    // gives 2 while the global stays 1.
    kl_assign_name(KLQ_start, S(2));
    EXPECT_EQ(kl_lookup_name(KLQ_start), S(2));
    EXPECT_EQ(kl_lookup_global(KLQ_start), S(1));
    // Removal also works on the locals alone. The global 1 becomes visible again, and a second
    // removal raises KeyError although a global of that name still exists.
    kl_remove_name(KLQ_start);
    EXPECT_EQ(kl_lookup_name(KLQ_start), S(1));
    EXPECT_EQ(raised_type(raised_by([] { kl_remove_name(KLQ_start); })), &kl_type_KeyError);
    ctx->locals = saved_locals;
    kl_remove_global(KLQ_start);
    EXPECT_EQ(raised_type(raised_by([] { kl_remove_global(KLQ_start); })), &kl_type_KeyError);

    kl_value_t exc = raised_by([] { kl_lookup_name(KLQ_stop); });
    ASSERT_EQ(raised_type(exc), &kl_type_NameError);
    EXPECT_NE(exc_arg_text(exc).find("stop"), std::string::npos) << exc_arg_text(exc);
    // The override dictionary comes after the globals.
    kl_value_t over = kl_dict_make(2);
    // `stop` has just been shown to be undefined, so finding 7 afterwards can only come from this
    // dictionary. Once the global is set to 9 it hides the override.
    kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(over)->map, kl_qstr_value(KLQ_stop), KL_SEEK_ADD)->value = S(7);
    kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(over)->map, kl_qstr_value(KLQ___build_class__), KL_SEEK_ADD)->value = S(8);
    kl_state.roots.builtins_override = over;
    EXPECT_EQ(kl_lookup_name(KLQ_stop), S(7));
    EXPECT_EQ(kl_lookup_build_class(), S(8));
    kl_assign_global(KLQ_stop, S(9));
    EXPECT_EQ(kl_lookup_name(KLQ_stop), S(9));
    kl_remove_global(KLQ_stop);
    // The override is part of the global state. If it stayed set, later tests would find these
    // entries in place of the real built-ins.
    kl_state.roots.builtins_override = KL_NULL;
}

// A remembered global slot counts only inside the globals' current table:
// a dict and its table may stand where freed ones stood, the table with
// fewer slots, and what lies past its end may look like the name's slot.
TEST(RuntimeNames, GlobalSlotPastTheTableEnd) {
    kl_thread_ctx_t *ctx = kl_ctx();
    kl_value_t saved_globals = ctx->globals, saved_locals = ctx->locals;
    kl_value_t g = kl_dict_make(0);
    // Both point at the new dictionary, as they do at module level, so the test controls the table
    // that global lookups search.
    ctx->globals = ctx->locals = g;
    kl_hashmap_t *map = &kl_ptr<kl_dict_rec_t>(g)->map;
    // Names until start lands past the first four slots.
    const char *fill[] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9"};
    kl_assign_global(KLQ_start, S(1));
    // Adding names may move the table and change every position, so the slot of `start` is
    // searched for again on each round. The loop ends when the slot index is 4 or more, or after
    // ten filler names.
    for (size_t i = 0; i < 10 && (size_t)(kl_hashmap_find(map, kl_qstr_value(KLQ_start), KL_SEEK_FIND) - map->table) < 4; i++)
        kl_assign_global(kl_qstr_intern_cstr(fill[i]), S(0));
    size_t at = (size_t)(kl_hashmap_find(map, kl_qstr_value(KLQ_start), KL_SEEK_FIND) - map->table);
    ASSERT_GE(at, 4u);
    // This lookup has to come before the table is altered: it is what makes the runtime remember
    // the slot.
    EXPECT_EQ(kl_lookup_global(KLQ_start), S(1));  // remembered at slot `at`
    // The same table now read as one of 4 slots holding start with another
    // value; the old slot past its end still holds the old entry.
    kl_hashmap_slot_t *t = map->table;
    // Only the first four slots are cleared. The slot at `at` keeps `start` with 1, so a lookup
    // that trusted the remembered position without checking it against alloc would find a matching
    // key there.
    for (size_t i = 0; i < 4; i++) t[i] = {KL_NULL, KL_NULL};
    map->alloc = 4;
    map->word0 = KL_MAP_ALL_INTERNED;
    kl_hashmap_find(map, kl_qstr_value(KLQ_start), KL_SEEK_ADD)->value = S(2);
    // If the insertion had allocated a new table, the old entry would no longer lie just past the
    // end and the next check would prove nothing.
    ASSERT_EQ(map->table, t);
    // 2 is the entry inside the four-slot table; 1 would be the leftover beyond it.
    EXPECT_EQ(kl_lookup_global(KLQ_start), S(2));
    ctx->globals = saved_globals;
    ctx->locals = saved_locals;
}

// ---------------------------------------------------------------------------
// Calls

TEST(RuntimeCalls, InvokeAndMethodPairs) {
    EXPECT_EQ(raised_type(raised_by([] { kl_invoke0(S(3)); })), &kl_type_TypeError);
    EXPECT_EQ(kl_invoke2(REC(), S(1), S(2)), S(2));
    // The layout that a method lookup leaves for a call: the function, its self or KL_NULL, then
    // the arguments. The counts passed to kl_invoke_method leave self out. With KL_NULL the
    // function gets two arguments, and with 9 as self it gets three.
    kl_value_t pair[4] = {REC(), KL_NULL, S(10), S(11)};
    EXPECT_EQ(kl_invoke_method(2, 0, pair), S(2));
    EXPECT_EQ(last_call.args, (std::vector<kl_value_t>{S(10), S(11)}));
    pair[1] = S(9);
    EXPECT_EQ(kl_invoke_method(2, 0, pair), S(3));
    EXPECT_EQ(last_call.args, (std::vector<kl_value_t>{S(9), S(10), S(11)}));
}

TEST(RuntimeCalls, SpreadArguments) {
    // f(0, *[1, 2], *iter(3, 4), k=5, **{'count': 6})
    static const kl_int_t vals[] = {3, 4};
    kl_value_t list_items[2] = {S(1), S(2)};
    kl_value_t d = kl_dict_make(1);
    kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(d)->map, kl_qstr_value(KLQ_count), KL_SEEK_ADD)->value = S(6);
    // The callable comes first, then the positional arguments, the keyword pairs and last a mask
    // of starred positions. 0b110 marks positions 1 and 2, the list and the iterator, but not the
    // plain 0. A pair whose key is KL_NULL stands for a ** mapping.
    kl_value_t args[] = {REC(), S(0), kl_list_make(2, list_items), make_iter(vals, 2),
                         kl_qstr_value(KLQ_key), S(5), KL_NULL, d, S(0b110)};
    // The count packs the positional arguments in the low byte and the keyword pairs above it: 3 +
    // 256 * 2 is three and two. Expanding 0, [1, 2] and the iterator over 3 and 4 gives five
    // positional values, and the mapping adds its one entry as the second keyword.
    kl_invoke_spread(false, 3 + 256 * 2, args);
    EXPECT_EQ(last_call.n_pos, 5u);
    EXPECT_EQ(last_call.n_kw, 2u);
    EXPECT_EQ(last_call.args, (std::vector<kl_value_t>{S(0), S(1), S(2), S(3), S(4), kl_qstr_value(KLQ_key), S(5),
                                                       kl_qstr_value(KLQ_count), S(6)}));
    // With a self word: it goes first; a null self is left out.
    kl_value_t with_self[] = {REC(), S(42), S(1), S(0)};
    kl_invoke_spread(true, 1, with_self);
    EXPECT_EQ(last_call.args, (std::vector<kl_value_t>{S(42), S(1)}));
    with_self[1] = KL_NULL;
    kl_invoke_spread(true, 1, with_self);
    EXPECT_EQ(last_call.args, (std::vector<kl_value_t>{S(1)}));
    // A heap str key is interned; a key that is no str raises.
    kl_value_t d2 = kl_dict_make(1);
    kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(d2)->map, S(1), KL_SEEK_ADD)->value = S(2);
    // 256 means no positional arguments and one keyword pair, the ** mapping. Its only key is the
    // int 1, which cannot name a parameter.
    kl_value_t bad[] = {REC(), KL_NULL, d2, S(0)};
    EXPECT_EQ(raised_type(raised_by([&] { kl_invoke_spread(false, 256, bad); })), &kl_type_TypeError);
    // Many items from an iterator grow the array.
    static kl_int_t many[100];
    for (int i = 0; i < 100; i++) many[i] = i;
    // The number of items is unknown until the iterator ends, so the argument array cannot be
    // sized in advance. Checking the last item as well as the count shows that nothing was lost
    // while it grew.
    kl_value_t big[] = {REC(), make_iter(many, 100), S(1)};
    kl_invoke_spread(false, 1, big);
    ASSERT_EQ(last_call.n_pos, 100u);
    EXPECT_EQ(last_call.args[99], S(99));
}

// ---------------------------------------------------------------------------
// Methods and attributes

TEST(RuntimeAttrs, MethodFindBindingRules) {
    fill_members();
    kl_value_t h = kl_obj(&holder);
    kl_value_t pair[3];
    // holder_attr fills only dest[0], so the answer comes without a self even though it was read
    // through an instance.
    kl_method_find(h, KLQ_get, pair);          // answered by the slot
    EXPECT_EQ(pair[0], S(1));
    EXPECT_EQ(pair[1], KL_NULL);
    kl_method_find(h, KLQ_append, pair);       // binding function: with self
    EXPECT_EQ(pair[0], kl_obj(&bind_fn));
    EXPECT_EQ(pair[1], h);
    kl_method_find(h, KLQ_clear, pair);        // built-in through an instance: with self
    EXPECT_EQ(pair[0], kl_obj(&native_fn));
    EXPECT_EQ(pair[1], h);
    kl_method_find(h, KLQ_count, pair);        // plain value: alone
    EXPECT_EQ(pair[0], S(5));
    EXPECT_EQ(pair[1], KL_NULL);
    // A missing name is not an error for kl_method_find: it leaves pair[0] as KL_NULL.
    // kl_method_get is the variant that raises.
    kl_method_find(h, KLQ_copy, pair);         // absent
    EXPECT_EQ(pair[0], KL_NULL);
    // Neither holder_attr nor the members know this name, so the lookup itself has to supply the
    // object's type.
    kl_method_find(h, KLQ___class__, pair);
    EXPECT_EQ(pair[0], kl_obj(&test_holder_type));
    // A built-in function of a user class behaves like a static method.
    kl_method_find(kl_obj(&user_obj), KLQ_clear, pair);
    EXPECT_EQ(pair[0], kl_obj(&native_fn));
    EXPECT_EQ(pair[1], KL_NULL);
    // Only built-in functions lose their self in a user class; a function without
    // KL_TF_NATIVE_FUNC still binds the instance.
    kl_method_find(kl_obj(&user_obj), KLQ_append, pair);
    EXPECT_EQ(pair[1], kl_obj(&user_obj));
}

TEST(RuntimeAttrs, BuiltinReadThroughClassChecksSelf) {
    kl_value_t pair[3] = {KL_NULL, KL_NULL, KL_NULL};
    // A null object means the member was read through the class, so no self is known yet. For a
    // built-in function the result is a wrapper that checks the first argument's type at call
    // time, since the function itself may rely on getting an instance of its own type.
    kl_bind_member(KL_NULL, &test_holder_type, kl_obj(&native_fn), pair);
    ASSERT_EQ(kl_type_of(pair[0]), &kl_type_selfcheck);
    EXPECT_EQ(pair[1], KL_NULL);
    // Kept aside because pair is filled again at the end of the test.
    kl_value_t w = pair[0];
    kl_value_t ok[2] = {kl_obj(&holder), S(3)};
    // The right kind of self passes the check, and the wrapper hands on all arguments unchanged,
    // self included.
    EXPECT_EQ(kl_invoke(w, 2, 0, ok), S(2));
    EXPECT_EQ(last_call.args, (std::vector<kl_value_t>{kl_obj(&holder), S(3)}));
    kl_value_t exc = raised_by([&] { kl_invoke1(w, S(3)); });
    ASSERT_EQ(raised_type(exc), &kl_type_TypeError);
    EXPECT_NE(exc_arg_text(exc).find("int"), std::string::npos) << exc_arg_text(exc);
    // A binding function read through the class keeps a null self.
    kl_bind_member(KL_NULL, &test_holder_type, kl_obj(&bind_fn), pair);
    EXPECT_EQ(pair[0], kl_obj(&bind_fn));
    EXPECT_EQ(pair[1], KL_NULL);
}

TEST(RuntimeAttrs, GetSetAndGuardedFind) {
    fill_members();
    kl_value_t h = kl_obj(&holder);
    kl_value_t pair[2];
    // The message takes the type's name, not its C++ variable: test_holder_type is named `object`.
    // Attributes missing on a type object are worded differently, as the next case shows.
    kl_value_t exc = raised_by([&] { kl_method_get(h, KLQ_copy, pair); });
    ASSERT_EQ(raised_type(exc), &kl_type_AttributeError);
    EXPECT_NE(exc_arg_text(exc).find("'object' object has no attribute 'copy'"), std::string::npos) << exc_arg_text(exc);
    exc = raised_by([&] { kl_method_get(kl_obj(&kl_type_int), KLQ_copy, pair); });
    ASSERT_EQ(raised_type(exc), &kl_type_AttributeError);
    EXPECT_NE(exc_arg_text(exc).find("type object 'int'"), std::string::npos) << exc_arg_text(exc);
    EXPECT_EQ(kl_attr_get(h, KLQ_count), S(5));

    // Of the stores only `value` is accepted by holder_attr. It leaves the request for `key`
    // unanswered, which becomes the AttributeError below. A small int refuses the store in the
    // same way.
    EXPECT_EQ(raised_by([&] { kl_attr_set(h, KLQ_value, S(1)); }), KL_NULL);
    EXPECT_EQ(raised_type(raised_by([&] { kl_attr_set(h, KLQ_key, S(1)); })), &kl_type_AttributeError);
    EXPECT_EQ(raised_type(raised_by([] { kl_attr_set(S(1), KLQ_key, S(1)); })), &kl_type_AttributeError);

    // AttributeError during the lookup is swallowed; others only with the flag.
    EXPECT_EQ(raised_by([&] { kl_method_find_guarded(h, KLQ_close, pair, false); }), KL_NULL);
    EXPECT_EQ(pair[0], KL_NULL);
    // With false as the last argument any other exception still reaches the caller; with true,
    // below, the same ValueError is swallowed too.
    EXPECT_EQ(raised_type(raised_by([&] { kl_method_find_guarded(h, KLQ_throw, pair, false); })),
              &kl_type_ValueError);
    EXPECT_EQ(raised_by([&] { kl_method_find_guarded(h, KLQ_throw, pair, true); }), KL_NULL);
    kl_method_find_guarded(h, KLQ_append, pair, false);
    EXPECT_EQ(pair[1], h);
}

// ---------------------------------------------------------------------------
// Iteration, resuming and unpacking

TEST(RuntimeIter, NextMethodOfBuiltinIterators) {
    static const kl_int_t vals[] = {4, 5};
    kl_value_t it = make_iter(vals, 2);
    // Opening an iterator returns the object itself, not a copy, so its position is shared by
    // everyone who holds it.
    EXPECT_EQ(kl_iter_open(it, nullptr), it);
    kl_value_t pair[2];
    // The test type has no member of this name; the lookup derives the method from the type's
    // next-item function and pairs it with the iterator as self. Calling it and calling
    // kl_iter_next therefore advance the same position: 4 from one, 5 from the other.
    kl_method_find(it, KLQ___next__, pair);
    ASSERT_NE(pair[0], KL_NULL);
    EXPECT_EQ(pair[1], it);
    EXPECT_EQ(kl_invoke_method(0, 0, pair), S(4));
    EXPECT_EQ(kl_iter_next(it), S(5));
    // The two forms report the end differently: the method raises StopIteration, while
    // kl_iter_next returns KL_NULL and raises nothing.
    kl_value_t exc = raised_by([&] { kl_invoke_method(0, 0, pair); });
    EXPECT_EQ(raised_type(exc), &kl_type_StopIteration);
    EXPECT_EQ(kl_iter_next(it), KL_NULL);
    // Not iterable, not an iterator.
    EXPECT_EQ(raised_type(raised_by([] { kl_iter_open(S(1), nullptr); })), &kl_type_TypeError);
    EXPECT_EQ(raised_type(raised_by([] { kl_iter_next(S(1)); })), &kl_type_TypeError);
    EXPECT_EQ(kl_type_next_fn(&test_holder_type), nullptr);
}

TEST(RuntimeIter, ResumeIteratorObject) {
    static const kl_int_t vals[] = {8};
    kl_value_t it = make_iter(vals, 1);
    kl_value_t out = KL_NULL;
    // The arguments are the object, the value sent in, the exception thrown in or KL_NULL, and
    // where to put the result. Sending None simply asks for the next item, so a plain iterator
    // serves: first 8 is yielded, then the end counts as a return of None.
    EXPECT_EQ(kl_resume_object(it, KL_NONE, KL_NULL, &out), KL_RESUME_YIELDED);
    EXPECT_EQ(out, S(8));
    EXPECT_EQ(kl_resume_object(it, KL_NONE, KL_NULL, &out), KL_RESUME_RETURNED);
    EXPECT_EQ(out, KL_NONE);
    // No send method: AttributeError.
    EXPECT_EQ(raised_type(raised_by([&] { kl_resume_object(it, S(1), KL_NULL, &out); })),
              &kl_type_AttributeError);
    // Throwing into an object without close or throw.
    EXPECT_EQ(kl_resume_object(it, KL_NONE, kl_exc_make(&kl_type_GeneratorExit), &out), KL_RESUME_RAISED);
    EXPECT_EQ(kl_type_of(out), &kl_type_GeneratorExit);
    // A class may be thrown in place of an instance. It is instantiated on the way, so the type of
    // out is ValueError and not the type of classes.
    EXPECT_EQ(kl_resume_object(it, KL_NONE, kl_obj(&kl_type_ValueError), &out), KL_RESUME_RAISED);
    EXPECT_EQ(kl_type_of(out), &kl_type_ValueError);
    // A StopIteration thrown in comes out as RuntimeError, so the caller cannot mistake it for an
    // ordinary end of iteration.
    EXPECT_EQ(kl_resume_object(it, KL_NONE, kl_exc_make(&kl_type_StopIteration), &out), KL_RESUME_RAISED);
    EXPECT_EQ(kl_type_of(out), &kl_type_RuntimeError);
}

TEST(RuntimeUnpack, PlainAndStarred) {
    kl_value_t out[5];
    kl_value_t three[3] = {S(1), S(2), S(3)};
    // Targets are filled in reverse: the last item goes to out[0] and the first to out[n - 1]. So
    // 1, 2, 3 gives out[0] = 3 and out[2] = 1.
    kl_seq_unpack(kl_tuple_make(3, three), 3, out);
    EXPECT_EQ(out[0], S(3));
    EXPECT_EQ(out[2], S(1));
    // a, b = [1, 2, 3]; a, b, c, d = (1, 2, 3)
    kl_value_t exc = raised_by([&] { kl_seq_unpack(kl_list_make(3, three), 2, out); });
    ASSERT_EQ(raised_type(exc), &kl_type_ValueError);
    // With too many items the message gives the number expected, 2; with too few, in the next
    // case, it gives the number found, 3.
    EXPECT_NE(exc_arg_text(exc).find("2"), std::string::npos) << exc_arg_text(exc);
    exc = raised_by([&] { kl_seq_unpack(kl_tuple_make(3, three), 4, out); });
    ASSERT_EQ(raised_type(exc), &kl_type_ValueError);
    EXPECT_NE(exc_arg_text(exc).find("3"), std::string::npos) << exc_arg_text(exc);
    // Iterators: too few, too many, exact.
    static const kl_int_t vals[] = {1, 2, 3, 4};
    EXPECT_EQ(raised_type(raised_by([&] { kl_seq_unpack(make_iter(vals, 2), 3, out); })), &kl_type_ValueError);
    // An iterator cannot tell its length, so a surplus shows only when one more item is asked for
    // after the third.
    EXPECT_EQ(raised_type(raised_by([&] { kl_seq_unpack(make_iter(vals, 4), 3, out); })), &kl_type_ValueError);
    kl_seq_unpack(make_iter(vals, 2), 2, out);
    EXPECT_EQ(out[0], S(2));
    EXPECT_EQ(out[1], S(1));

    // a, *b, c = (1,)
    kl_value_t one = S(1);
    // 1 + 256 packs the number of names on each side of the star into separate bytes, here one
    // each. At least two items are therefore needed and a single one is too few, both for a tuple
    // and for an iterator.
    EXPECT_EQ(raised_type(raised_by([&] { kl_seq_unpack_star(kl_tuple_make(1, &one), 1 + 256, out); })),
              &kl_type_ValueError);
    EXPECT_EQ(raised_type(raised_by([&] { kl_seq_unpack_star(make_iter(vals, 1), 1 + 256, out); })),
              &kl_type_ValueError);
    // a, *b, c = iter([1, 2, 3, 4]) and the same from a list; the value may
    // sit in out[0] itself, as the virtual machine leaves it.
    for (int from_list = 0; from_list < 2; from_list++) {
        kl_value_t items[4] = {S(1), S(2), S(3), S(4)};
        out[0] = from_list ? kl_list_make(4, items) : make_iter(vals, 4);
        // Input and output overlap, so the value has to be read before out[0] is written. The
        // order is reversed here too: c = 4 in out[0], the starred list [2, 3] in out[1] and a = 1
        // in out[2].
        kl_seq_unpack_star(out[0], 1 + 256, out);
        EXPECT_EQ(out[0], S(4));
        EXPECT_EQ(print_of(out[1]), "[2, 3]");
        EXPECT_EQ(out[2], S(1));
    }
    // *a, = () gives an empty list.
    kl_seq_unpack_star(kl_tuple_make(0, nullptr), 0, out);
    EXPECT_EQ(print_of(out[0]), "[]");
}

// ---------------------------------------------------------------------------
// Import steps

// A package named "kelbo": `__path__` is set; `append` is a bound method.
void package_attr(kl_value_t obj, kl_qstr_t name, kl_value_t *dest) {
    // Returning with dest untouched refuses the store. Loads of names not listed here end the same
    // way, and since dest[1] is not set to KL_MARK the lookup is not sent on to members; this is
    // what makes `step` a missing attribute.
    if (dest[0] == KL_MARK) return;
    if (name == KLQ___path__) dest[0] = KL_TRUE;
    else if (name == KLQ___name__) dest[0] = kl_qstr_value(KLQ_kelbo);
    else if (name == KLQ_count) dest[0] = S(3);
    else if (name == KLQ_append) {
        // Filling both words answers with a function and its self, a bound method instead of a
        // plain value.
        dest[0] = kl_obj(&bind_fn);
        dest[1] = obj;
    }
}
KL_TYPE(test_package_type, KLQ_object, 0, (attribute, package_attr));
constinit const kl_objhead_t package = {&test_package_type};

TEST(RuntimeImport, AttrAndSubmoduleThroughOverride) {
    kl_value_t over = kl_dict_make(1);
    // The recorder takes the place of `__import__`, so the test sees the arguments of the import
    // without any module being loaded.
    kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(over)->map, kl_qstr_value(KLQ___import__), KL_SEEK_ADD)->value = REC();
    kl_state.roots.builtins_override = over;
    kl_value_t pkg = kl_obj(&package);
    EXPECT_EQ(kl_import_attr(pkg, KLQ_count), S(3));
    // The name exists, but a function paired with a self is not a plain attribute value, so it
    // cannot be imported.
    EXPECT_EQ(raised_type(raised_by([&] { kl_import_attr(pkg, KLQ_append); })), &kl_type_ImportError);
    // Not yet an attribute: __import__("kelbo.step", None, None, True, 0).
    kl_import_attr(pkg, KLQ_step);
    ASSERT_EQ(last_call.n_pos, 5u);
    ASSERT_TRUE(kl_is_qstr(last_call.args[0]));
    EXPECT_STREQ(kl_qstr_text(kl_qstr_get(last_call.args[0])), "kelbo.step");
    // This is the from-list argument. Being true, it asks `__import__` for the submodule itself
    // and not for the top package of the dotted name. The 0 after it makes the import absolute.
    EXPECT_EQ(last_call.args[3], KL_TRUE);
    EXPECT_EQ(last_call.args[4], S(0));
    // Not a package: ImportError.
    EXPECT_EQ(raised_type(raised_by([] { kl_import_attr(kl_obj(&plain), KLQ_step); })), &kl_type_ImportError);
    kl_state.roots.builtins_override = KL_NULL;
}

struct fake_module_t {
    // The head and then the globals: kl_import_star is handed a pointer to this struct and has to
    // find the module's names through the second field.
    kl_objhead_t base;
    kl_value_t globals;
};

TEST(RuntimeImport, StarSkipsUnderscoreNames) {
    kl_value_t g = kl_dict_make(3);
    kl_hashmap_t *m = &kl_ptr<kl_dict_rec_t>(g)->map;
    // One ordinary name and two that begin with an underscore; only the first may be copied.
    kl_hashmap_find(m, kl_qstr_value(KLQ_start), KL_SEEK_ADD)->value = S(1);
    kl_hashmap_find(m, kl_qstr_value(KLQ___name__), KL_SEEK_ADD)->value = S(2);
    kl_hashmap_find(m, kl_qstr_value(KLQ__), KL_SEEK_ADD)->value = S(3);
    fake_module_t *mod = kl_ptr<fake_module_t>(kl_new_instance(sizeof(fake_module_t), &test_package_type));
    mod->globals = g;
    kl_thread_ctx_t *ctx = kl_ctx();
    kl_value_t saved = ctx->locals;
    // Starting from empty locals makes the count below exact: one used entry means that both
    // underscore names were left out.
    ctx->locals = kl_dict_make(1);
    kl_import_star(kl_obj(mod));
    kl_hashmap_t *l = &kl_ptr<kl_dict_rec_t>(ctx->locals)->map;
    EXPECT_EQ(kl_hashmap_used(l), 1u);
    EXPECT_EQ(kl_lookup_name(KLQ_start), S(1));
    ctx->locals = saved;
}

// ---------------------------------------------------------------------------
// Guarded calls

kl_value_t raising_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    // Leaves by raising, so there is no value to return.
    kl_throw_value_error("from a callback");
}
KL_TYPE(test_raiser_type, KLQ_function, 0, (call, raising_call));
constinit const kl_objhead_t raiser = {&test_raiser_type};

TEST(RuntimeGuarded, ExceptionIsPrintedNotPropagated) {
    // The exception is printed to standard output, so the capture has to begin before the call and
    // be collected before the text can be checked.
    testing::internal::CaptureStdout();
    kl_value_t exc = raised_by([] { kl_invoke_guarded(kl_obj(&raiser), S(1)); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(exc, KL_NULL);
    EXPECT_NE(out.find("from a callback"), std::string::npos) << out;
    // A call that does not raise goes through as usual, with the single argument passed on.
    kl_invoke_guarded(REC(), S(4));
    EXPECT_EQ(last_call.args, (std::vector<kl_value_t>{S(4)}));
}

}  // namespace
