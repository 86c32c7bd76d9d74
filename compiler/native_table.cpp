// The native entry-point table and its adapters.
#include "compiler/native_table.h"

#include <string.h>

#include "compiler/coderec.h"
#include "core/binary.h"
#include "core/class.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/state.h"
#include "core/str.h"
#include "core/stream.h"
#include "core/vm.h"

// Turns an object into the raw machine word that the type code asks for; kl_native_value_to_obj
// goes the other way.
kl_uint_t kl_obj_to_native_value(kl_value_t obj, unsigned type) {
    switch (type) {
        case KL_VTYPE_OBJECT: return obj;
        case KL_VTYPE_BOOL: return kl_value_truth(obj);
        case KL_VTYPE_INT:
        case KL_VTYPE_UINT: return (kl_uint_t)kl_value_to_int_wrap(obj);
        default: {
            // The pointer kinds end here. An object that offers a readable buffer gives the
            // address of its bytes; if it offers none, its integer value is itself taken as the
            // address.
            kl_bufview_t view;
            if (kl_value_get_view(obj, &view, KL_VIEW_READ)) return (kl_uint_t)(uintptr_t)view.buf;
            return (kl_uint_t)kl_value_to_int_wrap(obj);
        }
    }
}

// Only the low four bits of the type code select the conversion; higher bits are ignored.
kl_value_t kl_native_value_to_obj(kl_uint_t value, unsigned type) {
    switch (type & 0xF) {
        case KL_VTYPE_OBJECT: return value;
        case KL_VTYPE_BOOL: return kl_bool(value != 0);
        case KL_VTYPE_INT: return kl_int_from_word((kl_int_t)value);
        // The id moves up three bits and the tag 2 fills the gap: id 5 gives (5 << 3) | 2 = 42.
        case 8: return (value << 3) | 2;  // an interned-string id
        default: return kl_int_from_uword(value);
    }
}

// Returns the previous globals only if a switch took place, else KL_NULL. Since KL_NULL as an
// argument does nothing, a caller can hand the result straight back to restore the old state,
// whether or not anything changed.
kl_value_t kl_native_swap_globals(kl_value_t new_globals) {
    if (new_globals == KL_NULL) return KL_NULL;
    kl_thread_ctx_t *ctx = kl_ctx();
    kl_value_t old = ctx->globals;
    if (old == new_globals) return KL_NULL;
    ctx->globals = new_globals;
    return old;
}

// Both counts travel in one word, the low byte first: 0x0203 passes 3 and then 2 to kl_invoke.
// Neither count can exceed 255, and bits above the low sixteen are dropped.
kl_value_t kl_native_call_packed(kl_value_t fun, size_t counts, const kl_value_t *args) {
    return kl_invoke(fun, counts & 0xFF, (counts >> 8) & 0xFF, args);
}

kl_value_t kl_native_iter_open(kl_value_t obj, kl_value_t *buf) {
    if (buf == nullptr) return kl_iter_open(obj, nullptr);
    kl_value_t iter = kl_iter_open(obj, buf);
    // The iterator was not built inside buf, so buf becomes a holder: KL_NULL in the first word
    // marks this case and the second word carries the iterator. kl_native_iter_next relies on that
    // mark, so an iterator built in place must have a first word other than KL_NULL.
    if (iter != kl_obj(buf)) {
        buf[0] = KL_NULL;
        buf[1] = iter;
    }
    return iter;
}

kl_value_t kl_native_iter_next(kl_value_t *buf) {
    return kl_iter_next(buf[0] != KL_NULL ? kl_obj(buf) : buf[1]);
}

// KL_NULL and None return normally, so a caller may pass a slot that holds no exception.
void kl_native_raise(kl_value_t value) {
    if (value == KL_NULL || value == KL_NONE) return;
    kl_unwind(kl_make_throwable(value));
}

// Runs one step of a delegation. On entry *place holds an exception to throw into gen, or KL_NULL
// to send a value. On return it holds the yielded value (true) or the final result (false). After
// a yield the caller must therefore reset *place, or the yielded value would be thrown in at the
// next step.
bool kl_native_yield_from(kl_value_t gen, kl_value_t send, kl_value_t *place) {
    kl_value_t thrown = *place;
    kl_value_t out = KL_NONE;
    int r;
    kl_guard_t guard;
    // The guard catches a raise that unwinds out of the resume and turns it into KL_RESUME_RAISED,
    // so both ways of failing share the handling below. The pop belongs to the normal path only.
    if (kl_guard_push(&guard) == 0) {
        r = kl_resume_object(gen, thrown == KL_NULL ? send : KL_NONE, thrown, &out);
        kl_guard_pop();
    } else {
        r = KL_RESUME_RAISED;
        out = guard.value;
    }
    if (r == KL_RESUME_YIELDED) {
        *place = out;
        return true;
    }
    if (r == KL_RESUME_RAISED) {
        // StopIteration is the normal end of the delegation and its value becomes the result; any
        // other exception goes on to the caller.
        if (!kl_exc_matches(out, kl_obj(&kl_type_StopIteration))) kl_unwind(out);
        out = kl_exc_value(out);
    }
    *place = out == KL_NULL ? KL_NONE : out;
    // A GeneratorExit thrown in is raised again even though gen finished quietly, so that the
    // delegating generator ends too. The local copy is needed because *place has been overwritten
    // by now.
    if (thrown != KL_NULL && kl_exc_matches(thrown, kl_obj(&kl_type_GeneratorExit))) kl_unwind(thrown);
    return false;
}

