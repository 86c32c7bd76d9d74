// Generators over hand-assembled generator functions: yield and send, return
// values, delegation, close, throw, pend_throw and re-entry.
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
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"

namespace {

// Generator functions whose code, tables and unit context are heap blocks
// reachable from the function object. Constants: 0 StopIteration, 1
// ValueError.
struct gen_unit_t {
    bc_asm_t as{"g.py"};

    kl_value_t make(kl_uint_t n_state, kl_uint_t n_exc, std::vector<const char *> args, const char *src) {
        bc_asm_t::func_t f;
        f.sig = {n_state, n_exc, KL_SCOPE_GENERATOR, args.size(), 0, 0};
        f.args = std::move(args);
        std::vector<uint8_t> c = as.function(f, src);
        uint8_t *code = static_cast<uint8_t *>(kl_mem_alloc(c.size()));
        memcpy(code, c.data(), c.size());
        uint16_t *q = static_cast<uint16_t *>(kl_mem_alloc(as.qstrs.size() * sizeof(uint16_t)));
        memcpy(q, as.qstrs.data(), as.qstrs.size() * sizeof(uint16_t));
        kl_value_t *k = static_cast<kl_value_t *>(kl_mem_alloc(2 * sizeof(kl_value_t)));
        k[0] = kl_obj(&kl_type_StopIteration);
        k[1] = kl_obj(&kl_type_ValueError);
        kl_unit_context_t *u = static_cast<kl_unit_context_t *>(kl_mem_alloc_zero(sizeof(kl_unit_context_t)));
        u->qstr_table = q;
        u->const_table = k;
        u->globals = kl_dict_make(0);
        kl_value_t fn = kl_proto_make_function(code, u, nullptr);
        EXPECT_EQ(kl_type_of(fn), &kl_type_gen_bcfunc);
        return fn;
    }
};

struct outcome_t {
    bool raised;
    kl_value_t value;
};

outcome_t call(kl_value_t fn, std::vector<kl_value_t> args = {}) {
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        kl_value_t v = kl_invoke(fn, args.size(), 0, args.data());
        kl_guard_pop();
        return {false, v};
    }
    return {true, g.value};
}

// A method of the generator, read as an attribute and called.
outcome_t method(kl_value_t gen, const char *name, std::vector<kl_value_t> args = {}) {
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        kl_value_t m = kl_attr_get(gen, kl_qstr_intern_cstr(name));
        kl_guard_pop();
        return call(m, std::move(args));
    }
    return {true, g.value};
}

outcome_t next(kl_value_t gen) { return method(gen, "send", {KL_NONE}); }

bool is_exc(const outcome_t &o, const kl_type_t &t) {
    return o.raised && kl_exc_instance_check(o.value) && kl_exc_native(o.value)->base.type == &t;
}

// The value a StopIteration carries (null when it has none).
kl_value_t stop_value(const outcome_t &o) {
    EXPECT_TRUE(is_exc(o, kl_type_StopIteration));
    return o.raised ? kl_exc_value(o.value) : KL_NULL;
}

kl_value_t yielded(const outcome_t &o) {
    EXPECT_FALSE(o.raised);
    return o.raised ? KL_NULL : o.value;
}

std::vector<kl_value_t> list_items(kl_value_t list) {
    kl_list_rec_t *l = kl_ptr<kl_list_rec_t>(list);
    return std::vector<kl_value_t>(l->items, l->items + l->len);
}

// x = yield 1; yield x; return 5
const char *const echo_src = R"(
    LOAD_CONST_SMALL_INT 1; YIELD_VALUE; STORE_FAST 0
    LOAD_FAST 0; YIELD_VALUE; POP_TOP
    LOAD_CONST_SMALL_INT 5; RETURN_VALUE)";

// try: yield 1 finally: log.append(7), with the finally body given.
std::string try_finally(const char *fin) {
    return std::string(R"(
        SETUP_FINALLY fin
        LOAD_CONST_SMALL_INT 1; YIELD_VALUE; POP_TOP
        LOAD_CONST_NONE
    fin:
        )") + fin + R"(
        END_FINALLY
        LOAD_CONST_NONE; RETURN_VALUE)";
}

