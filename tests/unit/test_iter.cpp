// Iterator types, range, slices, property, named tuples and attribute
// tuples: programs run over globals that name the types, results checked by
// their printed form; allocation-free for loops; the getitem iterator.
#include <gtest/gtest.h>
#include <cstring>
#include <string>

#include "compiler/lexer.h"
#include "compiler/parser.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/iter.h"
#include "core/map.h"
#include "core/module.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"
#include "testutil.h"

namespace {

// A callable that forwards to a type's construct slot, so programs can call
// the types whether or not the type type is callable yet.
struct ctor_t {
    kl_objhead_t base;
    const kl_type_t *target;
};
// The called value is the ctor_t record itself, so the target type is read from it and the
// arguments pass on unchanged. A wrong count or keyword is therefore judged by the type's own
// construct slot, which is what cases such as range() expecting TypeError rely on.
kl_value_t ctor_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    const kl_type_t *t = kl_ptr<ctor_t>(fun)->target;
    return KL_TYPE_SLOT(t, construct)(t, n_pos, n_kw, args);
}
KL_TYPE(ctor_type, KLQ_function, 0, (call, ctor_call));

// The record keeps only the pointer to the type and no copy, so the type has to live as long as
// the callable made here.
kl_value_t ctor_of(const kl_type_t *t) {
    ctor_t *c = kl_ptr<ctor_t>(kl_new_instance(sizeof(ctor_t), &ctor_type));
    c->target = t;
    return kl_obj(c);
}

KL_CFUNC_1(len_obj, kl_builtins_len);

// Sequences made in C: items i * 10 until `stop_at`, where __getitem__
// raises the type stored in the record.
struct gseq_t {
    kl_objhead_t base;
    // First index that raises. With 3 the items are 0, 10 and 20, and index 3 throws.
    kl_int_t stop_at;
    const kl_type_t *raise;
};
// The index is unpacked as a small int without a type test and has no lower bound, so callers must
// pass small ints counting up from zero.
kl_value_t gseq_getitem(kl_value_t self, kl_value_t index) {
    gseq_t *g = kl_ptr<gseq_t>(self);
    kl_int_t i = kl_small_get(index);
    // The throw unwinds to the nearest guard, so the return below is reached only for indices
    // under stop_at.
    if (i >= g->stop_at) kl_throw(kl_exc_make(g->raise));
    return kl_small(i * 10);
}
// Returns a plain number instead of an iterator, so the reversed(rv) case can tell that the
// method's own result came back untouched.
kl_value_t gseq_reversed(kl_value_t self) { return kl_small(42); }
KL_CFUNC_2(gseq_getitem_obj, gseq_getitem);
KL_CFUNC_1(gseq_reversed_obj, gseq_reversed);
// Only __getitem__ is listed, with no __iter__, so loops over these objects have to go through the
// indexing protocol.
constinit const kl_hashmap_slot_t gseq_member_table[] = {
    KL_MEMBER(KLQ___getitem__, gseq_getitem_obj),
};
constinit const kl_dict_rec_t gseq_members = KL_CONST_DICT_INIT(gseq_member_table);
KL_TYPE(gseq_type, KLQ_object, 0, (members, &gseq_members));
constinit const kl_hashmap_slot_t rseq_member_table[] = {
    KL_MEMBER(KLQ___reversed__, gseq_reversed_obj),
};
constinit const kl_dict_rec_t rseq_members = KL_CONST_DICT_INIT(rseq_member_table);
KL_TYPE(rseq_type, KLQ_object, 0, (members, &rseq_members));

// The exception type decides how iteration finishes: the cases expect IndexError and StopIteration
// to end it quietly and KeyError to reach the program.
kl_value_t gseq_make(kl_int_t stop_at, const kl_type_t *raise) {
    gseq_t *g = kl_ptr<gseq_t>(kl_new_instance(sizeof(gseq_t), &gseq_type));
    g->stop_at = stop_at;
    g->raise = raise;
    return kl_obj(g);
}

// Writes straight through the slot that KL_SEEK_ADD yields, so the name need not be in the dict
// beforehand.
void put(kl_value_t globals, const char *name, kl_value_t v) {
    kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(globals)->map, kl_qstr_value(kl_qstr_intern_cstr(name)), KL_SEEK_ADD)
        ->value = v;
}

