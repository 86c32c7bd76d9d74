// Callable objects: built-in C functions, functions made from compiled code,
// closures and cells, bound methods.
#include <alloca.h>
#include <cstring>

#include "func.h"
#include "bytecode.h"
#include "exc.h"
#include "gc.h"
#include "map.h"
#include "msg.h"
#include "obj.h"
#include "print.h"
#include "qstr.h"
#include "runtime.h"
#include "vm.h"
#include "gen.h"

// ---------------------------------------------------------------------------
// Built-in C functions

kl_value_t kl_cfunc0_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(0, 0, false));
    return kl_ptr<kl_cfunc_fixed_t>(fun)->fun.f0();
}

// The arity test has to come before the read of args[0]. With no positionals args may be a null
// pointer, and nothing after the check looks at n_pos again.
kl_value_t kl_cfunc1_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(1, 1, false));
    return kl_ptr<kl_cfunc_fixed_t>(fun)->fun.f1(args[0]);
}

kl_value_t kl_cfunc2_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(2, 2, false));
    return kl_ptr<kl_cfunc_fixed_t>(fun)->fun.f2(args[0], args[1]);
}

kl_value_t kl_cfunc3_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(3, 3, false));
    return kl_ptr<kl_cfunc_fixed_t>(fun)->fun.f3(args[0], args[1], args[2]);
}

kl_value_t kl_cfunc_var_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    const kl_cfunc_var_t *f = kl_ptr<const kl_cfunc_var_t>(fun);
    kl_args_check(n_pos, n_kw, f->sig);
    // Bit 0 of the signature is set by the overload of kl_cfunc_var_rec that stores fun.kw and
    // clear in the one that stores fun.var, so it picks the union member that was written. fun.var
    // is not told n_kw and so could not see any pairs.
    if (!(f->sig & 1)) return f->fun.var(n_pos, args);
    // The (name, value) pairs after the positionals are viewed in place.
    kl_hashmap_t kw;
    // With n_pos = 2 and n_kw = 1, args[2] is the name and args[3] its value, so a map slot must
    // stay exactly two words in that order. Both the map and the words it views belong to this
    // call; the C function must not keep kw after it returns.
    kl_hashmap_setup_fixed(&kw, n_kw, reinterpret_cast<const kl_hashmap_slot_t *>(args + n_pos));
    return f->fun.kw(n_pos, args, &kw);
}

constexpr uint16_t KL_CFUNC_FLAGS = KL_TF_METHOD_BINDS | KL_TF_NATIVE_FUNC;
// Each type is tied to the call function that reads its own union member: KL_CFUNC_2 stores f2
// with kl_type_cfunc2, whose call slot is kl_cfunc2_call, which reads f2. A mismatch would call
// through a pointer of the wrong signature.
KL_TYPE(kl_type_cfunc0, KLQ_function, KL_CFUNC_FLAGS, (call, kl_cfunc0_call));
KL_TYPE(kl_type_cfunc1, KLQ_function, KL_CFUNC_FLAGS, (call, kl_cfunc1_call));
KL_TYPE(kl_type_cfunc2, KLQ_function, KL_CFUNC_FLAGS, (call, kl_cfunc2_call));
KL_TYPE(kl_type_cfunc3, KLQ_function, KL_CFUNC_FLAGS, (call, kl_cfunc3_call));
KL_TYPE(kl_type_cfunc_var, KLQ_function, KL_CFUNC_FLAGS, (call, kl_cfunc_var_call));

// ---------------------------------------------------------------------------
// Functions made from compiled code

kl_value_t kl_bcfunc_make(const kl_value_t *defaults, const uint8_t *code, const kl_unit_context_t *unit,
                          const void *const *children) {
    // An absent part of the pair may be null or None.
    size_t n_def = 0;
    kl_value_t pos_defs = KL_NULL, kw_defs = KL_NULL;
    if (defaults != nullptr) {
        if (defaults[0] != KL_NULL && defaults[0] != KL_NONE) {
            pos_defs = defaults[0];
            n_def = kl_ptr<kl_tuple_rec_t>(pos_defs)->len;
        }
        if (defaults[1] != KL_NULL && defaults[1] != KL_NONE) kw_defs = defaults[1];
    }
    // Two positional defaults and a keyword dict give n_extra = 3: the defaults go to
    // extra_args[0] and [1], the dict to [2]. The record stores neither the count nor whether a
    // dict is present, so a reader has to learn both from elsewhere.
    size_t n_extra = n_def + (kw_defs != KL_NULL);
    // The record is made with kl_type_bcfunc whatever the code is. The type word alone decides how
    // the code is read and entered, so machine code needs a different type in the record before
    // its first use.
    kl_bcfunc_t *f = kl_ptr<kl_bcfunc_t>(
        kl_new_instance(sizeof(kl_bcfunc_t) + n_extra * sizeof(kl_value_t), &kl_type_bcfunc));
    f->unit = unit;
    f->children = children;
    f->code = code;
    // An absent tuple leaves pos_defs null with n_def at 0, so the test also keeps the null from
    // being dereferenced. An empty tuple takes the same way out.
    if (n_def != 0) memcpy(f->extra_args, kl_ptr<kl_tuple_rec_t>(pos_defs)->items, n_def * sizeof(kl_value_t));
    if (kw_defs != KL_NULL) f->extra_args[n_def] = kw_defs;
    return kl_obj(f);
}

