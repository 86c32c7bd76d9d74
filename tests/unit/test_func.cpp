// Callable objects: built-in records and their argument checks, functions
// made from code and proto-functions, closures over cells, bound methods.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "bc_asm.h"
#include "compiler/coderec.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/gen.h"
#include "core/map.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"

namespace {

// Functions over hand-assembled code; code, string table and unit context
// are heap blocks reachable from the function object.
struct fn_unit_t {
    bc_asm_t as{"t.py"};

    const uint8_t *code(const bc_asm_t::func_t &f, const char *src) {
        std::vector<uint8_t> c = as.function(f, src);
        uint8_t *p = static_cast<uint8_t *>(kl_mem_alloc(c.size()));
        memcpy(p, c.data(), c.size());
        return p;
    }
    // Built after every piece of code it serves, so its string table has all
    // their names.
    const kl_unit_context_t *unit() {
        uint16_t *q = static_cast<uint16_t *>(kl_mem_alloc(as.qstrs.size() * sizeof(uint16_t)));
        memcpy(q, as.qstrs.data(), as.qstrs.size() * sizeof(uint16_t));
        kl_unit_context_t *u = static_cast<kl_unit_context_t *>(kl_mem_alloc_zero(sizeof(kl_unit_context_t)));
        u->qstr_table = q;
        u->globals = kl_dict_make(0);
        return u;
    }
    kl_value_t make(const bc_asm_t::func_t &f, const char *src, const kl_value_t *defaults = nullptr) {
        const uint8_t *c = code(f, src);
        return kl_bcfunc_make(defaults, c, unit(), nullptr);
    }
};

bc_asm_t::func_t sig(kl_uint_t n_state, kl_uint_t A = 0, std::vector<const char *> args = {}, kl_uint_t flags = 0,
                     kl_uint_t K = 0, kl_uint_t D = 0) {
    bc_asm_t::func_t f;
    f.sig = {n_state, 0, flags, A, K, D};
    f.args = std::move(args);
    return f;
}

struct outcome_t {
    bool raised;
    kl_value_t value;
};

outcome_t call(kl_value_t fn, std::vector<kl_value_t> args = {}, size_t n_kw = 0) {
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        kl_value_t v = kl_invoke(fn, args.size() - 2 * n_kw, n_kw, args.data());
        kl_guard_pop();
        return {false, v};
    }
    return {true, g.value};
}

bool is_exc(const outcome_t &o, const kl_type_t &t) {
    return o.raised && kl_exc_instance_check(o.value) && kl_exc_native(o.value)->base.type == &t;
}

kl_value_t q(const char *s) { return kl_qstr_value(kl_qstr_intern_cstr(s)); }

std::string repr(kl_value_t v) {
    kl_strbuf_t b;
    kl_printer_t p;
    kl_strbuf_init_printer(&b, 16, &p);
    kl_value_print(&p, v, KL_PRINT_REPR);
    return std::string(b.buf, b.len);
}

std::string fmt(const char *f, uintptr_t a) {
    char buf[128];
    snprintf(buf, sizeof buf, f, (unsigned long)a);
    return buf;
}

std::vector<kl_value_t> items(kl_value_t tuple) {
    const kl_tuple_rec_t *t = kl_ptr<kl_tuple_rec_t>(tuple);
    return std::vector<kl_value_t>(t->items, t->items + t->len);
}

// Built-ins under test: each reports what it received.
kl_value_t c0() { return kl_small(100); }
kl_value_t c1(kl_value_t a) { return a; }
kl_value_t c2(kl_value_t a, kl_value_t b) { return kl_small(kl_small_get(a) * 10 + kl_small_get(b)); }
kl_value_t c3(kl_value_t a, kl_value_t b, kl_value_t c) {
    return kl_small(kl_small_get(a) * 100 + kl_small_get(b) * 10 + kl_small_get(c));
}
kl_value_t cvar(size_t n, const kl_value_t *args) { return kl_tuple_make(n, args); }
// The positionals, then the value of keyword "k" (or None).
kl_value_t ckw(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_hashmap_slot_t *s = kl_hashmap_find(kw, q("k"), KL_SEEK_FIND);
    kl_value_t all[8];
    for (size_t i = 0; i < n; i++) all[i] = args[i];
    all[n] = s != nullptr ? s->value : KL_NONE;
    return kl_tuple_make(n + 1, all);
}