// An absent name gives KL_NULL, which differs from a name bound to None. run_in needs that
// difference to report a program that never set r.
kl_value_t get(kl_value_t globals, const char *name) {
    kl_hashmap_slot_t *slot = kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(globals)->map,
                                              kl_qstr_value(kl_qstr_intern_cstr(name)), KL_SEEK_FIND);
    return slot ? slot->value : KL_NULL;
}

// Each call builds a new dict and new sequence objects, so a program that changes its globals
// cannot affect a case run with another dict.
kl_value_t test_globals() {
    kl_value_t g = kl_dict_make(16);
    static const kl_type_t *const types[] = {&kl_type_range, &kl_type_enumerate, &kl_type_zip, &kl_type_map,
                                             &kl_type_filter, &kl_type_reversed, &kl_type_property,
                                             &kl_type_slice, &kl_type_list, &kl_type_tuple};
    // The key is the name stored in the type, so programs find each constructor under the name the
    // type gives itself.
    for (const kl_type_t *t : types) put(g, kl_qstr_text(t->name), ctor_of(t));
    put(g, "len", kl_obj(&len_obj));
    put(g, "g3", gseq_make(3, &kl_type_IndexError));
    put(g, "gstop", gseq_make(2, &kl_type_StopIteration));
    put(g, "gkey", gseq_make(1, &kl_type_KeyError));
    // The type has no data of its own, so the instance is just an object header.
    put(g, "rv", kl_new_instance(sizeof(kl_objhead_t), &rseq_type));
    kl_value_t p = kl_namedtuple_make(kl_str_make("P", 1), kl_str_make("x y", 3));
    put(g, "P", ctor_of(kl_ptr<kl_type_t>(p)));
    return g;
}

// Runs src in globals g; gives the printed form of global `r`, or "!" and
// the exception's type name.
std::string run_in(kl_value_t g, const char *src) {
    kl_guard_t guard;
    // The push gives zero when the guard is set. If anything up to the pop throws, control arrives
    // here again with a nonzero result and the exception in guard.value.
    if (kl_guard_push(&guard) != 0) return std::string("!") + kl_type_name(guard.value);
    kl_lexer_state_t *lex = kl_lexer_open_buffer(kl_qstr_intern_cstr("t.py"), src, strlen(src), 0);
    // The same dict serves as globals and locals, so a top-level assignment to r lands where get
    // looks for it afterwards.
    kl_run_source(lex, KL_PARSE_FILE, g, g);
    // The guard lives in this stack frame and must be off the guard chain before the function
    // returns. Printing comes after the pop, so an exception thrown by print_of is not turned into
    // a "!" result.
    kl_guard_pop();
    // When one g is used for several runs, r keeps its value from the run before until a program
    // assigns it again.
    kl_value_t r = get(g, "r");
    return r == KL_NULL ? std::string("<no r>") : print_of(r);
}

std::string run(const char *src) { return run_in(test_globals(), src); }

struct case_t {
    const char *src;
    const char *want;
};

// Every case goes through run and so starts from its own globals. The source text is added to a
// failure because all the cases share one EXPECT line.
void run_table(const case_t *cases, size_t n) {
    for (size_t i = 0; i < n; i++) EXPECT_EQ(run(cases[i].src), cases[i].want) << cases[i].src;
}

// True when ints beyond the small range can be made.
bool have_big_ints() {
    kl_guard_t guard;
    if (kl_guard_push(&guard) != 0) return false;
    // The first value above the small range. Its result is dropped, as only whether the call
    // throws matters.
    kl_int_from_word(KL_SMALL_MAX + 1);
    kl_guard_pop();
    return true;
}

}  // namespace

extern const kl_module_t kl_module_collections;

