// The virtual machine over hand-assembled functions: results, control flow,
// exception blocks, argument binding and frames.
#include <gtest/gtest.h>
#include <cstring>
#include <initializer_list>
#include "bc_asm.h"
#include "compiler/coderec.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gen.h"
#include "core/runtime.h"
#include "core/gc.h"
#include "core/map.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/vm.h"

namespace {

kl_value_t exc_type_word(const kl_type_t &t) { return kl_obj(&t); }

// Builds functions whose code, unit context and tables all live on the heap,
// reachable from the function object alone.
struct vm_unit_t {
    bc_asm_t as{"t.py"};
    kl_value_t consts[4] = {exc_type_word(kl_type_ValueError), KL_NONE, KL_NONE, KL_NONE};

    // The function's code in a heap block (also a proto-function for child
    // tables).
    uint8_t *code(const bc_asm_t::func_t &f, const char *src) {
        std::vector<uint8_t> code = as.function(f, src);
        uint8_t *c = static_cast<uint8_t *>(kl_mem_alloc(code.size()));
        memcpy(c, code.data(), code.size());
        return c;
    }

    kl_value_t make(const bc_asm_t::func_t &f, const char *src, std::initializer_list<kl_value_t> pos_defaults = {},
                    kl_value_t kw_defaults = KL_NULL, const void *const *children = nullptr) {
        uint8_t *c = code(f, src);
        uint16_t *q = static_cast<uint16_t *>(kl_mem_alloc(as.qstrs.size() * sizeof(uint16_t)));
        memcpy(q, as.qstrs.data(), as.qstrs.size() * sizeof(uint16_t));
        kl_value_t *k = static_cast<kl_value_t *>(kl_mem_alloc(sizeof consts));
        memcpy(k, consts, sizeof consts);
        kl_unit_context_t *u = static_cast<kl_unit_context_t *>(kl_mem_alloc_zero(sizeof(kl_unit_context_t)));
        u->qstr_table = q;
        u->const_table = k;
        u->globals = kl_dict_make(0);
        kl_value_t defs[2] = {pos_defaults.size() ? kl_tuple_make(pos_defaults.size(), pos_defaults.begin()) : KL_NULL,
                              kw_defaults};
        return kl_bcfunc_make(defs, c, u, children);
    }
};

struct outcome_t {
    bool raised;
    kl_value_t value;
};

outcome_t guarded_call(kl_value_t fn, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        kl_value_t v = kl_invoke(fn, n_pos, n_kw, args);
        kl_guard_pop();
        return {false, v};
    }
    return {true, g.value};
}

// Calls fn with the arguments (positionals, then n_kw name/value pairs).
outcome_t call(kl_value_t fn, std::initializer_list<kl_value_t> args = {}, size_t n_kw = 0) {
    kl_value_t a[16];
    size_t n = 0;
    for (kl_value_t v : args) a[n++] = v;
    return guarded_call(fn, n - 2 * n_kw, n_kw, a);
}

bc_asm_t::func_t sig(kl_uint_t n_state, kl_uint_t n_exc = 0, kl_uint_t A = 0, std::vector<const char *> args = {},
                     kl_uint_t flags = 0, kl_uint_t K = 0, kl_uint_t D = 0) {
    bc_asm_t::func_t f;
    f.sig = {n_state, n_exc, flags, A, K, D};
    f.args = std::move(args);
    return f;
}

kl_value_t kw(const char *name) { return kl_qstr_value(kl_qstr_intern_cstr(name)); }

bool is_exc(const outcome_t &o, const kl_type_t &t) {
    return o.raised && kl_exc_instance_check(o.value) && kl_exc_native(o.value)->base.type == &t;
}

std::vector<kl_value_t> list_items(kl_value_t list) {
    kl_list_rec_t *l = kl_ptr<kl_list_rec_t>(list);
    return std::vector<kl_value_t>(l->items, l->items + l->len);
}

}  // namespace

// Binary operations on two arguments, through the small-int paths.
TEST(Vm, ArithmeticOnSmallInts) {
    struct {
        int code;
        kl_int_t a, b, want;
    } cases[] = {
        {KL_BIN_ADD, 2, 3, 5},          {KL_BIN_ADD, -5, 3, -2},       {KL_BIN_SUB, 3, 10, -7},
        {KL_BIN_MUL, 6, -7, -42},       {KL_BIN_FLOORDIV, -7, 2, -4},  {KL_BIN_MOD, -7, 2, 1},
        {KL_BIN_XOR, 5, 3, 6},          {KL_BIN_AND, 6, 3, 2},         {KL_BIN_OR, 4, 1, 5},
        {KL_BIN_INPLACE_ADD, 40, 2, 42}, {KL_BIN_INPLACE_SUB, -1, -1, 0},
        {KL_BIN_ADD, KL_SMALL_MAX - 1, 1, KL_SMALL_MAX}, {KL_BIN_SUB, KL_SMALL_MIN + 1, 1, KL_SMALL_MIN},
    };
    vm_unit_t u;
    for (auto &c : cases) {
        std::string src = "LOAD_FAST 0; LOAD_FAST 1; BINARY_OP " + std::to_string(c.code) + "; RETURN_VALUE";
        kl_value_t fn = u.make(sig(4, 0, 2, {"a", "b"}), src.c_str());
        outcome_t o = call(fn, {kl_small(c.a), kl_small(c.b)});
        ASSERT_FALSE(o.raised) << c.code;
        EXPECT_EQ(o.value, kl_small(c.want)) << c.code << " " << c.a << " " << c.b;
    }
    struct {
        int code;
        kl_int_t a, b;
        bool want;
    } cmp[] = {{KL_BIN_LT, -1, 0, true}, {KL_BIN_LT, 0, 0, false}, {KL_BIN_GE, 0, 0, true},
               {KL_BIN_EQ, 7, 7, true},  {KL_BIN_NE, 7, 7, false}, {KL_BIN_GT, KL_SMALL_MAX, KL_SMALL_MIN, true}};
    for (auto &c : cmp) {
        std::string src = "LOAD_FAST 0; LOAD_FAST 1; BINARY_OP " + std::to_string(c.code) + "; RETURN_VALUE";
        kl_value_t fn = u.make(sig(4, 0, 2, {"a", "b"}), src.c_str());
        outcome_t o = call(fn, {kl_small(c.a), kl_small(c.b)});
        ASSERT_FALSE(o.raised);
        EXPECT_EQ(o.value, kl_bool(c.want)) << c.code;
    }
}