// Machine code of a native function starts with the prelude index; the code
// proper follows that word.
kl_value_t kl_native_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    const uint8_t *code = kl_ptr<kl_bcfunc_t>(fun)->code;
    kl_call_fn entry = reinterpret_cast<kl_call_fn>(const_cast<uint8_t *>(code + sizeof(kl_uint_t)));
    return entry(fun, n_pos, n_kw, args);
}

// Viper code has no index word in front, so it is entered at its first byte. This is why it cannot
// share kl_native_call, which would skip the start of it.
kl_value_t kl_viper_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    const uint8_t *code = kl_ptr<kl_viperfunc_t>(fun)->code;
    kl_call_fn entry = reinterpret_cast<kl_call_fn>(const_cast<uint8_t *>(code));
    return entry(fun, n_pos, n_kw, args);
}

// Finds the prelude by type: native kinds keep it outside their machine code, and every other type
// is taken to be bytecode that begins with it. A viper function must not be passed, since it has
// none.
const uint8_t *kl_function_prelude(kl_value_t fun) {
    const kl_bcfunc_t *f = kl_ptr<const kl_bcfunc_t>(fun);
    const kl_type_t *t = f->base.type;
    if (t == &kl_type_native_func || t == &kl_type_gen_native) {
        kl_uint_t index = *reinterpret_cast<const kl_uint_t *>(f->code);
        // Index 0 means children is itself the prelude and not an array. Any other value is a
        // position in the array, so index 2 gives children[2].
        if (index == 0) return reinterpret_cast<const uint8_t *>(f->children);
        return static_cast<const uint8_t *>(f->children[index]);
    }
    return f->code;
}

kl_qstr_t kl_function_name(kl_value_t fun) {
    kl_bc_prelude_t pre;
    kl_bc_read_prelude(kl_function_prelude(fun), &pre);
    // pre.name is an index into the unit's own qstr table, not a qstr, so it means nothing without
    // the unit of the same function.
    return kl_ptr<const kl_bcfunc_t>(fun)->unit->qstr_table[pre.name];
}

void kl_function_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    if (dest[0] != KL_NULL) return;  // nothing can be stored or deleted
    // Any other attribute leaves dest[0] null, which is how the caller can tell that nothing was
    // found.
    if (attr == KLQ___name__) dest[0] = kl_qstr_value(kl_function_name(obj));
    else if (attr == KLQ___globals__) dest[0] = kl_ptr<const kl_bcfunc_t>(obj)->unit->globals;
}

void kl_function_print(const kl_printer_t *printer, kl_value_t obj, int kind) {
    kl_printer_format(printer, "<function %q at 0x%p>", kl_function_name(obj), kl_ptr(obj));
}

KL_TYPE(kl_type_bcfunc, KLQ_function, KL_TF_METHOD_BINDS, (call, kl_bcfunc_call), (print, kl_function_print),
        (attribute, kl_function_attr));
KL_TYPE(kl_type_native_func, KLQ_function, KL_TF_METHOD_BINDS, (call, kl_native_call), (print, kl_function_print),
        (attribute, kl_function_attr));
// No print or attribute slot here: both shared functions get the name through the prelude, which a
// viper record lacks.
KL_TYPE(kl_type_viper_func, KLQ_function, KL_TF_METHOD_BINDS, (call, kl_viper_call));

// ---------------------------------------------------------------------------
// Closures and cells

// Argument arrays of at most this many words live in the caller's C frame.
constexpr size_t KL_CALL_STACK_WORDS = 5;

// An empty argument array may be a null pointer, which memcpy must not see.
// The few words of a common call are copied without a library call.
static inline void kl_copy_words(kl_value_t *dst, const kl_value_t *src, size_t n) {
    switch (n) {
        case 0: return;
        // The cases fall through, so n = 3 writes dst[2], dst[1] and dst[0]. From four words on
        // memcpy does the work, so the two arrays must not overlap.
        case 3: dst[2] = src[2]; [[fallthrough]];
        case 2: dst[1] = src[1]; [[fallthrough]];
        case 1: dst[0] = src[0]; return;
        default: memcpy(dst, src, n * sizeof(kl_value_t));
    }
}