// The slice cases fix the exact bounds of the new range, not just its items. range(1, 20, 3) has 7
// items, so [-2:] covers indices 5 to 7 and gives start 1 + 5 * 3 = 16 and stop 1 + 7 * 3 = 22,
// past the old stop of 20. For range(0, 10)[::-1] the stop is -1, one step before the first item.
TEST(iter_range, Behaviour) {
    static const case_t cases[] = {
        {"r = list(range(10, 0, -3))", "[10, 7, 4, 1]"},
        {"r = list(range(0, -10, -3))", "[0, -3, -6, -9]"},
        {"r = list(range(4))", "[0, 1, 2, 3]"},
        {"r = [len(range(0, 10, 3)), len(range(5, 0)), len(range(0, 10, -1)), len(range(-5, 5, 4))]", "[4, 0, 0, 3]"},
        {"r = [not range(0), not range(3, 4)]", "[True, False]"},
        {"r = range(0, 10, 2)[1:4]", "range(2, 8, 2)"},
        {"r = range(0, 10)[::-1]", "range(9, -1, -1)"},
        {"r = range(10)[8:2:-2], list(range(10)[8:2:-2])", "(range(8, 2, -2), [8, 6, 4])"},
        {"r = range(1, 20, 3)[-2:]", "range(16, 22, 3)"},
        {"r = [range(10)[-1], range(0, -10, -2)[2], range(3, 30, 5)[-6]]", "[9, -4, 3]"},
        {"r = range(10)[10]", "!IndexError"},
        {"r = range(10)[-11]", "!IndexError"},
        {"r = range(10)['a']", "!TypeError"},
        {"r = range(5), range(2, 5), range(2, 5, -1)", "(range(0, 5), range(2, 5), range(2, 5, -1))"},
        {"x = range(3, 9, 2)\nr = x.start, x.stop, x.step", "(3, 9, 2)"},
        {"r = [3 in range(1, 10, 2), 4 in range(1, 10, 2), -3 in range(0, -9, -3), 9 in range(9), 'a' in range(3)]",
         "[True, False, True, False, False]"},
        {"r = list(reversed(range(1, 8, 3)))", "[7, 4, 1]"},
        {"r = range(1, 2, 0)", "!ValueError"},
        {"r = range('a')", "!TypeError"},
        {"r = range()", "!TypeError"},
        {"r = range(1, 2, 3, 4)", "!TypeError"},
        {"x = range(3)\nr = list(x), list(x)", "([0, 1, 2], [0, 1, 2])"},
    };
    run_table(cases, sizeof(cases) / sizeof(cases[0]));
}