KL_CFUNC_0(rec0, c0);
KL_CFUNC_1(rec1, c1);
KL_CFUNC_2(rec2, c2);
KL_CFUNC_3(rec3, c3);
KL_CFUNC_VAR(rec_var, 1, 3, cvar);
KL_CFUNC_VAR(rec_kw, 0, KL_ARGS_MAX_POS, ckw);

}  // namespace

TEST(Func, BuiltinRecordsCheckTheirArguments) {
    const kl_value_t k = q("k");
    struct case_t {
        const void *rec;
        std::vector<kl_value_t> args;
        size_t n_kw;
        bool raises;
        kl_value_t result;  // when not raising and not a tuple
    } cases[] = {
        {&rec0, {}, 0, false, kl_small(100)},
        {&rec0, {kl_small(1)}, 0, true, 0},
        {&rec1, {kl_small(7)}, 0, false, kl_small(7)},
        {&rec1, {kl_small(1), kl_small(2)}, 0, true, 0},     // one expected, two given
        {&rec1, {}, 0, true, 0},
        {&rec1, {k, kl_small(1)}, 1, true, 0},               // no keywords taken
        {&rec1, {kl_small(1), k, kl_small(1)}, 1, true, 0},
        {&rec2, {kl_small(1), kl_small(2)}, 0, false, kl_small(12)},
        {&rec2, {kl_small(1)}, 0, true, 0},
        {&rec3, {kl_small(1), kl_small(2), kl_small(3)}, 0, false, kl_small(123)},
        {&rec3, {kl_small(1), kl_small(2), kl_small(3), kl_small(4)}, 0, true, 0},
        {&rec_var, {}, 0, true, 0},                          // below the minimum
        {&rec_var, {kl_small(1), kl_small(2), kl_small(3), kl_small(4)}, 0, true, 0},
        {&rec_var, {kl_small(1), k, kl_small(2)}, 1, true, 0},
    };
    for (const case_t &c : cases) {
        outcome_t o = call(kl_obj(c.rec), c.args, c.n_kw);
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        if (c.raises) {
            EXPECT_TRUE(is_exc(o, kl_type_TypeError));
        } else {
            ASSERT_FALSE(o.raised);
            EXPECT_EQ(o.value, c.result);
        }
    }

    outcome_t o = call(kl_obj(&rec_var), {kl_small(1), kl_small(2), kl_small(3)});
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(items(o.value), (std::vector<kl_value_t>{kl_small(1), kl_small(2), kl_small(3)}));

    // The keyword map views the call's pairs: "k" is found among others.
    o = call(kl_obj(&rec_kw), {kl_small(1), q("x"), kl_small(8), k, kl_small(9)}, 2);
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(items(o.value), (std::vector<kl_value_t>{kl_small(1), kl_small(9)}));
    o = call(kl_obj(&rec_kw), {});
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(items(o.value), (std::vector<kl_value_t>{KL_NONE}));

    // Built-ins have no print slot: the type name in angle brackets.
    EXPECT_EQ(repr(kl_obj(&rec1)), "<function>");
    EXPECT_TRUE(kl_type_of(kl_obj(&rec_kw))->flags & KL_TF_NATIVE_FUNC);
}