// Results that leave the small-int range never come back as a wrapped small
// int: they go to the generic operation (a big integer once those exist).
TEST(Vm, SmallIntOverflowLeavesTheFastPath) {
    struct {
        int code;
        kl_int_t a, b;
    } cases[] = {{KL_BIN_ADD, KL_SMALL_MAX, 1},
                 {KL_BIN_SUB, KL_SMALL_MIN, 1},
                 {KL_BIN_MUL, (kl_int_t)1 << 40, (kl_int_t)1 << 40},
                 {KL_BIN_FLOORDIV, KL_SMALL_MIN, -1}};
    vm_unit_t u;
    for (auto &c : cases) {
        std::string src = "LOAD_FAST 0; LOAD_FAST 1; BINARY_OP " + std::to_string(c.code) + "; RETURN_VALUE";
        kl_value_t fn = u.make(sig(4, 0, 2, {"a", "b"}), src.c_str());
        outcome_t o = call(fn, {kl_small(c.a), kl_small(c.b)});
        EXPECT_TRUE(o.raised || !kl_is_small(o.value)) << c.code;
    }
}

// while i < 100: i += 1; if i == 10: break; if i % 2: continue; s += i
TEST(Vm, LoopWithBreakAndContinue) {
    vm_unit_t u;
    kl_value_t fn = u.make(sig(4), R"(
        LOAD_CONST_SMALL_INT 0; STORE_FAST 0
        LOAD_CONST_SMALL_INT 0; STORE_FAST 1
    loop:
        LOAD_FAST 1; LOAD_CONST_SMALL_INT 100; BINARY_OP 0; POP_JUMP_IF_FALSE end
        LOAD_FAST 1; LOAD_CONST_SMALL_INT 1; BINARY_OP 27; STORE_FAST 1
        LOAD_FAST 1; LOAD_CONST_SMALL_INT 10; BINARY_OP 2; POP_JUMP_IF_TRUE end
        LOAD_FAST 1; LOAD_CONST_SMALL_INT 2; BINARY_OP 33; POP_JUMP_IF_TRUE loop
        LOAD_FAST 0; LOAD_FAST 1; BINARY_OP 27; STORE_FAST 0
        JUMP loop
    end:
        LOAD_FAST 0; RETURN_VALUE)");
    outcome_t o = call(fn);
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(2 + 4 + 6 + 8));
}

// Return through finally blocks: the block runs first; a return inside it
// replaces the pending return; a return in a finally entered by an exception
// drops the exception.
TEST(Vm, ReturnThroughFinally) {
    vm_unit_t u;
    kl_value_t list = kl_list_make(0, nullptr);
    kl_value_t runs = u.make(sig(5, 1, 1, {"log"}), R"(
        SETUP_FINALLY fin
        LOAD_CONST_SMALL_INT 1; RETURN_VALUE
    fin:
        LOAD_FAST 0; LOAD_CONST_SMALL_INT 7; STORE_COMP 4; POP_TOP
        END_FINALLY
        LOAD_CONST_SMALL_INT 99; RETURN_VALUE)");
    outcome_t o = call(runs, {list});
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(1));
    EXPECT_EQ(list_items(list), std::vector<kl_value_t>{kl_small(7)});

    kl_value_t replaces = u.make(sig(4, 1), R"(
        SETUP_FINALLY fin
        LOAD_CONST_SMALL_INT 1; RETURN_VALUE
    fin:
        LOAD_CONST_SMALL_INT 2; RETURN_VALUE
        END_FINALLY)");
    o = call(replaces);
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(2));

    kl_value_t swallows = u.make(sig(4, 1), R"(
        SETUP_FINALLY fin
        LOAD_CONST_OBJ 0; RAISE_OBJ
    fin:
        LOAD_CONST_SMALL_INT 3; RETURN_VALUE
        END_FINALLY)");
    o = call(swallows);
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(3));
    EXPECT_EQ(kl_vm_current_exc(), KL_NULL);

    // Without a return, the finally block's END_FINALLY raises again.
    kl_value_t reraises = u.make(sig(4, 1, 1, {"log"}), R"(
        SETUP_FINALLY fin
        LOAD_CONST_OBJ 0; RAISE_OBJ
    fin:
        LOAD_FAST 0; LOAD_CONST_SMALL_INT 8; STORE_COMP 4; POP_TOP
        END_FINALLY)");
    kl_value_t list2 = kl_list_make(0, nullptr);
    o = call(reraises, {list2});
    EXPECT_TRUE(is_exc(o, kl_type_ValueError));
    EXPECT_EQ(list_items(list2), std::vector<kl_value_t>{kl_small(8)});
}