// Lengths and values past the machine word: until big ints exist, the
// number layer refuses them with OverflowError.
TEST(iter_range, NoWordOverflow) {
    kl_value_t g = test_globals();
    // The largest lengths, made in C from word bounds.
    kl_value_t args[3] = {kl_small(KL_SMALL_MIN), kl_small(KL_SMALL_MAX), kl_small(1)};
    // Two positional arguments are announced, so the third array entry is not passed and the step
    // takes its default of 1. The length is (2**62 - 1) + 2**62 = 2**63 - 1.
    kl_value_t r = kl_range_construct(&kl_type_range, 2, 0, args);
    EXPECT_EQ(kl_range_length(kl_ptr<kl_range_t>(r)), ((kl_uint_t)1 << 63) - 1);
    // This points into the object r refers to. Every write below changes r as well, and each check
    // depends on the fields left by the writes before it, so their order matters.
    kl_range_t *full = kl_ptr<kl_range_t>(r);
    full->start = INTPTR_MIN;
    full->stop = INTPTR_MAX;
    // The distance from the lowest to the highest word is 2**64 - 1, which fits only an unsigned
    // word and sets all its bits.
    EXPECT_EQ(kl_range_length(full), ~(kl_uint_t)0);
    full->step = -1;
    // The start is still below the stop, so a negative step makes the range empty.
    EXPECT_EQ(kl_range_length(full), 0u);
    full->start = INTPTR_MAX;
    full->stop = INTPTR_MIN;
    full->step = INTPTR_MIN;
    // The step's magnitude is 2**63, which a signed word cannot hold. The items are INTPTR_MAX and
    // INTPTR_MAX - 2**63 = -1, and the next one would fall below the stop.
    EXPECT_EQ(kl_range_length(full), 2u);
    full->step = 3;
    EXPECT_EQ(kl_range_length(full), 0u);

    // Slices whose bounds or step leave the word range.
    kl_value_t all = kl_slice_make(KL_NONE, KL_NONE, KL_NONE);
    full->start = INTPTR_MIN;
    full->stop = INTPTR_MAX;
    full->step = 1;
    // Here the length is again 2**64 - 1, more than a signed index can count, so even a slice that
    // takes everything is refused.
    EXPECT_EQ(raised_type(raised_by([&] { kl_value_subscript(r, all, KL_MARK); })), &kl_type_OverflowError);
    full->start = 0;
    full->step = (kl_int_t)1 << 61;
    kl_value_t every4 = kl_slice_make(KL_NONE, KL_NONE, kl_small(4));
    // The new step would be 2**61 * 4 = 2**63, one more than the largest signed word.
    EXPECT_EQ(raised_type(raised_by([&] { kl_value_subscript(r, every4, KL_MARK); })), &kl_type_OverflowError);
    kl_value_t tail = kl_slice_make(kl_small(3), KL_NONE, KL_NONE);
    kl_range_t *t = kl_ptr<kl_range_t>(kl_value_subscript(r, tail, KL_MARK));
    EXPECT_EQ(t->start, (kl_int_t)3 << 61);
    EXPECT_EQ(t->stop, INTPTR_MAX);   // clamped: 4 << 61 is past the words
    // From 3 << 61 to the clamped stop is 2**61 - 1, less than one step, so clamping keeps the
    // single item.
    EXPECT_EQ(kl_range_length(t), 1u);

    // An iterator near the top of the word range ends instead of wrapping.
    full->start = KL_SMALL_MIN + 5;
    full->stop = INTPTR_MIN + 1;
    full->step = INTPTR_MIN;
    put(g, "near", r);
    EXPECT_EQ(run_in(g, "r = list(near)"), "[-4611686018427387899]");
    EXPECT_EQ(run_in(g, "r = len(near), near[0], near[-1]"), "(1, -4611686018427387899, -4611686018427387899)");

    if (!have_big_ints()) {
        EXPECT_EQ(run_in(g, "r = len(range(-2**62, 2**62))"), "!OverflowError");
        // GTEST_SKIP returns from the test, so the table below runs only with big ints. The checks
        // above have already run and still count if they failed.
        GTEST_SKIP() << "big ints not built yet";
    }
    static const case_t cases[] = {
        {"r = len(range(-2**62, 2**62))", "9223372036854775808"},
        {"r = range(-2**62, 2**62)[-1]", "4611686018427387903"},
        {"r = list(range(2**63 - 8, 2**63 - 1, 5))", "[9223372036854775800, 9223372036854775805]"},
        {"r = list(range(-2**63 + 5, -2**63 + 1, -7))", "[-9223372036854775803]"},
        {"r = range(0, 2**63 - 1, 2**62)[:]", "range(0, 9223372036854775807, 4611686018427387904)"},
        {"r = len(range(0, 2**63 - 1, 2**62)[:]), range(2**62, 2**63 - 1)[2**61]", "(2, 6917529027641081856)"},
    };
    // All cases share g, which works because each program assigns r anew.
    for (const case_t &c : cases) EXPECT_EQ(run_in(g, c.src), c.want) << c.src;
}

// With a negative step a stop of -1 from indices means "before the first item" and is not counted
// from the end. For slice(10, -100, -3) and length 5 the start is clamped to 4 and the stop to -1.
// In slice(-100, -2, 2) the stop becomes -2 + 5 = 3. Bounds of other types are accepted when the
// slice is made and refused only by indices.
TEST(iter_slice, IndicesAttributesPrint) {
    static const case_t cases[] = {
        {"r = slice(None, None, -1).indices(5)", "(4, -1, -1)"},
        {"r = slice(1, 100).indices(5)", "(1, 5, 1)"},
        {"r = slice(-100, -2, 2).indices(5)", "(0, 3, 2)"},
        {"r = slice(10, -100, -3).indices(5)", "(4, -1, -3)"},
        {"r = slice(0, 1, 0).indices(3)", "!ValueError"},
        {"r = slice(0, 1).indices(-1)", "!ValueError"},
        {"r = slice(1, 'a').indices(3)", "!TypeError"},
        {"s = slice(1, 'x', None)\nr = s.start, s.stop, s.step", "(1, 'x', None)"},
        {"r = slice(4), slice(1, 2, 3)", "(slice(None, 4, None), slice(1, 2, 3))"},
        {"r = slice()", "!TypeError"},
        {"s = slice(1, 2)\ns.start = 3", "!AttributeError"},
    };
    run_table(cases, sizeof(cases) / sizeof(cases[0]));
}