// def f(a, b=2): return b; def g(*, k=3): return k; their name, globals,
// printing, and no attribute can be stored.
TEST(Func, BytecodeFunctionsDefaultsAndAttributes) {
    fn_unit_t u;
    kl_value_t two = kl_small(2);
    kl_value_t pos_def = kl_tuple_make(1, &two);
    kl_value_t defs[2] = {pos_def, KL_NULL};
    kl_value_t f = u.make(sig(3, 2, {"a", "b"}, 0, 0, 1), "LOAD_FAST 1; RETURN_VALUE", defs);
    EXPECT_EQ(kl_type_of(f), &kl_type_bcfunc);
    outcome_t o = call(f, {kl_small(1)});
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(2));
    o = call(f, {kl_small(1), kl_small(5)});
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(5));
    EXPECT_TRUE(is_exc(call(f), kl_type_TypeError));

    kl_value_t kw_defs = kl_dict_make(1);
    kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(kw_defs)->map, q("k"), KL_SEEK_ADD)->value = kl_small(3);
    kl_value_t defs2[2] = {KL_NULL, kw_defs};
    bc_asm_t::func_t gs = sig(2, 0, {"k"}, KL_SCOPE_DEFKWARGS, 1);
    gs.name = "g";
    kl_value_t g = u.make(gs, "LOAD_FAST 0; RETURN_VALUE", defs2);
    o = call(g);
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(3));
    o = call(g, {q("k"), kl_small(4)}, 1);
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(4));

    EXPECT_EQ(kl_qstr_text(kl_function_name(f)), std::string("f"));
    EXPECT_EQ(kl_attr_get(f, KLQ___name__), q("f"));
    EXPECT_EQ(kl_attr_get(g, KLQ___name__), q("g"));
    EXPECT_EQ(kl_attr_get(f, KLQ___globals__), kl_ptr<kl_bcfunc_t>(f)->unit->globals);
    EXPECT_EQ(repr(f), fmt("<function f at 0x%lx>", f));

    kl_guard_t guard;
    volatile bool raised = false;
    if (kl_guard_push(&guard) == 0) {
        kl_attr_set(f, kl_qstr_intern_cstr("x"), kl_small(1));
        kl_guard_pop();
    } else {
        raised = kl_exc_matches(guard.value, kl_obj(&kl_type_AttributeError));
    }
    EXPECT_TRUE(raised);
}

// A closure prepends its cells; the cell is shared, so rebinding it after
// the closure was made is seen by the next call; an empty cell is a
// NameError when read.
TEST(Func, ClosuresShareTheirCells) {
    fn_unit_t u;
    // def inner(c, a, b, x, y, z): return c + z  (the cell c comes first)
    kl_value_t inner = u.make(sig(8, 6, {"c", "a", "b", "x", "y", "z"}),
                              "LOAD_DEREF 0; LOAD_FAST 5; BINARY_OP 27; RETURN_VALUE");
    kl_value_t cell = kl_cell_make(kl_small(10));
    kl_value_t clo = kl_closure_make(inner, 1, &cell);
    EXPECT_EQ(kl_type_of(clo), &kl_type_closure);
    // Six words with the cell: the argument array comes from the heap.
    std::vector<kl_value_t> five = {kl_small(1), kl_small(2), kl_small(3), kl_small(4), kl_small(5)};
    outcome_t o = call(clo, five);
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(15));
    kl_ptr<kl_cell_t>(cell)->value = kl_small(20);
    o = call(clo, five);
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(25));
    // Keywords pass through after the cells and positionals.
    o = call(clo, {kl_small(1), kl_small(2), kl_small(3), kl_small(4), q("z"), kl_small(6)}, 1);
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(26));
    kl_ptr<kl_cell_t>(cell)->value = KL_NULL;
    EXPECT_TRUE(is_exc(call(clo, five), kl_type_NameError));

    // Attributes are the function's.
    EXPECT_EQ(kl_attr_get(clo, KLQ___name__), q("f"));

    kl_ptr<kl_cell_t>(cell)->value = kl_small(5);
    EXPECT_EQ(repr(cell), fmt("<cell %lx 5>", kl_small(5)));
    EXPECT_EQ(repr(clo), "<closure " + repr(inner) + fmt(" at %lx, n_closed=1 ", clo) + repr(cell) + " >");
}

// The cells and the closure made by the machine itself:
// def outer(x): def inner(): return x; x = 5; return inner
TEST(Func, MakeClosureThroughTheMachine) {
    fn_unit_t u;
    bc_asm_t::func_t is = sig(2, 1, {"x"});
    is.name = "inner";
    const uint8_t *inner_code = u.code(is, "LOAD_DEREF 0; RETURN_VALUE");
    bc_asm_t::func_t os = sig(3, 1, {"x"});
    os.name = "outer";
    os.cells = {0};
    const uint8_t *outer_code = u.code(os, R"(
        LOAD_FAST 0; MAKE_CLOSURE 0 1
        LOAD_CONST_SMALL_INT 5; STORE_DEREF 0
        RETURN_VALUE)");
    const void **children = static_cast<const void **>(kl_mem_alloc(sizeof(void *)));
    children[0] = inner_code;
    kl_value_t outer = kl_bcfunc_make(nullptr, outer_code, u.unit(), children);
    outcome_t o = call(outer, {kl_small(1)});
    ASSERT_FALSE(o.raised);
    kl_value_t clo = o.value;
    ASSERT_EQ(kl_type_of(clo), &kl_type_closure);
    EXPECT_EQ(kl_attr_get(clo, KLQ___name__), q("inner"));
    o = call(clo);
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(5));
}