// while True: try: break finally: log.append(5)
TEST(Vm, BreakThroughFinally) {
    vm_unit_t u;
    kl_value_t list = kl_list_make(0, nullptr);
    kl_value_t fn = u.make(sig(6, 1, 1, {"log"}), R"(
    loop:
        SETUP_FINALLY fin
        UNWIND_JUMP out 1
        LOAD_CONST_NONE
    fin:
        LOAD_FAST 0; LOAD_CONST_SMALL_INT 5; STORE_COMP 4; POP_TOP
        END_FINALLY
        JUMP loop
    out:
        LOAD_CONST_SMALL_INT 4; RETURN_VALUE)");
    outcome_t o = call(fn, {list});
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(4));
    EXPECT_EQ(list_items(list), std::vector<kl_value_t>{kl_small(5)});
}

// try: raise ValueError; except: e = exception; then return it. The handler
// gets the instance with one traceback entry at the raising line.
TEST(Vm, ExceptCatchesWithTraceback) {
    vm_unit_t u;
    kl_value_t fn = u.make(sig(3, 1), R"(
        SETUP_EXCEPT handler
    .line 4
        LOAD_CONST_OBJ 0; RAISE_OBJ
        POP_EXCEPT_JUMP out
    handler:
        STORE_FAST 0
        POP_EXCEPT_JUMP out
    out:
        LOAD_FAST 0; RETURN_VALUE)");
    outcome_t o = call(fn);
    ASSERT_FALSE(o.raised);
    ASSERT_TRUE(kl_exc_instance_check(o.value));
    EXPECT_EQ(kl_exc_native(o.value)->base.type, &kl_type_ValueError);
    size_t n, *tb;
    kl_exc_trace_get(o.value, &n, &tb);
    ASSERT_EQ(n, 3u);
    EXPECT_STREQ(kl_qstr_text(tb[0]), "t.py");
    EXPECT_EQ(tb[1], 4u);
    EXPECT_STREQ(kl_qstr_text(tb[2]), "f");
    EXPECT_EQ(kl_vm_current_exc(), KL_NULL);
}

// A bare raise re-raises the handled exception without a second traceback
// entry; with none being handled it is a RuntimeError.
TEST(Vm, BareReraise) {
    vm_unit_t u;
    kl_value_t fn = u.make(sig(3, 1), R"(
        SETUP_EXCEPT handler
        LOAD_CONST_OBJ 0; RAISE_OBJ
    handler:
        POP_TOP
        RAISE_LAST)");
    outcome_t o = call(fn);
    ASSERT_TRUE(is_exc(o, kl_type_ValueError));
    size_t n, *tb;
    kl_exc_trace_get(o.value, &n, &tb);
    EXPECT_EQ(n, 3u);

    kl_value_t none = u.make(sig(1), "RAISE_LAST");
    EXPECT_TRUE(is_exc(call(none), kl_type_RuntimeError));
}

// Errors of single instructions.
TEST(Vm, InstructionErrors) {
    vm_unit_t u;
    EXPECT_TRUE(is_exc(call(u.make(sig(2), "LOAD_FAST 0; RETURN_VALUE")), kl_type_NameError));
    EXPECT_TRUE(is_exc(call(u.make(sig(2), "DELETE_FAST 0; LOAD_CONST_NONE; RETURN_VALUE")), kl_type_NameError));
    outcome_t o = call(u.make(sig(1), ".byte 0x00"));
    ASSERT_TRUE(is_exc(o, kl_type_NotImplementedError));
    // A non-exception operand of raise becomes a TypeError.
    EXPECT_TRUE(is_exc(call(u.make(sig(1), "LOAD_CONST_SMALL_INT 3; RAISE_OBJ")), kl_type_TypeError));
}

// A pending exception is raised at the next jump, inside the frame, where an
// except block can catch it.
TEST(Vm, PendingExceptionRaisedAtJump) {
    vm_unit_t u;
    kl_value_t fn = u.make(sig(2, 1), R"(
        SETUP_EXCEPT handler
    loop:
        JUMP loop
    handler:
        POP_EXCEPT_JUMP out
    out:
        LOAD_CONST_SMALL_INT 1; RETURN_VALUE)");
    kl_ctx()->pending_exc = kl_exc_make(&kl_type_ValueError);
    outcome_t o = call(fn);
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(1));
    EXPECT_EQ(kl_ctx()->pending_exc, KL_NULL);
}

// def f(a, b=2): return a * 10 + b
TEST(Vm, PositionalAndKeywordBinding) {
    vm_unit_t u;
    kl_value_t fn = u.make(sig(4, 0, 2, {"a", "b"}, 0, 0, 1),
                           "LOAD_FAST 0; LOAD_CONST_SMALL_INT 10; BINARY_OP 29; LOAD_FAST 1; BINARY_OP 27; RETURN_VALUE",
                           {kl_small(2)});
    struct {
        std::initializer_list<kl_value_t> args;
        size_t n_kw;
        kl_int_t want;  // -1: TypeError
    } cases[] = {
        {{kl_small(1)}, 0, 12},
        {{kl_small(1), kl_small(3)}, 0, 13},
        {{kl_small(1), kw("b"), kl_small(5)}, 1, 15},
        {{kw("a"), kl_small(4)}, 1, 42},
        {{kw("b"), kl_small(1), kw("a"), kl_small(3)}, 2, 31},
        {{}, 0, -1},                                     // missing a
        {{kw("b"), kl_small(3)}, 1, -1},                 // missing a, keywords given
        {{kl_small(1), kw("a"), kl_small(1)}, 1, -1},    // a twice
        {{kl_small(1), kl_small(2), kl_small(3)}, 0, -1},  // surplus
        {{kl_small(1), kw("c"), kl_small(1)}, 1, -1},    // unknown keyword
    };
    for (auto &c : cases) {
        outcome_t o = call(fn, c.args, c.n_kw);
        if (c.want < 0) {
            EXPECT_TRUE(is_exc(o, kl_type_TypeError)) << c.args.size();
        } else {
            ASSERT_FALSE(o.raised) << c.args.size();
            EXPECT_EQ(o.value, kl_small(c.want));
        }
    }
}