// Results that are not wrapped in list, such as zip(1), must fail while the object is being made,
// whereas map(len, [1]) fails when its first item is fetched. The map case with nine iterables
// stops after two calls because its shortest inputs have two items. zip() without arguments has to
// be empty, not endless.
TEST(iter_builtins, EnumerateZipMapFilterReversed) {
    static const case_t cases[] = {
        {"r = list(enumerate('ab', 5))", "[(5, 'a'), (6, 'b')]"},
        {"r = list(enumerate([7, 8], start=-1)), list(enumerate(iterable='x'))", "([(-1, 7), (0, 8)], [(0, 'x')])"},
        {"r = enumerate()", "!TypeError"},
        {"r = enumerate([], 'a')", "!TypeError"},
        {"r = enumerate([], stop=1)", "!TypeError"},
        {"r = list(zip([1, 2], 'ab', [True]))", "[(1, 'a', True)]"},
        {"r = list(zip()), list(zip([]))", "([], [])"},
        {"r = list(zip(range(3), 'abcd'))", "[(0, 'a'), (1, 'b'), (2, 'c')]"},
        {"r = zip(1)", "!TypeError"},
        {"r = list(map(lambda a, b: a ** b, [2, 3], [2, 2]))", "[4, 9]"},
        {"r = list(map(lambda *a: a, [1, 2], 'xyz', (5, 6, 7), range(9), [0] * 9, 'ab', 'cd', 'ef', 'gh'))",
         "[(1, 'x', 5, 0, 0, 'a', 'c', 'e', 'g'), (2, 'y', 6, 1, 0, 'b', 'd', 'f', 'h')]"},
        {"r = list(map(len, ['ab', ()]))", "[2, 0]"},
        {"r = map(len)", "!TypeError"},
        {"r = list(map(len, [1]))", "!TypeError"},
        {"r = list(filter(None, [0, 1, '', 'a']))", "[1, 'a']"},
        {"r = list(filter(lambda x: x % 3, range(7)))", "[1, 2, 4, 5]"},
        {"r = filter(None)", "!TypeError"},
        {"r = list(reversed([1, 2, 3])), list(reversed('abc')), list(reversed(()))",
         "([3, 2, 1], ['c', 'b', 'a'], [])"},
        {"r = reversed(5)", "!TypeError"},
        {"r = reversed(rv)", "42"},
        {"r = reversed([1], [2])", "!TypeError"},
        // Iterators are their own iterators and stay exhausted.
        {"e = enumerate('abc')\ne.__next__()\nr = list(e), list(e)", "([(1, 'b'), (2, 'c')], [])"},
        {"z = zip('ab', 'cd')\nr = [t for t in z], [t for t in z]", "([('a', 'c'), ('b', 'd')], [])"},
        {"m = map(len, ['a'])\nm.__next__()\nm.__next__()", "!StopIteration"},
        {"r = list(enumerate(zip(map(len, ['a', 'bb']), filter(None, [0, 'x', 'y']))))",
         "[(0, (1, 'x')), (1, (2, 'y'))]"},
    };
    run_table(cases, sizeof(cases) / sizeof(cases[0]));
}

// A membership test walks the items too: 10 is met at index 1, while 30 is looked for until the
// IndexError at index 3 ends the search with False.
TEST(iter_getitem, SequenceProtocol) {
    static const case_t cases[] = {
        {"r = list(g3)", "[0, 10, 20]"},
        {"r = []\nfor x in g3: r.append(x)", "[0, 10, 20]"},
        {"r = list(gstop), 10 in g3, 30 in g3", "([0, 10], True, False)"},
        {"r = list(gkey)", "!KeyError"},
        {"r = list(enumerate(g3))", "[(0, 0), (1, 10), (2, 20)]"},
    };
    run_table(cases, sizeof(cases) / sizeof(cases[0]));

    // An ended iterator does not call __getitem__ again.
    kl_value_t it = kl_iter_open(gseq_make(1, &kl_type_IndexError), nullptr);
    // Small ints are compared as whole value words here, and the end is marked by KL_NULL, which
    // no item equals.
    EXPECT_EQ(kl_iter_next(it), kl_small(0));
    EXPECT_EQ(kl_iter_next(it), KL_NULL);
    // The third word of the iterator holds the sequence. Its exception is switched to KeyError, so
    // a further __getitem__ call would throw instead of ending quietly. This line depends on the
    // iterator's layout and must follow any change to it.
    kl_ptr<gseq_t>(kl_ptr<kl_value_t>(it)[2])->raise = &kl_type_KeyError;
    EXPECT_EQ(kl_iter_next(it), KL_NULL);
}

