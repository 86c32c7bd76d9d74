// The entry-point table through which machine code calls the runtime, and
// the adapters that give runtime operations a shape generated code can call.
//
// The order of the table is fixed: code compiled elsewhere for this
// interpreter addresses every entry by its index.
#pragma once

#include "core/kelbo.h"

constexpr size_t KL_NATIVE_TABLE_LEN = 88;

// Indexes the emitter uses.
enum : size_t {
    KL_NT_NONE = 0, KL_NT_FALSE = 1, KL_NT_TRUE = 2,
    KL_NT_CONVERT_OBJ_TO_NATIVE = 3, KL_NT_CONVERT_NATIVE_TO_OBJ = 4, KL_NT_SWAP_GLOBALS = 5,
    KL_NT_LOAD_NAME = 6, KL_NT_LOAD_GLOBAL = 7, KL_NT_LOAD_BUILD_CLASS = 8, KL_NT_LOAD_ATTR = 9,
    KL_NT_LOAD_METHOD = 10, KL_NT_LOAD_SUPER_METHOD = 11, KL_NT_STORE_NAME = 12, KL_NT_STORE_GLOBAL = 13,
    KL_NT_STORE_ATTR = 14, KL_NT_SUBSCR = 15, KL_NT_TRUTH = 16, KL_NT_UNARY_OP = 17, KL_NT_BINARY_OP = 18,
    KL_NT_BUILD_TUPLE = 19, KL_NT_BUILD_LIST = 20, KL_NT_BUILD_MAP = 21, KL_NT_BUILD_SET = 22,
    KL_NT_STORE_SET = 23, KL_NT_LIST_APPEND = 24, KL_NT_STORE_MAP = 25, KL_NT_MAKE_FUNCTION = 26,
    KL_NT_CALL = 27, KL_NT_CALL_METHOD = 28, KL_NT_CALL_SPREAD = 29, KL_NT_GETITER = 30, KL_NT_ITERNEXT = 31,
    KL_NT_GUARD_PUSH = 32, KL_NT_GUARD_POP = 33, KL_NT_RAISE = 34, KL_NT_IMPORT_NAME = 35,
    KL_NT_IMPORT_FROM = 36, KL_NT_IMPORT_ALL = 37, KL_NT_BUILD_SLICE = 38, KL_NT_UNPACK = 39,
    KL_NT_UNPACK_EX = 40, KL_NT_DELETE_NAME = 41, KL_NT_DELETE_GLOBAL = 42, KL_NT_MAKE_CLOSURE = 43,
    KL_NT_ARGS_CHECK = 44, KL_NT_SETUP_FRAME = 45, KL_NT_INT_FLOORDIV = 46, KL_NT_INT_MOD = 47,
    KL_NT_YIELD_FROM = 48, KL_NT_TYPE_LIST = 75, KL_NT_PENDING = 87,
};

// The table itself (a constant object of every unit with machine code).
extern const void *const kl_native_fn_table[KL_NATIVE_TABLE_LEN];
// The name of each entry ("" for the empty slot), for tests and listings.
extern const char *const kl_native_fn_names[KL_NATIVE_TABLE_LEN];

// Entry 87: the word generated loops test at every backward jump, and the
// routine they call when it is set. The word is set whenever a pending
// exception or a scheduled callback may be waiting; the routine clears it
// before it looks, so nothing set meanwhile is missed.
// The record also holds what generated code needs that no entry gives: the
// raise of a local read before assignment, and the note of an exception
// caught in a frame (its traceback line, unless line is 0, and the current
// exception; null clears the current exception).
struct kl_native_pending_t {
    volatile kl_uint_t flag;
    void (*run)();
    void (*unbound_local)();
    void (*caught)(kl_value_t exc, kl_value_t fun, size_t line);
};
extern kl_native_pending_t kl_native_pending;
inline void kl_native_pending_note() { __atomic_store_n(&kl_native_pending.flag, 1, __ATOMIC_RELEASE); }

// Machine types of viper code.
enum : int {
    KL_VTYPE_OBJECT = 0, KL_VTYPE_BOOL = 1, KL_VTYPE_INT = 2, KL_VTYPE_UINT = 3, KL_VTYPE_PTR = 4,
    KL_VTYPE_PTR8 = 5, KL_VTYPE_PTR16 = 6, KL_VTYPE_PTR32 = 7,
    KL_VTYPE_PTR_NONE = 0x54, KL_VTYPE_UNBOUND = 0x60, KL_VTYPE_BUILTIN_CAST = 0x70,
};

// Adapters (their table entries are given above by index).
kl_uint_t kl_obj_to_native_value(kl_value_t obj, unsigned type);
kl_value_t kl_native_value_to_obj(kl_uint_t value, unsigned type);
kl_value_t kl_native_swap_globals(kl_value_t new_globals);
kl_value_t kl_native_call_packed(kl_value_t fun, size_t counts, const kl_value_t *args);
kl_value_t kl_native_iter_open(kl_value_t obj, kl_value_t *buf);
kl_value_t kl_native_iter_next(kl_value_t *buf);
void kl_native_raise(kl_value_t value);
bool kl_native_yield_from(kl_value_t gen, kl_value_t send, kl_value_t *place);
kl_value_t kl_native_float_from_f32(float v);
kl_value_t kl_native_float_from_f64(double v);
float kl_native_value_to_f32(kl_value_t v);
double kl_native_value_to_f64(kl_value_t v);
// Floor division and modulo of machine integers: ZeroDivisionError for a
// zero divisor; the most negative value divided by -1 wraps.
kl_int_t kl_native_int_floordiv(kl_int_t a, kl_int_t b);
kl_int_t kl_native_int_mod(kl_int_t a, kl_int_t b);
// The viper type an annotation or cast names, or -1.
int kl_viper_type_from_name(kl_qstr_t name);