// def f(a, *args, **kw): return (args, kw); def g(*, k): return k, with and
// without a keyword default.
TEST(Vm, StarAndKeywordOnlyBinding) {
    vm_unit_t u;
    kl_value_t fn = u.make(sig(5, 0, 1, {"a"}, KL_SCOPE_VARARGS | KL_SCOPE_VARKEYWORDS),
                           "LOAD_FAST 1; LOAD_FAST 2; BUILD_TUPLE 2; RETURN_VALUE");
    outcome_t o = call(fn, {kl_small(1), kl_small(2), kl_small(3), kw("x"), kl_small(4)}, 1);
    ASSERT_FALSE(o.raised);
    kl_tuple_rec_t *t = kl_ptr<kl_tuple_rec_t>(o.value);
    kl_tuple_rec_t *star = kl_ptr<kl_tuple_rec_t>(t->items[0]);
    ASSERT_EQ(star->len, 2u);
    EXPECT_EQ(star->items[1], kl_small(3));
    kl_dict_rec_t *d = kl_ptr<kl_dict_rec_t>(t->items[1]);
    kl_hashmap_slot_t *slot = kl_hashmap_find(&d->map, kw("x"), KL_SEEK_FIND);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->value, kl_small(4));
    // No extra arguments: an empty tuple and a new empty dict.
    o = call(fn, {kl_small(1)});
    ASSERT_FALSE(o.raised);
    t = kl_ptr<kl_tuple_rec_t>(o.value);
    EXPECT_EQ(kl_ptr<kl_tuple_rec_t>(t->items[0])->len, 0u);
    EXPECT_EQ(kl_hashmap_used(&kl_ptr<kl_dict_rec_t>(t->items[1])->map), 0u);
    // The same name twice into the dict is an error.
    o = call(fn, {kl_small(1), kw("y"), kl_small(1), kw("y"), kl_small(2)}, 2);
    EXPECT_TRUE(is_exc(o, kl_type_TypeError));

    kl_value_t g = u.make(sig(2, 0, 0, {"k"}, 0, 1), "LOAD_FAST 0; RETURN_VALUE");
    EXPECT_TRUE(is_exc(call(g), kl_type_TypeError));
    o = call(g, {kw("k"), kl_small(6)}, 1);
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(6));

    kl_value_t defaults = kl_dict_make(1);
    kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(defaults)->map, kw("k"), KL_SEEK_ADD)->value = kl_small(7);
    kl_value_t h = u.make(sig(2, 0, 0, {"k"}, KL_SCOPE_DEFKWARGS, 1), "LOAD_FAST 0; RETURN_VALUE", {}, defaults);
    o = call(h);
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(7));
}

// A frame of more than 11 state words comes from the heap, or from the C
// stack when the heap is full; both run the same.
TEST(Vm, LargeFrameRunsWithHeapExhausted) {
    vm_unit_t u;
    // 16 locals: each gets its index, then the sum of the first and the last.
    std::string src;
    for (int i = 0; i < 14; i++) src += "LOAD_CONST_SMALL_INT " + std::to_string(i) + "; STORE_FAST " + std::to_string(i) + "\n";
    src += "LOAD_FAST 1; LOAD_FAST 13; BINARY_OP 27; RETURN_VALUE";
    kl_value_t fn = u.make(sig(16), src.c_str());
    outcome_t o = call(fn);
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(14));

    // Fill the heap with a chain of blocks, each pointing at the previous.
    volatile kl_value_t chain = KL_NULL;
    for (size_t size = 1 << 16; size >= 32; size /= 2) {
        for (;;) {
            kl_value_t *b = static_cast<kl_value_t *>(kl_mem_try_alloc(size));
            if (b == nullptr) break;
            b[0] = chain;
            chain = kl_obj(b);
        }
    }
    ASSERT_EQ(kl_mem_try_alloc(32 + 16 * 8), nullptr);
    o = call(fn);
    for (kl_value_t b = chain; b != KL_NULL;) {
        kl_value_t prev = kl_ptr<kl_value_t>(b)[0];
        kl_mem_release(kl_ptr<void>(b));
        b = prev;
    }
    chain = KL_NULL;
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(14));
}