// Replacing one function must give a new property and leave the old one as it was. So p still has
// None as its setter after q is made, and d goes from (f, h, None) through (f, h, f) to (h, h, f).
TEST(iter_property, CopiesOnReplace) {
    kl_value_t g = test_globals();
    EXPECT_EQ(run_in(g, "f = lambda s: 1\nh = lambda s, v: 2\n"
                        "p = property(f)\nq = p.setter(h)\nd = q.deleter(f).getter(h)\n"
                        "e = property(f, None, h, 'doc')\nr = p is q"),
              "False");
    // The three values are in the order getter, setter, deleter, with None for a function that was
    // not given.
    const kl_value_t *p = kl_property_funcs(get(g, "p"));
    const kl_value_t *q = kl_property_funcs(get(g, "q"));
    const kl_value_t *d = kl_property_funcs(get(g, "d"));
    const kl_value_t *e = kl_property_funcs(get(g, "e"));
    kl_value_t f = get(g, "f"), h = get(g, "h");
    EXPECT_EQ(p[0], f);
    EXPECT_EQ(p[1], KL_NONE);
    EXPECT_EQ(p[2], KL_NONE);
    EXPECT_EQ(q[0], f);
    EXPECT_EQ(q[1], h);
    EXPECT_EQ(d[0], h);
    EXPECT_EQ(d[1], h);
    EXPECT_EQ(d[2], f);
    EXPECT_EQ(e[1], KL_NONE);
    EXPECT_EQ(e[2], h);
    // The doc keyword is accepted, while fget by name, as well as a fifth positional argument, is
    // refused below.
    EXPECT_EQ(run_in(g, "r = property(doc='x'), property()"), "(<property>, <property>)");
    EXPECT_EQ(run_in(g, "r = property(fget=f)"), "!TypeError");
    EXPECT_EQ(run_in(g, "r = property(f, f, f, f, f)"), "!TypeError");
}