// Proto-functions: bare bytecode, records of each kind, and records that
// hold nothing runnable.
TEST(Func, FunctionsFromProtoFunctions) {
    fn_unit_t u;
    const uint8_t *plain = u.code(sig(2), "LOAD_CONST_SMALL_INT 3; RETURN_VALUE");
    const uint8_t *gen = u.code(sig(2, 0, {}, KL_SCOPE_GENERATOR), "LOAD_CONST_NONE; RETURN_VALUE");
    const kl_unit_context_t *unit = u.unit();

    kl_value_t f = kl_proto_make_function(plain, unit, nullptr);
    EXPECT_EQ(kl_type_of(f), &kl_type_bcfunc);
    EXPECT_EQ(kl_ptr<kl_bcfunc_t>(f)->unit, unit);
    outcome_t o = call(f);
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(3));
    EXPECT_EQ(kl_type_of(kl_proto_make_function(gen, unit, nullptr)), &kl_type_gen_bcfunc);

    kl_code_rec_t *rec = kl_code_rec_new();
    kl_guard_t guard;
    volatile bool raised = false;
    if (kl_guard_push(&guard) == 0) {
        kl_proto_make_function(rec, unit, nullptr);  // never filled
        kl_guard_pop();
    } else {
        raised = kl_exc_matches(guard.value, kl_obj(&kl_type_RuntimeError));
    }
    EXPECT_TRUE(raised);

    kl_code_rec_set_bytecode(rec, gen, nullptr, KL_SCOPE_GENERATOR);
    EXPECT_EQ(kl_type_of(kl_proto_make_function(rec, unit, nullptr)), &kl_type_gen_bcfunc);
    static const uint8_t machine_code[16] = {};
    kl_code_rec_set_native(rec, KL_CODE_NATIVE, machine_code, nullptr, KL_SCOPE_GENERATOR);
    EXPECT_EQ(kl_type_of(kl_proto_make_function(rec, unit, nullptr)), &kl_type_gen_native);
    kl_code_rec_set_native(rec, KL_CODE_NATIVE, machine_code, nullptr, 0);
    EXPECT_EQ(kl_type_of(kl_proto_make_function(rec, unit, nullptr)), &kl_type_native_func);
    kl_code_rec_set_native(rec, KL_CODE_VIPER, machine_code, nullptr, 0);
    kl_value_t one = kl_small(1);
    kl_value_t defs[2] = {kl_tuple_make(1, &one), KL_NULL};
    kl_value_t v = kl_proto_make_function(rec, unit, defs);  // defaults are ignored
    EXPECT_EQ(kl_type_of(v), &kl_type_viper_func);
    EXPECT_EQ(kl_ptr<kl_viperfunc_t>(v)->code, machine_code);

    // Closure with defaults: the pair comes first, the cells follow.
    kl_value_t args[3] = {defs[0], KL_NULL, kl_cell_make(kl_small(4))};
    kl_value_t clo = kl_proto_make_closure(plain, unit, 0x101, args);
    ASSERT_EQ(kl_type_of(clo), &kl_type_closure);
    const kl_closure_t *c = kl_ptr<kl_closure_t>(clo);
    EXPECT_EQ(c->n_closed, 1u);
    EXPECT_EQ(c->cells[0], args[2]);
    EXPECT_EQ(kl_ptr<kl_bcfunc_t>(c->fun)->extra_args[0], kl_small(1));
}