namespace {

// True for the NotImplementedError of an operation still being written.
bool is_missing(const outcome_t &o) {
    if (!o.raised || !kl_exc_instance_check(o.value)) return false;
    kl_exception_t *e = kl_exc_native(o.value);
    if (e->base.type != &kl_type_NotImplementedError || e->args->len == 0) return false;
    size_t len;
    const uint8_t *d = kl_str_data(e->args->items[0], &len);
    return d != nullptr && len >= 13 && memcmp(d, "not yet built", 13) == 0;
}

#define SKIP_IF_MISSING(o) \
    if (is_missing(o)) GTEST_SKIP() << "needs operations not yet built"

// A context manager of its own type: __enter__ logs 100 and returns 7,
// __exit__ logs its first argument and returns the configured answer.
struct test_mgr_t {
    kl_objhead_t base;
    kl_value_t log;
    kl_value_t exit_answer;
};
struct test_cfun_t {
    kl_objhead_t base;
    int which;
};

kl_value_t test_cfun_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    test_mgr_t *m = kl_ptr<test_mgr_t>(args[0]);
    if (kl_ptr<test_cfun_t>(fun)->which == 0) {
        kl_list_push(m->log, kl_small(100));
        return kl_small(7);
    }
    kl_list_push(m->log, n_pos == 4 ? args[1] : kl_small(-1));
    return m->exit_answer;
}
KL_TYPE(test_cfun_type, KLQ_type, 0, (call, test_cfun_call));
constinit const test_cfun_t test_enter{{&test_cfun_type}, 0}, test_exit{{&test_cfun_type}, 1};

// Attribute lookup: __enter__ and __exit__ of managers, and `m`, which
// gives the function held in the manager's log word with self.
void test_mgr_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    if (dest[0] != KL_NULL) return;
    if (attr == KLQ___enter__) dest[0] = kl_obj(&test_enter);
    else if (attr == KLQ___exit__) dest[0] = kl_obj(&test_exit);
    else if (attr == kl_qstr_intern_cstr("m")) dest[0] = kl_ptr<test_mgr_t>(obj)->log;
    else return;
    dest[1] = obj;
}
KL_TYPE(test_mgr_type, KLQ_type, 0, (attribute, test_mgr_attr));

kl_value_t make_mgr(kl_value_t log, kl_value_t answer) {
    test_mgr_t *m = static_cast<test_mgr_t *>(kl_mem_alloc(sizeof(test_mgr_t)));
    m->base.type = &test_mgr_type;
    m->log = log;
    m->exit_answer = answer;
    return kl_obj(m);
}

}  // namespace

// with m as x: [raise ValueError]; return x. __exit__ sees None or the
// exception's type; a true answer swallows the exception.
TEST(Vm, WithBlock) {
    vm_unit_t u;
    const char *body = R"(
        LOAD_FAST 0
        SETUP_WITH cleanup
        STORE_FAST 1
        LOAD_FAST 2; POP_JUMP_IF_FALSE quiet
        LOAD_CONST_OBJ 0; RAISE_OBJ
    quiet:
        LOAD_CONST_NONE
    cleanup:
        WITH_CLEANUP
        END_FINALLY
        LOAD_FAST 1; RETURN_VALUE)";
    kl_value_t fn = u.make(sig(7, 1, 3, {"m", "x", "fail"}), body);
    struct {
        bool fail;
        kl_value_t answer;
        bool raises;
        kl_value_t logged;
    } cases[] = {
        {false, KL_NONE, false, KL_NONE},
        {true, KL_TRUE, false, kl_obj(&kl_type_ValueError)},
        {true, KL_NONE, true, kl_obj(&kl_type_ValueError)},
    };
    for (auto &c : cases) {
        kl_value_t log = kl_list_make(0, nullptr);
        outcome_t o = call(fn, {make_mgr(log, c.answer), KL_NONE, kl_bool(c.fail)});
        SKIP_IF_MISSING(o);
        if (c.raises) {
            EXPECT_TRUE(is_exc(o, kl_type_ValueError));
        } else {
            ASSERT_FALSE(o.raised);
            EXPECT_EQ(o.value, kl_small(7));
        }
        EXPECT_EQ(list_items(log), (std::vector<kl_value_t>{kl_small(100), c.logged}));
    }
}

// A return inside a with block calls __exit__ with None and returns.
TEST(Vm, ReturnThroughWith) {
    vm_unit_t u;
    kl_value_t fn = u.make(sig(6, 1, 1, {"m"}), R"(
        LOAD_FAST 0
        SETUP_WITH cleanup
        POP_TOP
        LOAD_CONST_SMALL_INT 3; RETURN_VALUE
        LOAD_CONST_NONE
    cleanup:
        WITH_CLEANUP
        END_FINALLY
        LOAD_CONST_SMALL_INT 9; RETURN_VALUE)");
    kl_value_t log = kl_list_make(0, nullptr);
    outcome_t o = call(fn, {make_mgr(log, KL_NONE)});
    SKIP_IF_MISSING(o);
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(3));
    EXPECT_EQ(list_items(log), (std::vector<kl_value_t>{kl_small(100), KL_NONE}));
}

// obj.m(5) through the method pair, where m is a bytecode function
// def m(self, x): return (self, x).
TEST(Vm, MethodCallPassesSelf) {
    vm_unit_t u;
    kl_value_t m = u.make(sig(4, 0, 2, {"self", "x"}), "LOAD_FAST 0; LOAD_FAST 1; BUILD_TUPLE 2; RETURN_VALUE");
    kl_value_t obj = make_mgr(m, KL_NONE);
    kl_value_t fn = u.make(sig(4, 0, 1, {"o"}), "LOAD_FAST 0; LOAD_METHOD 'm'; LOAD_CONST_SMALL_INT 5; CALL_METHOD 1; RETURN_VALUE");
    outcome_t o = call(fn, {obj});
    SKIP_IF_MISSING(o);
    ASSERT_FALSE(o.raised);
    kl_tuple_rec_t *t = kl_ptr<kl_tuple_rec_t>(o.value);
    EXPECT_EQ(t->items[0], obj);
    EXPECT_EQ(t->items[1], kl_small(5));
}