// try: yield 1 except: e = the exception; yield e
const char *const catch_src = R"(
        SETUP_EXCEPT handler
        LOAD_CONST_SMALL_INT 1; YIELD_VALUE; POP_TOP
        POP_EXCEPT_JUMP out
    handler:
        STORE_FAST 0
        POP_EXCEPT_JUMP out
    out:
        LOAD_FAST 0; YIELD_VALUE; RETURN_VALUE)";

}  // namespace

TEST(Gen, YieldSendAndReturn) {
    gen_unit_t u;
    kl_value_t fn = u.make(3, 0, {}, echo_src);
    kl_value_t g = yielded(call(fn));
    ASSERT_EQ(kl_type_of(g), &kl_type_gen_instance);
    char want[64];
    snprintf(want, sizeof want, "<generator object 'f' at %lx>", (unsigned long)g);
    kl_strbuf_t b;
    kl_printer_t p;
    kl_strbuf_init_printer(&b, 16, &p);
    kl_value_print(&p, g, KL_PRINT_REPR);
    EXPECT_EQ(std::string(b.buf, b.len), want);

    // Nothing runs before the first resume, which must send None.
    EXPECT_TRUE(is_exc(method(g, "send", {kl_small(1)}), kl_type_TypeError));
    EXPECT_EQ(yielded(next(g)), kl_small(1));
    EXPECT_EQ(yielded(method(g, "send", {kl_small(7)})), kl_small(7));
    EXPECT_EQ(stop_value(next(g)), kl_small(5));
    // Finished: StopIteration without a value.
    EXPECT_EQ(stop_value(next(g)), KL_NONE);

    // As an iterator the end is the null word and the return value is the
    // thread's end-of-iteration value.
    kl_value_t h = yielded(call(fn));
    EXPECT_EQ(kl_gen_next(h), kl_small(1));
    EXPECT_EQ(kl_gen_next(h), KL_NONE);
    EXPECT_EQ(kl_gen_next(h), KL_NULL);
    EXPECT_EQ(kl_ctx()->stop_iter_value, kl_small(5));

    // Wrong arguments raise at the call.
    kl_value_t takes_one = u.make(3, 0, {"a"}, echo_src);
    EXPECT_TRUE(is_exc(call(takes_one), kl_type_TypeError));
}

// yield from inner: values pass both ways and inner's return value becomes
// the value of the expression (returned here). An exception thrown in
// reaches the delegate.
TEST(Gen, YieldFromDelegates) {
    gen_unit_t u;
    kl_value_t inner_fn = u.make(3, 0, {}, echo_src);
    kl_value_t outer_fn = u.make(3, 0, {"it"}, "LOAD_FAST 0; LOAD_CONST_NONE; YIELD_FROM; RETURN_VALUE");
    kl_value_t inner = yielded(call(inner_fn));
    kl_value_t outer = yielded(call(outer_fn, {inner}));
    EXPECT_EQ(yielded(next(outer)), kl_small(1));
    EXPECT_EQ(yielded(method(outer, "send", {kl_small(8)})), kl_small(8));
    EXPECT_EQ(stop_value(next(outer)), kl_small(5));

    inner = yielded(call(inner_fn));
    outer = yielded(call(outer_fn, {inner}));
    EXPECT_EQ(yielded(next(outer)), kl_small(1));
    EXPECT_TRUE(is_exc(method(outer, "throw", {kl_obj(&kl_type_ValueError)}), kl_type_ValueError));
    EXPECT_EQ(stop_value(next(inner)), KL_NONE);  // the delegate is finished too
}

// A StopIteration escaping the body reaches the consumer as RuntimeError.
TEST(Gen, StopIterationInsideBecomesRuntimeError) {
    gen_unit_t u;
    kl_value_t g = yielded(call(u.make(2, 0, {}, "LOAD_CONST_OBJ 0; RAISE_OBJ")));
    EXPECT_TRUE(is_exc(next(g), kl_type_RuntimeError));
    EXPECT_EQ(stop_value(next(g)), KL_NONE);
}