kl_value_t kl_native_float_from_f32(float v) { return kl_float_box(v); }
kl_value_t kl_native_float_from_f64(double v) { return kl_float_box(v); }
// Narrowing rounds to single precision: 16777217.0 becomes 16777216.0.
float kl_native_value_to_f32(kl_value_t v) { return (float)kl_value_to_double(v); }
double kl_native_value_to_f64(kl_value_t v) { return kl_value_to_double(v); }

kl_int_t kl_native_int_floordiv(kl_int_t a, kl_int_t b) {
    if (b == 0) kl_throw_msg(&kl_type_ZeroDivisionError, KL_MSG("divide by zero"));
    // The most negative value divided by -1 overflows a signed word, which is undefined in C++.
    // Unsigned negation wraps instead and gives that same value back.
    if (b == -1) return (kl_int_t)(0 - (kl_uint_t)a);
    kl_int_t q = a / b;
    // C++ division truncates toward zero, while Python rounds down. For -7 and 2, q is -3 with a
    // remainder and the signs differ, so the result is -4.
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return q;
}

kl_int_t kl_native_int_mod(kl_int_t a, kl_int_t b) {
    if (b == 0) kl_throw_msg(&kl_type_ZeroDivisionError, KL_MSG("divide by zero"));
    // The remainder by -1 is 0 for every a, and computing it for the most negative value would
    // overflow as in the division.
    if (b == -1) return 0;
    kl_int_t m = a % b;
    // The result takes the sign of the divisor, to agree with kl_native_int_floordiv: -7 % 2 is -1
    // in C++ and becomes 1, and -4 * 2 + 1 is -7 again.
    if (m != 0 && ((m < 0) != (b < 0))) m += b;
    return m;
}

// Returns -1 for a name that is no native type, so the result must be checked before it serves as
// a type code.
int kl_viper_type_from_name(kl_qstr_t name) {
    switch (name) {
        case KLQ_object: return KL_VTYPE_OBJECT;
        case KLQ_bool: return KL_VTYPE_BOOL;
        case KLQ_int: return KL_VTYPE_INT;
        case KLQ_uint: return KL_VTYPE_UINT;
        case KLQ_ptr: return KL_VTYPE_PTR;
        case KLQ_ptr8: return KL_VTYPE_PTR8;
        case KLQ_ptr16: return KL_VTYPE_PTR16;
        case KLQ_ptr32: return KL_VTYPE_PTR32;
        default: return -1;
    }
}

// A backward jump of generated code found the pending word set.
static void kl_native_pending_run() {
    // The word is cleared before the work runs. Clearing it afterwards would wipe out a request
    // that arrived meanwhile.
    __atomic_store_n(&kl_native_pending.flag, 0, __ATOMIC_SEQ_CST);
    kl_pending_run_raise();
    // Work that could not run here (a locked scheduler, an exception pending
    // for the main thread while another thread looked) keeps the word set.
    if (kl_sched_is_pending() || __atomic_load_n(&kl_state.main_thread.pending_exc, __ATOMIC_RELAXED) != KL_NULL)
        kl_native_pending_note();
}

[[noreturn]] static void kl_native_unbound_local() {
    kl_throw_msg(&kl_type_NameError, KL_MSG("local variable referenced before assignment"));
}

static void kl_native_caught(kl_value_t exc, kl_value_t fun, size_t line) {
    kl_state.roots.vm_cur_exc = exc;
    if (exc == KL_NULL || line == 0) return;
    const kl_bcfunc_t *f = kl_ptr<const kl_bcfunc_t>(fun);
    kl_exc_trace_add(exc, f->unit->qstr_table[0], line, kl_function_name(fun));
}

// The word starts at 1, so the first check finds it set and calls kl_native_pending_run, which
// clears it unless work remains.
constinit kl_native_pending_t kl_native_pending = {1, kl_native_pending_run, kl_native_unbound_local,
                                                    kl_native_caught};

// Attribute loads and binary operations of machine code take the
// interpreter's quick steps for an instance's own attributes and for floats
// before the general operations (the table keeps the general names).
static kl_value_t kl_native_attr_get(kl_value_t obj, kl_qstr_t name) {
    // A null slot does not mean that the attribute is missing, only that the general lookup has to
    // decide.
    if (kl_hashmap_slot_t *slot = kl_instance_own_slot(obj, name)) return slot->value;
    return kl_attr_get(obj, name);
}