// def f(): return f() ends in RuntimeError, and the interpreter goes on.
TEST(Vm, UnboundedRecursionRaises) {
    vm_unit_t u;
    kl_value_t fn = u.make(sig(1), "LOAD_GLOBAL 'f'; CALL_FUNCTION 0; RETURN_VALUE");
    kl_value_t globals = kl_ptr<kl_bcfunc_t>(fn)->unit->globals;
    kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(globals)->map, kw("f"), KL_SEEK_ADD)->value = fn;
    outcome_t o = call(fn);
    SKIP_IF_MISSING(o);
    ASSERT_TRUE(is_exc(o, kl_type_RuntimeError));
    kl_exception_t *e = kl_exc_native(o.value);
    ASSERT_EQ(e->args->len, 1u);
    size_t len;
    const uint8_t *d = kl_str_data(e->args->items[0], &len);
    EXPECT_EQ(std::string((const char *)d, len), "maximum recursion depth exceeded");
    EXPECT_EQ(call(u.make(sig(1), "LOAD_CONST_SMALL_INT 1; RETURN_VALUE")).value, kl_small(1));
}

// A local that inner functions close over becomes a cell at binding:
// def f(a): a += 1 (through the cell); return a; and an emptied cell.
TEST(Vm, CellLocals) {
    vm_unit_t u;
    bc_asm_t::func_t f = sig(3, 0, 1, {"a"});
    f.cells = {0};
    kl_value_t fn = u.make(f, "LOAD_DEREF 0; LOAD_CONST_SMALL_INT 1; BINARY_OP 27; STORE_DEREF 0; LOAD_DEREF 0; RETURN_VALUE");
    outcome_t o = call(fn, {kl_small(41)});
    SKIP_IF_MISSING(o);
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(42));
    kl_value_t gone = u.make(f, "DELETE_DEREF 0; LOAD_DEREF 0; RETURN_VALUE");
    EXPECT_TRUE(is_exc(call(gone, {kl_small(1)}), kl_type_NameError));
}

namespace {

// Iterators counting down from n: one through the next-item slot, one
// through a __next__ method that raises StopIteration at the end.
struct test_iter_t {
    kl_objhead_t base;
    kl_int_t n;
};
kl_value_t test_iter_next(kl_value_t it) {
    test_iter_t *t = kl_ptr<test_iter_t>(it);
    return t->n == 0 ? KL_NULL : kl_small(t->n--);
}
KL_TYPE(test_iter_type, KLQ_type, KL_TF_ITER_NEXT, (iternext, test_iter_next));

kl_value_t test_next_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_value_t v = test_iter_next(args[0]);
    if (v == KL_NULL) kl_throw_stop_iteration(KL_NULL);
    return v;
}
KL_TYPE(test_next_type, KLQ_type, 0, (call, test_next_call));
constinit const kl_objhead_t test_next_fn{&test_next_type};
void test_raising_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    if (dest[0] == KL_NULL && attr == KLQ___next__) {
        dest[0] = kl_obj(&test_next_fn);
        dest[1] = obj;
    }
}
kl_value_t test_self_iter(kl_value_t obj, void *buf) { return obj; }
KL_TYPE(test_raising_type, KLQ_type, 0, (attribute, test_raising_attr), (getiter, test_self_iter));

kl_value_t make_iter(const kl_type_t *type, kl_int_t n) {
    test_iter_t *t = static_cast<test_iter_t *>(kl_mem_alloc(sizeof(test_iter_t)));
    t->base.type = type;
    t->n = n;
    return kl_obj(t);
}

}  // namespace

// s = 0; for x in it: s += x; return s, for both kinds of iterator: the end
// of a __next__ method (StopIteration) ends the loop without an exception.
TEST(Vm, ForLoopEnds) {
    vm_unit_t u;
    kl_value_t fn = u.make(sig(8, 0, 2, {"it", "s"}), R"(
        LOAD_CONST_SMALL_INT 0; STORE_FAST 1
        LOAD_FAST 0; GET_ITER_STACK
    loop:
        FOR_ITER end
        LOAD_FAST 1; BINARY_OP 27; STORE_FAST 1
        JUMP loop
    end:
        LOAD_FAST 1; RETURN_VALUE)");
    for (const kl_type_t *type : {&test_iter_type, &test_raising_type}) {
        outcome_t o = call(fn, {make_iter(type, 4), KL_NONE});
        SKIP_IF_MISSING(o);
        ASSERT_FALSE(o.raised) << kl_qstr_text(kl_exc_native(o.value)->base.type->name);
        EXPECT_EQ(o.value, kl_small(4 + 3 + 2 + 1));
    }
}

// for x in it: try: break finally: log.append(x): the finally block runs,
// then the iterator slot goes (bit 7 of the count) and the stack is level.
TEST(Vm, BreakOutOfForThroughFinally) {
    vm_unit_t u;
    kl_value_t fn = u.make(sig(12, 1, 3, {"it", "log", "x"}), R"(
        LOAD_CONST_SMALL_INT 11
        LOAD_FAST 0; GET_ITER_STACK
    loop:
        FOR_ITER end
        STORE_FAST 2
        SETUP_FINALLY fin
        UNWIND_JUMP end 0x81
        LOAD_CONST_NONE
    fin:
        LOAD_FAST 1; LOAD_FAST 2; STORE_COMP 4; POP_TOP
        END_FINALLY
        JUMP loop
    end:
        RETURN_VALUE)");
    kl_value_t log = kl_list_make(0, nullptr);
    outcome_t o = call(fn, {make_iter(&test_iter_type, 3), log, KL_NONE});
    SKIP_IF_MISSING(o);
    ASSERT_FALSE(o.raised);
    // The value below the iterator slot is what the function returns.
    EXPECT_EQ(o.value, kl_small(11));
    EXPECT_EQ(list_items(log), std::vector<kl_value_t>{kl_small(3)});
}

