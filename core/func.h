// Callable objects that are neither classes nor instances: built-in C
// functions, functions made from compiled code, closures and their cells, and
// bound methods.
#pragma once

#include "kelbo.h"
#include "runtime.h"
#include "compiler/coderec.h"

// ---------------------------------------------------------------------------
// Built-in C functions

typedef kl_value_t (*kl_cfun0_fn)();
typedef kl_value_t (*kl_cfun1_fn)(kl_value_t a);
typedef kl_value_t (*kl_cfun2_fn)(kl_value_t a, kl_value_t b);
typedef kl_value_t (*kl_cfun3_fn)(kl_value_t a, kl_value_t b, kl_value_t c);
// Variable arity without keywords: (positional count, arguments).
typedef kl_value_t (*kl_cfunvar_fn)(size_t n, const kl_value_t *args);
// Variable arity with keywords: the map is a fixed map viewing the call's
// (name, value) pairs in place.
typedef kl_value_t (*kl_cfunkw_fn)(size_t n, const kl_value_t *args, kl_hashmap_t *kw);

// A built-in of fixed arity 0 to 3; its type tells which member is live.
struct kl_cfunc_fixed_t {
    kl_objhead_t base;
    union {
        kl_cfun0_fn f0;
        kl_cfun1_fn f1;
        kl_cfun2_fn f2;
        kl_cfun3_fn f3;
    } fun;
};
static_assert(sizeof(kl_cfunc_fixed_t) == 16);

// A built-in of variable arity; the keyword bit of the signature tells which
// member is live.
struct kl_cfunc_var_t {
    kl_objhead_t base;
    kl_argsig_t sig;
    union {
        kl_cfunvar_fn var;
        kl_cfunkw_fn kw;
    } fun;
};
static_assert(offsetof(kl_cfunc_var_t, sig) == 8 && offsetof(kl_cfunc_var_t, fun) == 16);

extern const kl_type_t kl_type_cfunc0, kl_type_cfunc1, kl_type_cfunc2, kl_type_cfunc3, kl_type_cfunc_var;

kl_value_t kl_cfunc0_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args);
kl_value_t kl_cfunc1_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args);
kl_value_t kl_cfunc2_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args);
kl_value_t kl_cfunc3_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args);
kl_value_t kl_cfunc_var_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args);

// The variable-arity record; the keyword bit follows from the C function's
// type.
constexpr kl_cfunc_var_t kl_cfunc_var_rec(unsigned min, unsigned max, kl_cfunvar_fn f) {
    kl_cfunc_var_t r{{&kl_type_cfunc_var}, kl_argsig(min, max, false), {}};
    r.fun.var = f;
    return r;
}
constexpr kl_cfunc_var_t kl_cfunc_var_rec(unsigned min, unsigned max, kl_cfunkw_fn f) {
    kl_cfunc_var_t r{{&kl_type_cfunc_var}, kl_argsig(min, max, true), {}};
    r.fun.kw = f;
    return r;
}

// Constant built-in function records:
//   KL_CFUNC_0(rec, fn) ... KL_CFUNC_3(rec, fn)  fn takes exactly 0 ... 3 words
//   KL_CFUNC_VAR(rec, min, max, fn)  fn(n, args), or fn(n, args, kw) to take
//                                    keywords; max may be KL_ARGS_MAX_POS
// A record used as a value is kl_obj(&rec).
#define KL_CFUNC_0(var, fn) constinit const kl_cfunc_fixed_t var = {{&kl_type_cfunc0}, {.f0 = (fn)}}
#define KL_CFUNC_1(var, fn) constinit const kl_cfunc_fixed_t var = {{&kl_type_cfunc1}, {.f1 = (fn)}}
#define KL_CFUNC_2(var, fn) constinit const kl_cfunc_fixed_t var = {{&kl_type_cfunc2}, {.f2 = (fn)}}
#define KL_CFUNC_3(var, fn) constinit const kl_cfunc_fixed_t var = {{&kl_type_cfunc3}, {.f3 = (fn)}}
#define KL_CFUNC_VAR(var, min, max, fn) constinit const kl_cfunc_var_t var = kl_cfunc_var_rec((min), (max), (fn))

// ---------------------------------------------------------------------------
// Functions made from compiled code

// Bytecode and native functions, and generator functions of both kinds.
// extra_args: the positional defaults in order, then, when present, the dict
// of keyword-only defaults.
struct kl_bcfunc_t {
    kl_objhead_t base;
    const kl_unit_context_t *unit;
    const void *const *children;  // code records of nested functions (native: maybe the prelude)
    const uint8_t *code;          // bytecode, prelude first; or machine code
    kl_value_t extra_args[];
};
static_assert(sizeof(kl_bcfunc_t) == 32);

// Viper functions: no prelude and no defaults.
struct kl_viperfunc_t {
    kl_objhead_t base;
    const kl_unit_context_t *unit;
    const void *children;         // or the rodata/bss block
    const uint8_t *code;
};

extern const kl_type_t kl_type_bcfunc, kl_type_native_func, kl_type_viper_func;

// defaults: null, or (positional defaults tuple or null, keyword-only
// defaults dict or null).
kl_value_t kl_bcfunc_make(const kl_value_t *defaults, const uint8_t *code, const kl_unit_context_t *unit,
                          const void *const *children);
kl_value_t kl_native_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args);
kl_value_t kl_viper_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args);

// The prelude of a bytecode or native function (of either generator kind too).
const uint8_t *kl_function_prelude(kl_value_t fun);
kl_qstr_t kl_function_name(kl_value_t fun);
void kl_function_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest);
void kl_function_print(const kl_printer_t *printer, kl_value_t obj, int kind);

// ---------------------------------------------------------------------------
// Closures and cells

struct kl_cell_t {
    kl_objhead_t base;
    kl_value_t value;       // null when empty
};

struct kl_closure_t {
    kl_objhead_t base;
    kl_value_t fun;
    size_t n_closed;
    kl_value_t cells[];
};

extern const kl_type_t kl_type_closure, kl_type_cell;

kl_value_t kl_closure_make(kl_value_t fun, size_t n, const kl_value_t *cells);
kl_value_t kl_closure_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args);
void kl_closure_print(const kl_printer_t *printer, kl_value_t obj, int kind);
void kl_closure_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest);
kl_value_t kl_cell_make(kl_value_t value);
void kl_cell_print(const kl_printer_t *printer, kl_value_t obj, int kind);

// ---------------------------------------------------------------------------
// Bound methods

struct kl_bound_method_t {
    kl_objhead_t base;
    kl_value_t method;
    kl_value_t self;
};

extern const kl_type_t kl_type_bound_method;

kl_value_t kl_bound_method_make(kl_value_t method, kl_value_t self);
kl_value_t kl_bound_method_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args);
// Calls method with self prepended to the n_pos positionals and n_kw pairs.
kl_value_t kl_invoke_with_self(kl_value_t method, kl_value_t self, size_t n_pos, size_t n_kw,
                               const kl_value_t *args);
void kl_bound_method_print(const kl_printer_t *printer, kl_value_t obj, int kind);
kl_value_t kl_bound_method_unary(int op, kl_value_t obj);
kl_value_t kl_bound_method_binary(int op, kl_value_t lhs, kl_value_t rhs);
void kl_bound_method_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest);