// Bound methods pass self first (through the stack or a heap array), compare
// equal and hash alike when method and self are the same, and forward
// attribute reads to the method.
TEST(Func, BoundMethods) {
    kl_value_t self = kl_small(9);
    kl_value_t b1 = kl_bound_method_make(kl_obj(&rec_kw), self);
    kl_value_t b2 = kl_bound_method_make(kl_obj(&rec_kw), self);
    outcome_t o = call(b1, {kl_small(1), q("k"), kl_small(2)}, 1);
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(items(o.value), (std::vector<kl_value_t>{self, kl_small(1), kl_small(2)}));
    o = call(b1, {kl_small(1), kl_small(2), kl_small(3), kl_small(4), kl_small(5), kl_small(6)});
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(items(o.value), (std::vector<kl_value_t>{self, kl_small(1), kl_small(2), kl_small(3), kl_small(4),
                                                       kl_small(5), kl_small(6), KL_NONE}));
    // Self counts against the method's arity.
    EXPECT_TRUE(is_exc(call(kl_bound_method_make(kl_obj(&rec1), self), {kl_small(1)}), kl_type_TypeError));

    EXPECT_NE(b1, b2);
    EXPECT_TRUE(kl_values_equal(b1, b2));
    EXPECT_EQ(kl_apply_unary(KL_UNARY_HASH, b1), kl_apply_unary(KL_UNARY_HASH, b2));
    EXPECT_FALSE(kl_values_equal(b1, kl_bound_method_make(kl_obj(&rec_kw), kl_small(8))));
    EXPECT_FALSE(kl_values_equal(b1, kl_bound_method_make(kl_obj(&rec_var), self)));
    EXPECT_EQ(kl_bound_method_binary(KL_BIN_LT, b1, b2), KL_NULL);

    fn_unit_t u;
    kl_value_t f = u.make(sig(2, 1, {"self"}), "LOAD_FAST 0; RETURN_VALUE");
    kl_value_t bf = kl_bound_method_make(f, self);
    EXPECT_EQ(kl_attr_get(bf, KLQ___name__), q("f"));
    o = call(bf);
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, self);
    EXPECT_EQ(repr(bf), fmt("<bound_method %lx 9.", bf) + repr(f) + ">");
}

namespace {
// Stands in for viper machine code: receives the call as it was made.
kl_value_t viper_entry(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    return kl_small((kl_int_t)(n_pos * 10 + n_kw) + (kl_int_t)(args[0] >> 1) * 100);
}
}  // namespace

// Viper functions get the call unchanged; native functions find their
// prelude through the first word of their code (0: the child-table field is
// the prelude, n: child n).
TEST(Func, NativeAndViperFunctions) {
    kl_viperfunc_t *v = kl_ptr<kl_viperfunc_t>(kl_new_instance(sizeof(kl_viperfunc_t), &kl_type_viper_func));
    v->code = reinterpret_cast<const uint8_t *>(&viper_entry);
    outcome_t o = call(kl_obj(v), {kl_small(3), q("a"), kl_small(1)}, 1);
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, kl_small(311));

    fn_unit_t u;
    bc_asm_t::func_t s = sig(2);
    s.name = "nat";
    const uint8_t *prelude = u.code(s, "LOAD_CONST_NONE; RETURN_VALUE");
    const kl_unit_context_t *unit = u.unit();
    kl_uint_t *machine = static_cast<kl_uint_t *>(kl_mem_alloc(2 * sizeof(kl_uint_t)));
    machine[0] = 0;
    kl_value_t f = kl_bcfunc_make(nullptr, reinterpret_cast<const uint8_t *>(machine), unit,
                                  reinterpret_cast<const void *const *>(prelude));
    kl_ptr<kl_objhead_t>(f)->type = &kl_type_native_func;
    EXPECT_EQ(kl_function_prelude(f), prelude);
    EXPECT_EQ(kl_attr_get(f, KLQ___name__), q("nat"));
    EXPECT_EQ(repr(f), fmt("<function nat at 0x%lx>", f));

    const void **children = static_cast<const void **>(kl_mem_alloc(2 * sizeof(void *)));
    children[1] = prelude;
    machine[0] = 1;
    kl_ptr<kl_bcfunc_t>(f)->children = children;
    EXPECT_EQ(kl_function_prelude(f), prelude);
    EXPECT_EQ(kl_attr_get(f, KLQ___name__), q("nat"));
}