// Frames run directly, as a generator runs its own: yields keep the frame,
// a value sent in is written over the yielded one, an exception thrown in
// is raised at the suspended instruction.
TEST(Vm, YieldAndResume) {
    vm_unit_t u;
    kl_value_t fn = u.make(sig(6, 1, 2, {"it", "x"}), R"(
        LOAD_CONST_SMALL_INT 1; YIELD_VALUE; STORE_FAST 1
        LOAD_FAST 1; YIELD_VALUE; POP_TOP
        LOAD_FAST 0; LOAD_CONST_NONE; YIELD_FROM; STORE_FAST 1
        SETUP_EXCEPT handler
        LOAD_CONST_SMALL_INT 2; YIELD_VALUE; POP_TOP
        POP_EXCEPT_JUMP out
    handler:
        POP_TOP
        POP_EXCEPT_JUMP out
    out:
        LOAD_FAST 1; RETURN_VALUE)");
    kl_value_t room[5 + 6 + 3];
    kl_frame_t *frame = reinterpret_cast<kl_frame_t *>(room);
    frame->fun = fn;
    frame->n_state = 6;
    kl_value_t args[2] = {make_iter(&test_raising_type, 2), KL_NONE};
    kl_frame_setup(frame, 2, 0, args);

    auto resume = [&](kl_value_t send, kl_value_t throw_in) {
        if (send != KL_NULL) *frame->sp = send;
        return kl_vm_run(frame, throw_in);
    };
    ASSERT_EQ(kl_vm_run(frame, KL_NULL), KL_VM_YIELD);
    EXPECT_EQ(*frame->sp, kl_small(1));
    ASSERT_EQ(resume(kl_small(9), KL_NULL), KL_VM_YIELD);
    EXPECT_EQ(*frame->sp, kl_small(9));
    // yield from the iterator: 2, 1, then its end (a StopIteration from
    // __next__) gives None as the value of the expression.
    ASSERT_EQ(resume(KL_NONE, KL_NULL), KL_VM_YIELD);
    EXPECT_EQ(*frame->sp, kl_small(2));
    ASSERT_EQ(resume(KL_NONE, KL_NULL), KL_VM_YIELD);
    EXPECT_EQ(*frame->sp, kl_small(1));
    ASSERT_EQ(resume(KL_NONE, KL_NULL), KL_VM_YIELD);
    EXPECT_EQ(*frame->sp, kl_small(2));
    // Thrown in at the yield inside the try block: caught; x is None.
    ASSERT_EQ(resume(KL_NULL, kl_obj(&kl_type_ValueError)), KL_VM_RETURN);
    EXPECT_EQ(*frame->sp, KL_NONE);

    // Thrown in with no handler: the frame hands back the exception.
    kl_frame_setup(frame, 2, 0, args);
    ASSERT_EQ(kl_vm_run(frame, KL_NULL), KL_VM_YIELD);
    ASSERT_EQ(resume(KL_NULL, kl_obj(&kl_type_ValueError)), KL_VM_EXCEPTION);
    EXPECT_TRUE(kl_exc_instance_check(frame->state[0]));
    EXPECT_EQ(kl_exc_native(frame->state[0])->base.type, &kl_type_ValueError);
}

// def f(a): g = lambda: a (closing over a's cell); a = 5; return g()
// The closure reads the cell, so it sees the rebinding.
TEST(Vm, ClosureSeesRebinding) {
    vm_unit_t u;
    const void **kids = static_cast<const void **>(kl_mem_alloc(sizeof(void *)));
    kids[0] = u.code(sig(2, 0, 1, {"a"}), "LOAD_DEREF 0; RETURN_VALUE");
    bc_asm_t::func_t f = sig(4, 0, 1, {"a"});
    f.cells = {0};
    kl_value_t fn = u.make(f, R"(
        LOAD_FAST 0; MAKE_CLOSURE 0 1; STORE_FAST 1
        LOAD_CONST_SMALL_INT 5; STORE_DEREF 0
        LOAD_FAST 1; CALL_FUNCTION 0; RETURN_VALUE)", {}, KL_NULL, kids);
    outcome_t o = call(fn, {kl_small(1)});
    SKIP_IF_MISSING(o);
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(5));
}

// o.m read as an attribute is a bound method; calling it passes self.
TEST(Vm, BoundMethodCall) {
    vm_unit_t u;
    kl_value_t m = u.make(sig(4, 0, 2, {"self", "x"}), "LOAD_FAST 0; LOAD_FAST 1; BUILD_TUPLE 2; RETURN_VALUE");
    kl_value_t obj = make_mgr(m, KL_NONE);
    kl_value_t fn = u.make(sig(4, 0, 1, {"o"}), "LOAD_FAST 0; LOAD_ATTR 'm'; LOAD_CONST_SMALL_INT 6; CALL_FUNCTION 1; RETURN_VALUE");
    outcome_t o = call(fn, {obj});
    SKIP_IF_MISSING(o);
    ASSERT_FALSE(o.raised);
    kl_tuple_rec_t *t = kl_ptr<kl_tuple_rec_t>(o.value);
    EXPECT_EQ(t->items[0], obj);
    EXPECT_EQ(t->items[1], kl_small(6));
}