static kl_value_t kl_native_apply_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    double a, b, r;
    if (kl_float_pair(lhs, rhs, &a, &b)) {
        // When the arithmetic step declines the operator, it is tried as a comparison. KL_NULL
        // there means neither applies, and the general operation gets the original operands.
        if (kl_float_arith(op, a, b, &r)) return kl_float_box_inline(r);
        if (kl_value_t c = kl_compare_numbers(op, a, b); c != KL_NULL) return c;
    }
    return kl_apply_binary(op, lhs, rhs);
}

// One list feeds both arrays below, which keeps addresses and names at equal indexes. An entry is
// known by its position, so inserting or removing one shifts all that follow; the null entry with
// an empty name occupies a position too.
#define KL_NT_ENTRIES(X)                                                                                       \
    X((const void *)KL_NONE, "None") X((const void *)KL_FALSE, "False") X((const void *)KL_TRUE, "True")      \
    X(kl_obj_to_native_value) X(kl_native_value_to_obj) X(kl_native_swap_globals) X(kl_lookup_name)           \
    X(kl_lookup_global) X(kl_lookup_build_class) X(kl_native_attr_get, "kl_attr_get") X(kl_method_get)        \
    X(kl_super_method_load)                                                                                   \
    X(kl_assign_name) X(kl_assign_global) X(kl_attr_set) X(kl_value_subscript) X(kl_value_truth)              \
    X(kl_apply_unary) X(kl_native_apply_binary, "kl_apply_binary") X(kl_tuple_make) X(kl_list_make)           \
    X(kl_dict_make) X(kl_set_make)                                                                            \
    X(kl_set_add_item) X(kl_list_push) X(kl_dict_put) X(kl_proto_make_function) X(kl_native_call_packed)      \
    X(kl_invoke_method) X(kl_invoke_spread) X(kl_native_iter_open) X(kl_native_iter_next) X(kl_guard_push)    \
    X(kl_guard_pop) X(kl_native_raise) X(kl_import_module) X(kl_import_attr) X(kl_import_star)                \
    X(kl_slice_make) X(kl_seq_unpack) X(kl_seq_unpack_star) X(kl_remove_name) X(kl_remove_global)             \
    X(kl_closure_make) X(kl_args_check) X(kl_frame_setup_native) X(kl_native_int_floordiv)                    \
    X(kl_native_int_mod) X(kl_native_yield_from) X(nullptr, "") X(memset) X(memmove) X(kl_heap_realloc)       \
    X(kl_printer_format) X(kl_printer_vformat) X(kl_throw_msg) X(kl_type_of) X(kl_str_make) X(kl_bytes_make)  \
    X(kl_bytearray_wrap) X(kl_native_float_from_f32) X(kl_native_float_from_f64) X(kl_native_value_to_f32)    \
    X(kl_native_value_to_f64) X(kl_method_find) X(kl_value_get_view) X(kl_stream_ops_of) X(kl_args_parse)     \
    X(kl_args_parse_kwarray) X(kl_typecode_size) X(kl_typed_get) X(kl_typed_put) X(&kl_stdout_printer)        \
    X(&kl_type_type) X(&kl_type_str) X(&kl_type_list) X(&kl_type_dict) X(&kl_type_cfunc0) X(&kl_type_cfunc1)  \
    X(&kl_type_cfunc2) X(&kl_type_cfunc3) X(&kl_type_cfunc_var) X(&kl_type_Exception)                         \
    X(&kl_stream_read_obj) X(&kl_stream_readinto_obj) X(&kl_stream_readline_obj) X(&kl_stream_write_obj)      \
    X(&kl_native_pending)

// Picks the third argument, which selects a macro by entry size. X(memset) yields (memset, ADDR2,
// ADDR1) and so ADDR1; an entry with its own name pushes the list along by one and gets ADDR2.
#define KL_NT_PICK(_1, _2, NAME, ...) NAME
#define KL_NT_ADDR1(e) (const void *)(e),
#define KL_NT_ADDR2(e, name) (const void *)(e),
#define KL_NT_ADDR(...) KL_NT_PICK(__VA_ARGS__, KL_NT_ADDR2, KL_NT_ADDR1)(__VA_ARGS__)
// Without a name of its own an entry is called by its spelling, so address entries keep the
// ampersand, as in "&kl_type_str".
#define KL_NT_NAME1(e) #e,
#define KL_NT_NAME2(e, name) name,
#define KL_NT_NAME(...) KL_NT_PICK(__VA_ARGS__, KL_NT_NAME2, KL_NT_NAME1)(__VA_ARGS__)

// Too many entries for KL_NATIVE_TABLE_LEN fail to compile, but too few compile and leave null
// pointers at the end.
const void *const kl_native_fn_table[KL_NATIVE_TABLE_LEN] = {KL_NT_ENTRIES(KL_NT_ADDR)};
const char *const kl_native_fn_names[KL_NATIVE_TABLE_LEN] = {KL_NT_ENTRIES(KL_NT_NAME)};