// Named tuples compare and hash as plain tuples, or the lookup of P(1, 2) under the key (1, 2)
// would miss. Slicing and adding give plain tuples, printed without the type name. A field given
// twice, left out or unknown is a TypeError.
TEST(iter_namedtuple, Behaviour) {
    static const case_t cases[] = {
        {"r = P(1, y=2)", "P(x=1, y=2)"},
        {"r = P(y='b', x=[1])", "P(x=[1], y='b')"},
        {"r = P(1)", "!TypeError"},
        {"r = P(1, 2, 3)", "!TypeError"},
        {"r = P(1, x=2)", "!TypeError"},
        {"r = P(1, z=2)", "!TypeError"},
        {"p = P(1, 2)\nr = p.x, p.y, p[0], p[-1], len(p), p[:1], list(p)", "(1, 2, 1, 2, 2, (1,), [1, 2])"},
        {"p = P(1, 2)\np.x = 5", "!AttributeError"},
        {"p = P(1, 2)\ndel p.x", "!AttributeError"},
        {"p = P(1, 2)\nr = p.z", "!AttributeError"},
        {"r = P(1, 2) == (1, 2), (1, 2) == P(1, 2), P(1, 2) == P(1, 3), P(1, 2) < (1, 3)", "(True, True, False, True)"},
        {"a, b = P(3, 4)\nr = b, a", "(4, 3)"},
        {"r = {(1, 2): 'ok'}[P(1, 2)]", "'ok'"},
        {"r = P(1, 1).count(1), P(5, 6).index(6), P(1, 2) + (3,)", "(2, 1, (1, 2, 3))"},
        {"r = P(P(1, 2), None)", "P(x=P(x=1, y=2), y=None)"},
    };
    run_table(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(iter_namedtuple, Make) {
    kl_value_t g = test_globals();
    kl_value_t fields[2] = {kl_str_make("a", 1), kl_str_make("bc", 2)};
    kl_value_t q = kl_namedtuple_make(kl_str_make("Q", 1), kl_list_make(2, fields));
    // The made class is a type object with its field names attached, so it can be read both as
    // kl_type_t and as this larger record.
    const kl_namedtuple_type_t *cls = kl_ptr<kl_namedtuple_type_t>(q);
    EXPECT_EQ(cls->n_fields, 2u);
    EXPECT_STREQ(kl_qstr_text(cls->fields[1]), "bc");
    EXPECT_STREQ(kl_qstr_text(cls->name), "Q");
    EXPECT_TRUE(kl_type_is_subclass(kl_ptr<kl_type_t>(q), &kl_type_tuple));
    put(g, "Q", ctor_of(kl_ptr<kl_type_t>(q)));
    // The keywords come in the opposite order to the fields, so the result shows that values are
    // placed by name.
    EXPECT_EQ(run_in(g, "r = Q(bc=1, a=2)"), "Q(a=2, bc=1)");

    // Fields from a tuple, from a text with runs of white space, none at all.
    kl_value_t one[1] = {kl_str_make("x", 1)};
    put(g, "T1", ctor_of(kl_ptr<kl_type_t>(kl_namedtuple_make(kl_str_make("T", 1), kl_tuple_make(1, one)))));
    // The text is 8 bytes long, with white space at both ends and a newline followed by a space in
    // the middle. None of this may produce an empty field name.
    put(g, "T3", ctor_of(kl_ptr<kl_type_t>(kl_namedtuple_make(kl_str_make("T", 1), kl_str_make(" a\tb\n c ", 8)))));
    put(g, "T0", ctor_of(kl_ptr<kl_type_t>(kl_namedtuple_make(kl_str_make("T", 1), kl_str_make("", 0)))));
    EXPECT_EQ(run_in(g, "r = T1(5)"), "T(x=5)");
    EXPECT_EQ(run_in(g, "r = T3(1, 2, c=3)"), "T(a=1, b=2, c=3)");
    EXPECT_EQ(run_in(g, "r = T0(), len(T0())"), "(T(), 0)");

    // The refused inputs differ in kind: a list holding something other than a string, a field
    // argument that is a number, and a type name that is a number.
    kl_value_t bad[1] = {kl_small(1)};
    EXPECT_EQ(raised_type(raised_by([&] { kl_namedtuple_make(kl_str_make("T", 1), kl_list_make(1, bad)); })),
              &kl_type_TypeError);
    EXPECT_EQ(raised_type(raised_by([&] { kl_namedtuple_make(kl_str_make("T", 1), kl_small(3)); })),
              &kl_type_TypeError);
    EXPECT_EQ(raised_type(raised_by([&] { kl_namedtuple_make(kl_small(3), kl_str_make("a", 1)); })),
              &kl_type_TypeError);
}

TEST(iter_attrtuple, FieldsAndTuple) {
    // Static storage outlasts every use of t, whichever way the tuple holds its names.
    static kl_qstr_t fields[2];
    fields[0] = kl_qstr_intern_cstr("name");
    fields[1] = kl_qstr_intern_cstr("version");
    kl_value_t items[2] = {kl_str_make("k", 1), kl_small(3)};
    kl_value_t t = kl_attrtuple_make(2, fields, items);
    EXPECT_EQ(print_of(t), "(name='k', version=3)");
    EXPECT_EQ(kl_attr_get(t, fields[1]), kl_small(3));
    // Index -2 counts from the end, 2 - 2 = 0, and must give back the very value stored, as the
    // words are compared.
    EXPECT_EQ(kl_value_subscript(t, kl_small(-2), KL_MARK), items[0]);
    // Both operand orders are checked, since the comparison may be carried out by the type on
    // either side.
    EXPECT_TRUE(kl_values_equal(t, kl_tuple_make(2, items)));
    EXPECT_TRUE(kl_values_equal(kl_tuple_make(2, items), t));
    EXPECT_EQ(kl_builtins_len(t), kl_small(2));
    EXPECT_EQ(raised_type(raised_by([&] { kl_attr_get(t, kl_qstr_intern_cstr("nope")); })), &kl_type_AttributeError);
    EXPECT_EQ(raised_type(raised_by([&] { kl_attr_set(t, fields[0], KL_NONE); })), &kl_type_AttributeError);
    // The method lookup fills the first two entries and the argument goes into the third, the
    // layout kl_invoke_method expects for one positional argument.
    kl_value_t pair[3];
    kl_method_get(t, kl_qstr_intern_cstr("count"), pair);
    pair[2] = kl_small(3);
    EXPECT_EQ(kl_invoke_method(1, 0, pair), kl_small(1));
}

// A for loop over the built-in sequences keeps its iterator in the frame:
// the loop itself allocates nothing, however many items it visits.
TEST(iter_noalloc, ForLoops) {
    kl_value_t g = test_globals();
    // The program already walks every sequence once, so anything allocated only on a first call
    // falls before the measurement.
    ASSERT_EQ(run_in(g,
                     "def walk(s):\n    for x in s:\n        pass\n"
                     "seqs = [list(range(300)), tuple(range(300)), 'abcdefghij' * 30, b'xyz' * 100, range(300),\n"
                     "        range(1000, 0, -7)]\n"
                     "for s in seqs: walk(s)\n"
                     "r = 1"),
              "1");
    kl_value_t walk = get(g, "walk");
    size_t n;
    kl_value_t *seqs;
    kl_list_items(get(g, "seqs"), &n, &seqs);
    uint16_t saved = kl_heap.auto_collect;
    // Keeps automatic collection from starting inside the measured calls. The old setting is put
    // back after the loop because the heap is shared with later code.
    kl_heap.auto_collect = 0;
    for (size_t i = 0; i < n; i++) {
        // Read anew for each sequence, so one that allocates does not make the following ones fail
        // too.
        size_t before = kl_heap.alloc_amount;
        kl_invoke1(walk, seqs[i]);
        EXPECT_EQ(kl_heap.alloc_amount, before) << "sequence " << i;
    }
    kl_heap.auto_collect = saved;
}

namespace {
int finalised;
void count_final(kl_value_t iter) { finalised++; }
// The counter is kept in the iterator's own fourth word. Starting from 0 it yields 1 and 2, then
// finds 2 stored and returns KL_NULL, again on every later call.
kl_value_t count_next(kl_value_t iter) {
    kl_value_t *w = kl_ptr<kl_value_t>(iter);
    if (w[3] == kl_small(2)) return KL_NULL;
    w[3] = kl_small(kl_small_get(w[3]) + 1);
    return w[3];
}
}  // namespace

TEST(iter_polyiter, FinaliserRunsOnce) {
    // Room for four words is requested because the callbacks use w[3] as their state.
    kl_value_t it = kl_polyiter_final_make(4 * sizeof(kl_value_t), count_next, count_final);
    // Must be set before the first next call, which reads this word as a small int.
    kl_ptr<kl_value_t>(it)[3] = kl_small(0);
    kl_value_t l = kl_list_make(0, nullptr);
    kl_list_extend_iter(l, it);
    EXPECT_EQ(print_of(l), "[1, 2]");
    // Cleared after the iterator has been used up, so only what happens from here on is counted.
    finalised = 0;
    kl_value_t del = kl_attr_get(it, KLQ___del__);
    kl_invoke0(del);
    kl_invoke0(del);
    // The second __del__ call must find the finaliser already spent.
    EXPECT_EQ(finalised, 1);
}

TEST(iter_collections, ModuleGlobals) {
    kl_value_t g = kl_module_collections.globals;
    // Interned names are the same value for the same text, so comparing the words is enough.
    EXPECT_EQ(get(g, "__name__"), kl_qstr_value(KLQ_collections));
    EXPECT_EQ(get(g, "OrderedDict"), kl_obj(&kl_type_OrderedDict));
    EXPECT_EQ(get(g, "deque"), kl_obj(&kl_type_deque));
    kl_value_t args[2] = {kl_str_make("R", 1), kl_str_make("u v", 3)};
    kl_value_t cls = kl_invoke(get(g, "namedtuple"), 2, 0, args);
    kl_value_t items[2] = {kl_small(1), kl_small(2)};
    // The class is passed straight to the construct function, so no ctor_t wrapper is needed here.
    EXPECT_EQ(print_of(kl_namedtuple_construct(kl_ptr<kl_type_t>(cls), 2, 0, items)), "R(u=1, v=2)");
}