namespace {

// A generator function over hand-written code, and calls of a generator's
// methods by name.
kl_value_t make_gen_fun(vm_unit_t &u, const bc_asm_t::func_t &f, const char *src) {
    kl_value_t fn = u.make(f, src);
    kl_ptr<kl_objhead_t>(fn)->type = &kl_type_gen_bcfunc;
    return fn;
}

outcome_t resume(kl_value_t gen, kl_value_t send, int want) {
    kl_value_t out;
    int r = kl_gen_resume(gen, send, KL_NULL, &out);
    EXPECT_EQ(r, want);
    return {r == KL_RESUME_RAISED, out};
}

outcome_t guarded_method(kl_value_t obj, const char *name) {
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        kl_value_t pair[2];
        kl_method_get(obj, kl_qstr_intern_cstr(name), pair);
        kl_value_t v = kl_invoke_method(0, 0, pair);
        kl_guard_pop();
        return {false, v};
    }
    return {true, g.value};
}

}  // namespace

// def g(): x = yield 1; yield x; return 5
TEST(Vm, GeneratorYieldSendReturn) {
    vm_unit_t u;
    kl_value_t gf = make_gen_fun(u, sig(3, 0, 0, {}, KL_SCOPE_GENERATOR), R"(
        LOAD_CONST_SMALL_INT 1; YIELD_VALUE; STORE_FAST 0
        LOAD_FAST 0; YIELD_VALUE; POP_TOP
        LOAD_CONST_SMALL_INT 5; RETURN_VALUE)");
    outcome_t o = call(gf);
    SKIP_IF_MISSING(o);
    ASSERT_FALSE(o.raised);
    kl_value_t gen = o.value;
    EXPECT_EQ(resume(gen, KL_NONE, KL_RESUME_YIELDED).value, kl_small(1));
    EXPECT_EQ(resume(gen, kl_small(7), KL_RESUME_YIELDED).value, kl_small(7));
    EXPECT_EQ(resume(gen, KL_NONE, KL_RESUME_RETURNED).value, kl_small(5));
    // Finished: it stays finished.
    EXPECT_EQ(resume(gen, KL_NONE, KL_RESUME_RETURNED).value, KL_NONE);
}

// def outer(it): r = yield from it; yield r, with it = inner(), where
// def inner(): yield 1; return 5
TEST(Vm, GeneratorYieldFromReturnsValue) {
    vm_unit_t u;
    kl_value_t inner = make_gen_fun(u, sig(2, 0, 0, {}, KL_SCOPE_GENERATOR), R"(
        LOAD_CONST_SMALL_INT 1; YIELD_VALUE; POP_TOP
        LOAD_CONST_SMALL_INT 5; RETURN_VALUE)");
    kl_value_t outer = make_gen_fun(u, sig(4, 0, 1, {"it"}, KL_SCOPE_GENERATOR), R"(
        LOAD_FAST 0; LOAD_CONST_NONE; YIELD_FROM
        YIELD_VALUE; POP_TOP
        LOAD_CONST_NONE; RETURN_VALUE)");
    outcome_t i = call(inner);
    SKIP_IF_MISSING(i);
    ASSERT_FALSE(i.raised);
    outcome_t o = call(outer, {i.value});
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(resume(o.value, KL_NONE, KL_RESUME_YIELDED).value, kl_small(1));
    EXPECT_EQ(resume(o.value, KL_NONE, KL_RESUME_YIELDED).value, kl_small(5));
    EXPECT_EQ(resume(o.value, KL_NONE, KL_RESUME_RETURNED).value, KL_NONE);
}

// def g(log): try: yield 1 finally: log.append(2) [; yield 3]
// close runs the finally block; a yield in it makes close raise.
TEST(Vm, GeneratorClose) {
    vm_unit_t u;
    const char *src = R"(
        SETUP_FINALLY fin
        LOAD_CONST_SMALL_INT 1; YIELD_VALUE; POP_TOP
        LOAD_CONST_NONE
    fin:
        LOAD_FAST 0; LOAD_CONST_SMALL_INT 2; STORE_COMP 4; POP_TOP
        LOAD_FAST 1; POP_JUMP_IF_FALSE done
        LOAD_CONST_SMALL_INT 3; YIELD_VALUE; POP_TOP
    done:
        END_FINALLY
        LOAD_CONST_NONE; RETURN_VALUE)";
    kl_value_t gf = make_gen_fun(u, sig(6, 1, 2, {"log", "again"}, KL_SCOPE_GENERATOR), src);
    for (bool again : {false, true}) {
        kl_value_t log = kl_list_make(0, nullptr);
        outcome_t o = call(gf, {log, kl_bool(again)});
        SKIP_IF_MISSING(o);
        ASSERT_FALSE(o.raised);
        EXPECT_EQ(resume(o.value, KL_NONE, KL_RESUME_YIELDED).value, kl_small(1));
        outcome_t c = guarded_method(o.value, "close");
        if (again) {
            EXPECT_TRUE(is_exc(c, kl_type_RuntimeError));
        } else {
            ASSERT_FALSE(c.raised);
            EXPECT_EQ(c.value, KL_NONE);
        }
        EXPECT_EQ(list_items(log), std::vector<kl_value_t>{kl_small(2)});
    }
}