kl_value_t kl_closure_make(kl_value_t fun, size_t n, const kl_value_t *cells) {
    kl_closure_t *c =
        kl_ptr<kl_closure_t>(kl_new_instance(sizeof(kl_closure_t) + n * sizeof(kl_value_t), &kl_type_closure));
    c->fun = fun;
    c->n_closed = n;
    // Only the references are copied: closures made from the same cells go on sharing them, and a
    // value stored in a cell is seen by all of them.
    kl_copy_words(c->cells, cells, n);
    return kl_obj(c);
}

// The cells go first, as extra leading positionals.
kl_value_t kl_closure_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    const kl_closure_t *c = kl_ptr<const kl_closure_t>(fun);
    size_t n = c->n_closed;
    // A keyword takes two words, its name and its value. Two cells, one positional and one keyword
    // make 2 + 1 + 2 = 5 words, which still fits the stack array; one more positional moves the
    // call to the heap.
    size_t n_args = n_pos + 2 * n_kw;
    size_t total = n + n_args;
    if (total <= KL_CALL_STACK_WORDS) {
        // All of it written: an unused word left over from an older call
        // would keep what it points at alive for as long as this call runs.
        kl_value_t room[KL_CALL_STACK_WORDS] = {};
        kl_copy_words(room, c->cells, n);
        kl_copy_words(room + n, args, n_args);
        // The cells count as positionals, so only that count grows. The pairs still follow
        // directly after the last positional, where the callee expects them.
        return kl_invoke(c->fun, n + n_pos, n_kw, room);
    }
    // This throws when there is no memory or the heap is locked, so no null test is needed. If the
    // call below leaves by an exception, the release is skipped and the array is left to the
    // collector.
    kl_value_t *heap = static_cast<kl_value_t *>(kl_mem_alloc(total * sizeof(kl_value_t)));
    kl_copy_words(heap, c->cells, n);
    kl_copy_words(heap + n, args, n_args);
    kl_value_t r = kl_invoke(c->fun, n + n_pos, n_kw, heap);
    kl_mem_release(heap);
    return r;
}

void kl_closure_print(const kl_printer_t *printer, kl_value_t obj, int kind) {
    const kl_closure_t *c = kl_ptr<const kl_closure_t>(obj);
    kl_print_text(printer, "<closure ");
    kl_value_print(printer, c->fun, KL_PRINT_REPR);
    kl_printer_format(printer, " at %p, n_closed=%u ", kl_ptr(obj), (unsigned)c->n_closed);
    for (size_t i = 0; i < c->n_closed; i++) {
        if (c->cells[i] == KL_NULL) kl_print_text(printer, "(nil)");
        else kl_value_print(printer, c->cells[i], KL_PRINT_REPR);
        kl_print_text(printer, " ");
    }
    kl_print_text(printer, ">");
}

void kl_closure_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    if (dest[0] != KL_NULL) return;
    kl_value_t fun = kl_ptr<const kl_closure_t>(obj)->fun;
    const kl_type_t *t = kl_type_of(fun);
    // The wrapped function answers as itself, so a closure's __name__ is that of its function.
    // When the function's type has no attribute slot, dest stays null and the attribute counts as
    // absent.
    if (kl_type_has(t, KL_SLOT_attribute)) KL_TYPE_SLOT(t, attribute)(fun, attr, dest);
}

kl_value_t kl_cell_make(kl_value_t value) {
    kl_cell_t *c = kl_ptr<kl_cell_t>(kl_new_instance(sizeof(kl_cell_t), &kl_type_cell));
    c->value = value;
    return kl_obj(c);
}

void kl_cell_print(const kl_printer_t *printer, kl_value_t obj, int kind) {
    kl_value_t v = kl_ptr<const kl_cell_t>(obj)->value;
    // The address printed is that of the held value, not of the cell.
    kl_printer_format(printer, "<cell %p ", kl_ptr(v));
    if (v == KL_NULL) kl_print_text(printer, "(nil)");
    else kl_value_print(printer, v, KL_PRINT_REPR);
    kl_print_text(printer, ">");
}

KL_TYPE(kl_type_closure, KLQ_closure, KL_TF_METHOD_BINDS, (call, kl_closure_call), (print, kl_closure_print),
        (attribute, kl_closure_attr));
KL_TYPE(kl_type_cell, KLQ_NULL, 0, (print, kl_cell_print));

// ---------------------------------------------------------------------------
// Bound methods