TEST(Gen, CloseRunsFinallyBlocks) {
    gen_unit_t u;
    kl_value_t log = kl_list_make(0, nullptr);
    kl_value_t fn = u.make(6, 1, {"log"}, try_finally("LOAD_FAST 0; LOAD_CONST_SMALL_INT 7; STORE_COMP 4; POP_TOP").c_str());
    kl_value_t g = yielded(call(fn, {log}));
    EXPECT_EQ(yielded(next(g)), kl_small(1));
    outcome_t o = method(g, "close");
    ASSERT_FALSE(o.raised);
    EXPECT_EQ(o.value, KL_NONE);
    EXPECT_EQ(list_items(log), std::vector<kl_value_t>{kl_small(7)});
    EXPECT_EQ(stop_value(next(g)), KL_NONE);
    // Closing again, or closing a generator that never ran, runs nothing.
    EXPECT_FALSE(method(g, "close").raised);
    kl_value_t fresh = yielded(call(fn, {log}));
    EXPECT_FALSE(method(fresh, "close").raised);
    EXPECT_EQ(list_items(log).size(), 1u);

    // A yield in the finally block ignores the GeneratorExit.
    kl_value_t stubborn = yielded(call(u.make(6, 1, {"log"}, try_finally("LOAD_CONST_SMALL_INT 2; YIELD_VALUE; POP_TOP").c_str()), {log}));
    EXPECT_EQ(yielded(next(stubborn)), kl_small(1));
    EXPECT_TRUE(is_exc(method(stubborn, "close"), kl_type_RuntimeError));

    // Another exception raised while closing propagates.
    kl_value_t raising = yielded(call(u.make(6, 1, {"log"}, try_finally("LOAD_CONST_OBJ 1; RAISE_OBJ").c_str()), {log}));
    EXPECT_EQ(yielded(next(raising)), kl_small(1));
    EXPECT_TRUE(is_exc(method(raising, "close"), kl_type_ValueError));
}

// throw(type) and throw(type, instance) raise inside the generator, where
// the handler sees them; pend_throw defers one to the next resume.
TEST(Gen, ThrowAndPendThrow) {
    gen_unit_t u;
    kl_value_t fn = u.make(4, 1, {}, catch_src);
    kl_value_t x = kl_exc_make(&kl_type_ValueError);

    kl_value_t g = yielded(call(fn));
    EXPECT_EQ(yielded(next(g)), kl_small(1));
    kl_value_t caught = yielded(method(g, "throw", {kl_obj(&kl_type_ValueError)}));
    EXPECT_TRUE(kl_exc_instance_check(caught));
    EXPECT_EQ(kl_exc_native(caught)->base.type, &kl_type_ValueError);

    g = yielded(call(fn));
    EXPECT_EQ(yielded(next(g)), kl_small(1));
    EXPECT_EQ(yielded(method(g, "throw", {kl_obj(&kl_type_ValueError), x, KL_NONE})), x);
    // A None second argument throws the first.
    g = yielded(call(fn));
    EXPECT_EQ(yielded(next(g)), kl_small(1));
    EXPECT_EQ(yielded(method(g, "throw", {x, KL_NONE})), x);

    kl_value_t y = kl_exc_make(&kl_type_ValueError);
    g = yielded(call(fn));
    EXPECT_EQ(yielded(next(g)), kl_small(1));
    EXPECT_EQ(yielded(method(g, "pend_throw", {x})), KL_NONE);
    EXPECT_EQ(yielded(method(g, "pend_throw", {y})), x);
    EXPECT_EQ(yielded(next(g)), y);
}

// Resuming a generator from its own body is refused.
TEST(Gen, ReentryRaisesValueError) {
    gen_unit_t u;
    kl_value_t box = kl_list_make(0, nullptr);
    kl_value_t fn = u.make(5, 0, {"box"}, R"(
        LOAD_FAST 0; LOAD_CONST_SMALL_INT 0; LOAD_SUBSCR
        LOAD_METHOD 'send'; LOAD_CONST_NONE; CALL_METHOD 1
        RETURN_VALUE)");
    kl_value_t g = yielded(call(fn, {box}));
    kl_list_push(box, g);
    outcome_t o = next(g);
    EXPECT_TRUE(is_exc(o, kl_type_ValueError)) << o.raised << " " << (o.raised ? kl_exc_native(o.value)->base.type->name : 0);
    // The failed generator is finished and can be resumed again.
    EXPECT_EQ(stop_value(next(g)), KL_NONE);
}