kl_value_t kl_bound_method_make(kl_value_t method, kl_value_t self) {
    kl_bound_method_t *b = kl_ptr<kl_bound_method_t>(kl_new_instance(sizeof(kl_bound_method_t), &kl_type_bound_method));
    b->method = method;
    b->self = self;
    return kl_obj(b);
}

// A call with more words than the short array of kl_invoke_with_self takes,
// apart so that the short call's frame stays small.
[[gnu::noinline]] static kl_value_t kl_invoke_with_self_long(kl_value_t method, kl_value_t self, size_t n_pos,
                                                            size_t n_kw, const kl_value_t *args) {
    size_t n_args = n_pos + 2 * n_kw;
    size_t total = 1 + n_args;
    // A long array comes from the heap when it has room, else from the stack.
    kl_value_t *heap = static_cast<kl_value_t *>(kl_mem_try_alloc(total * sizeof(kl_value_t)));
    kl_value_t *arr = heap;
    if (arr == nullptr) {
        // alloca cannot report failure, so the C stack is checked first. Its memory lasts until
        // this function returns, which is after kl_invoke has finished with it.
        kl_cstack_check();
        arr = static_cast<kl_value_t *>(alloca(total * sizeof(kl_value_t)));
    }
    arr[0] = self;
    kl_copy_words(arr + 1, args, n_args);
    kl_value_t r = kl_invoke(method, n_pos + 1, n_kw, arr);
    // heap is still null when the array came from alloca, and such an array must not be released.
    // arr cannot tell the two cases apart.
    if (heap != nullptr) kl_mem_release(heap);
    return r;
}

kl_value_t kl_invoke_with_self(kl_value_t method, kl_value_t self, size_t n_pos, size_t n_kw,
                               const kl_value_t *args) {
    size_t n_args = n_pos + 2 * n_kw;
    // Self takes one of the five words, leaving four: four positionals, or two positionals and one
    // keyword, still take the short way.
    if (1 + n_args > KL_CALL_STACK_WORDS) return kl_invoke_with_self_long(method, self, n_pos, n_kw, args);
    // All of it written: an unused word left over from an older call would
    // keep what it points at alive for as long as this call runs.
    kl_value_t room[KL_CALL_STACK_WORDS] = {};
    room[0] = self;
    kl_copy_words(room + 1, args, n_args);
    return kl_invoke(method, n_pos + 1, n_kw, room);
}

kl_value_t kl_bound_method_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    const kl_bound_method_t *b = kl_ptr<const kl_bound_method_t>(fun);
    return kl_invoke_with_self(b->method, b->self, n_pos, n_kw, args);
}

void kl_bound_method_print(const kl_printer_t *printer, kl_value_t obj, int kind) {
    const kl_bound_method_t *b = kl_ptr<const kl_bound_method_t>(obj);
    kl_printer_format(printer, "<bound_method %p ", kl_ptr(obj));
    kl_value_print(printer, b->self, KL_PRINT_REPR);
    kl_print_text(printer, ".");
    kl_value_print(printer, b->method, KL_PRINT_REPR);
    kl_print_text(printer, ">");
}

kl_value_t kl_bound_method_unary(int op, kl_value_t obj) {
    // Null is the answer for an operator not handled here, as in kl_bound_method_binary.
    if (op != KL_UNARY_HASH) return KL_NULL;
    const kl_bound_method_t *b = kl_ptr<const kl_bound_method_t>(obj);
    // Addresses lie far below 2^62, so the value is always a small int.
    return kl_small((kl_int_t)(b->self ^ b->method));
}

kl_value_t kl_bound_method_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    if (op != KL_BIN_EQ) return KL_NULL;
    // rhs can be any value, so it must be known to be an object before its type is read. A value
    // of another type is simply unequal: the answer is false, not the null of an unhandled
    // operator.
    if (!kl_is_obj(rhs) || kl_type_of(rhs) != &kl_type_bound_method) return KL_FALSE;
    const kl_bound_method_t *a = kl_ptr<const kl_bound_method_t>(lhs);
    const kl_bound_method_t *b = kl_ptr<const kl_bound_method_t>(rhs);
    // Both words are compared by identity. Methods bound to two distinct lists with equal contents
    // are therefore unequal, while binding the same method to the same object twice gives equal
    // ones.
    return kl_bool(a->method == b->method && a->self == b->self);
}

void kl_bound_method_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    if (dest[0] != KL_NULL) return;
    // The lookup goes to the wrapped method; self plays no part in it.
    kl_method_find(kl_ptr<const kl_bound_method_t>(obj)->method, attr, dest);
}

KL_TYPE(kl_type_bound_method, KLQ_bound_method, 0, (call, kl_bound_method_call), (print, kl_bound_method_print),
        (unary, kl_bound_method_unary), (binary, kl_bound_method_binary), (attribute, kl_bound_method_attr));
