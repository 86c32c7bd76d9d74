// The virtual machine: runs the bytecode of one frame with threaded dispatch,
// dispatches exceptions to the frame's own blocks, binds call arguments and
// calls bytecode functions.
//
// kl_vm_run keeps a guard pushed while the frame runs; the instruction loop
// itself lives in kl_vm_exec, a plain function called under that guard, so
// the loop keeps its instruction and stack pointers in registers without any
// care for the guard's second return. Errors that the loop finds itself are
// handed back to kl_vm_run by return rather than by unwinding.
#include <alloca.h>
#include <cmath>
#include <cstring>

#include "binary.h"
#include "bytecode.h"
#include "class.h"
#include "containers.h"
#include "exc.h"
#include "func.h"
#include "gc.h"
#include "gen.h"
#include "iter.h"
#include "map.h"
#include "module.h"
#include "msg.h"
#include "nlr.h"
#include "obj.h"
#include "print.h"
#include "qstr.h"
#include "runtime.h"
#include "state.h"
#include "str.h"
#include "vm.h"
#include "compiler/coderec.h"
#include "port/port.h"

// ---------------------------------------------------------------------------
// Operations of the runtime core, the function objects and the built-in
// types that the instructions call.


// ---------------------------------------------------------------------------
// Current exception

kl_value_t kl_vm_current_exc() { return kl_state.roots.vm_cur_exc; }

static inline void kl_vm_set_cur_exc(kl_value_t exc) { kl_state.roots.vm_cur_exc = exc; }

// ---------------------------------------------------------------------------
// Pieces of a frame

static inline kl_bcfunc_t *kl_vm_fun(const kl_frame_t *frame) { return kl_ptr<kl_bcfunc_t>(frame->fun); }

// Local n is state word n_state - 1 - n: locals are addressed downward from
// the last state word.
static inline kl_value_t *kl_vm_fast_base(kl_frame_t *frame) { return &frame->state[frame->n_state - 1]; }

// The instance of a user class: its class, then its attribute map.
struct kl_vm_instance_view_t {
    kl_objhead_t base;
    kl_hashmap_t members;
};


// Two adjacent stack words read one at a time. They were most often stored
// one at a time by the instructions just before, and a single wide load of
// both (what the compiler makes of a plain copy) cannot take its data from
// two pending stores: it waits for them to reach the cache.
static inline void kl_vm_read_pair(const kl_value_t *p, kl_value_t *a, kl_value_t *b) {
    kl_value_t x = p[0], y = p[1];
    __asm__("" : "+r"(x), "+r"(y));
    *a = x;
    *b = y;
}

// Whether the instruction at from is one push of a local or a constant that
// ends at to: such a push leaves the slot below it untouched.
static inline bool kl_vm_one_push(const uint8_t *from, const uint8_t *to) {
    if (from == nullptr) return false;
    uint8_t op = *from;
    if (op >= KL_BC_LOAD_CONST_SMALL_INT_MULTI && op <= KL_BC_LOAD_FAST_MULTI_LAST) return from + 1 == to;
    if (op != KL_BC_LOAD_CONST_OBJ) return false;
    const uint8_t *p = from + 1;
    kl_bc_get_uint(&p);
    return p == to;
}

// An addition of texts followed by the long store of a local below 16: the
// compiler's form of `name += x` or `name = name + x` for a local that may
// hold a text grown in place, whose every other read is the long load (it
// never uses the long forms below 16 otherwise). The sum goes into the local
// at once, and the instruction after the store is given back; null for
// operands that are not exact texts of one kind, left to the general path.
// (It takes no address of the machine's own ip, which would keep that out of
// a register in the whole loop.)
static const uint8_t *__attribute__((noinline)) kl_vm_add_to_local(kl_value_t lhs, kl_value_t rhs,
                                                                    kl_value_t *fast, const uint8_t *ip) {
    const uint8_t *p = ip + 1;
    size_t n = kl_bc_get_uint(&p);
    if (n >= KL_BC_FAST_MULTI_COUNT) return nullptr;
    kl_value_t r = kl_text_add_local(lhs, rhs, fast[-(kl_int_t)n]);
    if (r == KL_NULL) return nullptr;
    fast[-(kl_int_t)n] = r;
    return p;
}

// The binary operations that get handlers of their own in the machine's
// table (the others share the one that reads the code from the byte): the
// arithmetic and comparisons of numeric loops.
#define KL_VM_QUICK_BINARY_OPS(X)                                                                  \
    X(LT) X(GT) X(EQ) X(LE) X(GE) X(NE) X(ADD) X(SUB) X(MUL) X(TRUEDIV) X(INPLACE_ADD) X(INPLACE_SUB) \
    X(INPLACE_MUL) X(INPLACE_TRUEDIV)

// The quick steps of a binary operation: two small ints, or a float with a
// float or a small int. True with the result in *sp; false for everything the
// slots decide, errors included. Always inlined: the common operation codes
// have handlers of their own, where the code is a constant and the switches
// here fold to the one operation.
__attribute__((always_inline)) static inline bool kl_vm_binary_quick(int code, kl_value_t lhs, kl_value_t rhs,
                                                                      kl_value_t *sp, const uint8_t *ip,
                                                                      kl_value_t *fresh_float,
                                                                      const uint8_t **fresh_float_next) {
    // Small ints both: the common operations work on the tagged words
    // (value * 2 + 1) directly.
    if (kl_is_small(lhs & rhs)) {
        kl_int_t a = (kl_int_t)lhs, b = (kl_int_t)rhs, r;
        if (kl_value_t c = kl_compare_numbers(code, a, b); c != KL_NULL) {
            *sp = c;
            return true;
        }
        switch (code) {
            case KL_BIN_ADD:
            case KL_BIN_INPLACE_ADD:
                if (!__builtin_add_overflow(a, b - 1, &r)) {
                    *sp = (kl_value_t)r;
                    return true;
                }
                break;
            case KL_BIN_SUB:
            case KL_BIN_INPLACE_SUB:
                if (!__builtin_sub_overflow(a, b - 1, &r)) {
                    *sp = (kl_value_t)r;
                    return true;
                }
                break;
            case KL_BIN_AND:
            case KL_BIN_INPLACE_AND: *sp = (kl_value_t)(a & b); return true;
            case KL_BIN_OR:
            case KL_BIN_INPLACE_OR: *sp = (kl_value_t)(a | b); return true;
            case KL_BIN_XOR:
            case KL_BIN_INPLACE_XOR: *sp = (kl_value_t)((a ^ b) | 1); return true;
            case KL_BIN_MUL:
            case KL_BIN_INPLACE_MUL: {
                kl_int_t x = kl_small_get(lhs), y = kl_small_get(rhs);
                if (!__builtin_mul_overflow(x, y, &r) && kl_small_fits(r)) {
                    *sp = kl_small(r);
                    return true;
                }
                break;
            }
            case KL_BIN_FLOORDIV:
            case KL_BIN_INPLACE_FLOORDIV: {
                kl_int_t y = kl_small_get(rhs);
                if (y != 0) {
                    kl_int_t x = kl_small_get(lhs);
                    if (x != KL_SMALL_MIN || y != -1) {
                        *sp = kl_small(kl_smallint_pyfloordiv(x, y));
                        return true;
                    }
                }
                break;
            }
            case KL_BIN_MOD:
            case KL_BIN_INPLACE_MOD: {
                kl_int_t y = kl_small_get(rhs);
                if (y != 0) {
                    *sp = kl_small(kl_smallint_pymod(kl_small_get(lhs), y));
                    return true;
                }
                break;
            }
            default: break;
        }
    } else {
        // A float with a float or a small int: the common operations on the
        // doubles here, everything else (and division by zero) through the
        // slots.
        //
        // The fresh float is taken at the first arrival here only (which
        // always has it as an operand, so never takes the small-int path):
        // a later arrival by a jump may find it stored elsewhere.
        // Which operand is fresh is decided only when a result is to be
        // boxed (comparisons and the generic path need not know).
        const uint8_t *const fresh_from = *fresh_float_next;
        *fresh_float_next = nullptr;
        double a, b, r;
        if (kl_float_pair(lhs, rhs, &a, &b)) {
            // Arithmetic first, then comparisons.
            if (!kl_float_arith(code, a, b, &r)) {
                if (kl_value_t c = kl_compare_numbers(code, a, b); c != KL_NULL) {
                    *sp = c;
                    return true;
                }
                return false;
            }
            if (rhs == *fresh_float && ip - 1 == fresh_from) {
                kl_ptr<kl_boxed_float_t>(rhs)->value = r;
                *sp = rhs;
            } else if (lhs == *fresh_float && kl_vm_one_push(fresh_from, ip - 1)) {
                kl_ptr<kl_boxed_float_t>(lhs)->value = r;
            } else {
                *sp = kl_float_box_inline(r);
            }
            *fresh_float = *sp;
            *fresh_float_next = ip;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Errors found by the machine

[[noreturn]] static void kl_vm_unbound_local() {
    kl_throw_msg(&kl_type_NameError, KL_MSG("local variable referenced before assignment"));
}

// The function's name from the code information of its prelude.
static kl_qstr_t kl_vm_code_name(const kl_bcfunc_t *fun, const kl_bc_prelude_t *pre) {
    return fun->unit->qstr_table[pre->name];
}

// ---------------------------------------------------------------------------
// Argument binding

// The parts of a prelude that binding reads: the signature and where the
// code information, the cell list and the instructions start. The function's
// name and line table, which only errors need, are not decoded.
struct kl_bind_prelude_t {
    kl_bc_sig_t sig;
    const uint8_t *code_info;
    const uint8_t *cells;
    const uint8_t *insns;
};

// The name of the function whose prelude starts at code, for messages.
static kl_qstr_t kl_vm_prelude_name(const kl_bcfunc_t *fun, const uint8_t *code) {
    kl_bc_prelude_t full;
    kl_bc_read_prelude(code, &full);
    return kl_vm_code_name(fun, &full);
}

static void __attribute__((noinline)) kl_frame_bind_general(kl_frame_t *frame, const kl_bc_sig_t *sig,
                                                             const uint8_t *size, size_t n_args, size_t n_kw,
                                                             const kl_value_t *args);

// Binds a call that gives exactly the function's positional parameters, by
// position, to a function without defaults, flags or cells; insns is where
// its instructions start. The first `clear` words from the state on are
// cleared (at least the state).
static inline void kl_frame_bind_positional(kl_frame_t *frame, size_t n_args, const kl_value_t *args,
                                            const uint8_t *insns, size_t clear) {
    const size_t n_state = frame->n_state;
    kl_value_t *fast = &frame->state[n_state - 1];
    if (clear == KL_FRAME_STACK_WORDS) {
        // The C stack's whole block, sixteen bytes a store: the compiler
        // would make a string store of it, whose start-up costs more.
        typedef long long kl_v2_t __attribute__((vector_size(16), aligned(8)));
        static_assert(KL_FRAME_STACK_WORDS % 2 == 1);
#pragma GCC unroll 8
        for (size_t i = 0; i + 1 < KL_FRAME_STACK_WORDS; i += 2)
            *reinterpret_cast<kl_v2_t *>(&frame->state[i]) = kl_v2_t{0, 0};
        frame->state[KL_FRAME_STACK_WORDS - 1] = 0;
    } else {
        memset(frame->state, 0, clear * sizeof(kl_value_t));
    }
    frame->exc_height = 0;
    switch (n_args) {
        case 3: fast[-2] = args[2]; [[fallthrough]];
        case 2: fast[-1] = args[1]; [[fallthrough]];
        case 1: fast[0] = args[0]; [[fallthrough]];
        case 0: break;
        default:
            for (size_t i = 0; i < n_args; i++) fast[-(kl_int_t)i] = args[i];
    }
    frame->ip = insns;
}

// The common call: up to three positional parameters, all given by position,
// no defaults, flags or cells, and a one-byte signature and size (the general
// binding's steps, without its decoding). False when the call is not one.
static inline bool kl_frame_bind_simple(kl_frame_t *frame, size_t n_args, size_t n_kw, const kl_value_t *args) {
    const uint8_t *code = frame->ip;
    if (n_kw == 0 && (code[0] & 0x80) == 0 && (code[1] & 0x81) == 0 && n_args == (size_t)(code[0] & 3)) {
        kl_frame_bind_positional(frame, n_args, args, code + 2 + ((code[1] >> 1) & 0x3F), frame->n_state);
        return true;
    }
    return false;
}

void kl_frame_bind_args(kl_frame_t *frame, size_t n_args, size_t n_kw, const kl_value_t *args) {
    if (kl_frame_bind_simple(frame, n_args, n_kw, args)) return;
    const uint8_t *p = frame->ip;
    kl_bc_sig_t sig;
    kl_bc_get_signature(&p, &sig);
    kl_frame_bind_general(frame, &sig, p, n_args, n_kw, args);
}

// sig is the decoded signature at the frame's instruction pointer, size where
// the prelude's size field follows it.
static void kl_frame_bind_general(kl_frame_t *frame, const kl_bc_sig_t *sig_in, const uint8_t *size,
                                  size_t n_args, size_t n_kw, const kl_value_t *args) {
    const uint8_t *code = frame->ip;
    kl_bcfunc_t *fun = kl_vm_fun(frame);
    kl_bind_prelude_t pre;
    {
        const uint8_t *p = size;
        pre.sig = *sig_in;
        kl_uint_t n_info, n_cell;
        kl_bc_get_size(&p, &n_info, &n_cell);
        pre.code_info = p;
        pre.cells = p + n_info;
        pre.insns = pre.cells + n_cell;
    }
    const kl_bc_sig_t &sig = pre.sig;
    const size_t n_state = frame->n_state;
    kl_value_t *fast = &frame->state[n_state - 1];
    const size_t A = sig.n_pos_args, K = sig.n_kwonly_args, D = sig.n_def_pos_args;
    const unsigned F = (unsigned)sig.scope_flags;
    const kl_value_t *defaults = fun->extra_args;
    const uint16_t *qtab = fun->unit->qstr_table;

    // 1.
    memset(frame->state, 0, n_state * sizeof(kl_value_t));
    frame->exc_height = 0;

    // 2.
    const size_t star_slot = A + K;
    const size_t kw_slot = (F & KL_SCOPE_VARARGS) ? A + K + 1 : A + K;

    // 3, 4.
    size_t n_bound = n_args;
    if (n_args > A) {
        if (!(F & KL_SCOPE_VARARGS)) {
            kl_throw_fmt(&kl_type_TypeError, KL_MSG("%q() takes %d positional arguments but %d were given"),
                         kl_vm_prelude_name(fun, code), (int)A, (int)n_args);
        }
        fast[-(kl_int_t)star_slot] = kl_tuple_make(n_args - A, args + A);
        n_bound = A;
    } else {
        if (F & KL_SCOPE_VARARGS) fast[-(kl_int_t)star_slot] = kl_obj(&kl_const_empty_tuple);
        if (n_kw == 0 && !(F & KL_SCOPE_DEFKWARGS)) {
            if (n_args + D < A) {
                kl_throw_fmt(&kl_type_TypeError, KL_MSG("%q() takes %d positional arguments but %d were given"),
                             kl_vm_prelude_name(fun, code), (int)(A - D), (int)n_args);
            }
            for (size_t i = n_args; i < A; i++) fast[-(kl_int_t)i] = defaults[i - (A - D)];
        }
    }

    // 5.
    for (size_t i = 0; i < n_bound; i++) fast[-(kl_int_t)i] = args[i];

    if (n_kw > 0 || (F & KL_SCOPE_DEFKWARGS)) {
        // 6a.
        kl_value_t kw_dict = KL_NULL;
        if (F & KL_SCOPE_VARKEYWORDS) {
            kw_dict = kl_dict_make(n_kw);
            fast[-(kl_int_t)kw_slot] = kw_dict;
        }
        // 6b. The parameter names follow the function's name in the code
        // information.
        const kl_value_t *kw = args + n_args;
        for (size_t j = 0; j < n_kw; j++) {
            kl_value_t name = kw[2 * j], value = kw[2 * j + 1];
            const uint8_t *p = pre.code_info;
            kl_bc_get_uint(&p);
            size_t i = 0;
            for (; i < A + K; i++) {
                if (kl_qstr_value(qtab[kl_bc_get_uint(&p)]) == name) break;
            }
            if (i < A + K) {
                if (fast[-(kl_int_t)i] != KL_NULL) goto multiple_values;
                fast[-(kl_int_t)i] = value;
                continue;
            }
            if (kw_dict == KL_NULL) {
                kl_throw_fmt(&kl_type_TypeError, KL_MSG("unexpected keyword argument '%q'"), kl_qstr_get(name));
            }
            {
                kl_hashmap_slot_t *slot =
                    kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(kw_dict)->map, name, KL_SEEK_ADD);
                if (slot->value != KL_NULL) goto multiple_values;
                slot->value = value;
            }
            continue;
        multiple_values:
            kl_throw_fmt(&kl_type_TypeError, KL_MSG("function got multiple values for argument '%q'"),
                         kl_qstr_get(name));
        }
        // 6c.
        for (size_t i = A - D; i < A; i++) {
            if (fast[-(kl_int_t)i] == KL_NULL) fast[-(kl_int_t)i] = defaults[i - (A - D)];
        }
        // 6d.
        for (size_t i = 0; i < A; i++) {
            if (fast[-(kl_int_t)i] == KL_NULL) {
                kl_throw_fmt(&kl_type_TypeError, KL_MSG("function missing required positional argument #%d"),
                             (int)i);
            }
        }
        // 6e. Only when a keyword-only parameter is still unbound are the
        // names walked again.
        size_t unbound = A;
        while (unbound < A + K && fast[-(kl_int_t)unbound] != KL_NULL) unbound++;
        if (unbound < A + K) {
            const uint8_t *p = pre.code_info;
            kl_bc_get_uint(&p);
            for (size_t i = 0; i < A; i++) kl_bc_get_uint(&p);
            kl_value_t kw_defaults = (F & KL_SCOPE_DEFKWARGS) ? defaults[D] : KL_NULL;
            for (size_t i = A; i < A + K; i++) {
                kl_value_t name = kl_qstr_value(qtab[kl_bc_get_uint(&p)]);
                if (fast[-(kl_int_t)i] != KL_NULL) continue;
                kl_hashmap_slot_t *slot = nullptr;
                if (kw_defaults != KL_NULL)
                    slot = kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(kw_defaults)->map, name, KL_SEEK_FIND);
                if (slot == nullptr) {
                    kl_throw_fmt(&kl_type_TypeError, KL_MSG("function missing required keyword argument '%q'"),
                                 kl_qstr_get(name));
                }
                fast[-(kl_int_t)i] = slot->value;
            }
        }
    } else {
        // 7.
        if (K > 0) kl_throw_msg(&kl_type_TypeError, KL_MSG("function missing keyword-only argument"));
        if (F & KL_SCOPE_VARKEYWORDS) fast[-(kl_int_t)kw_slot] = kl_dict_make(0);
    }

    // 8. Locals closed over by inner functions become cells.
    for (const uint8_t *c = pre.cells; c < pre.insns; c++) fast[-(kl_int_t)*c] = kl_cell_make(fast[-(kl_int_t)*c]);

    // 9.
    frame->ip = pre.insns;
}

void kl_frame_setup(kl_frame_t *frame, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    frame->ip = kl_vm_fun(frame)->code;
    frame->sp = &frame->state[0] - 1;
    kl_frame_bind_args(frame, n_pos, n_kw, args);
}

void kl_frame_setup_native(kl_frame_t *frame, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_bcfunc_t *fun = kl_vm_fun(frame);
    // The machine code starts with the child-table index of the prelude; 0
    // means the child-table field holds the prelude's address itself.
    size_t index = *reinterpret_cast<const size_t *>(fun->code);
    const uint8_t *prelude = index == 0 ? reinterpret_cast<const uint8_t *>(fun->children)
                                        : static_cast<const uint8_t *>(fun->children[index]);
    frame->ip = prelude;
    frame->sp = &frame->state[0] - 1;
    kl_frame_bind_args(frame, n_pos, n_kw, args);
}

// ---------------------------------------------------------------------------
// Attribute loads on instances of user classes

// The (value or callable, self or null) pair of an attribute of obj, as
// kl_method_get gives it. An instance of a user class is asked through its
// class's attribute slot directly (the one kl_method_find would call; only
// __class__ is answered before it).
// Methods of the common built-in types (and of types flagged
// KL_TF_CONST_METHODS) by (type, name): their member tables
// are constant, so an entry never goes stale, and the members are constant
// records, not heap objects. Only C functions that bind their self are kept,
// and only types without an attribute slot, whose method lookup is their
// member table alone (after __class__, which is never kept). Entries are
// several words written without a lock: they are read and written only
// while one thread uses the heap.
struct kl_vm_builtin_method_t {
    const kl_type_t *type;
    kl_qstr_t name;
    kl_value_t member;
};
constexpr size_t KL_VM_BUILTIN_METHODS = 256;
static constinit kl_vm_builtin_method_t kl_vm_builtin_methods[KL_VM_BUILTIN_METHODS];

static inline kl_vm_builtin_method_t *kl_vm_builtin_method_entry(const kl_type_t *t, kl_qstr_t q) {
    size_t h = ((uintptr_t)t >> 4) * 7 + q;
    return &kl_vm_builtin_methods[(h ^ (h >> 8)) % KL_VM_BUILTIN_METHODS];
}

// The lookup behind a missed entry: the type's member table searched, and
// the entry filled when the type is one of those kept and the member a C
// function that binds; any other case takes the general lookup.
static void __attribute__((noinline)) kl_vm_builtin_method_miss(kl_value_t obj, const kl_type_t *t, kl_qstr_t q,
                                                                kl_value_t *pair) {
    bool kept = t == &kl_type_str || t == &kl_type_list || t == &kl_type_dict || t == &kl_type_bytes ||
                t == &kl_type_tuple || t == &kl_type_set || t == &kl_type_int || t == &kl_type_bytearray ||
                t == &kl_type_frozenset || (t->flags & KL_TF_CONST_METHODS);
    // __next__ of an iterator type is answered before its members.
    if (q == KLQ___next__ && (t->flags & KL_TF_ITER_STREAM)) kept = false;
    if (kept && q != KLQ___class__ && !kl_type_has(t, KL_SLOT_attribute) && kl_type_has(t, KL_SLOT_members) &&
        !kl_heap_is_shared()) {
        const kl_dict_rec_t *members = static_cast<const kl_dict_rec_t *>(KL_TYPE_SLOT(t, members));
        kl_hashmap_slot_t *slot =
            kl_hashmap_find(const_cast<kl_hashmap_t *>(&members->map), kl_qstr_value(q), KL_SEEK_FIND);
        if (slot != nullptr && kl_is_obj(slot->value) &&
            (kl_ptr<kl_objhead_t>(slot->value)->type->flags & (KL_TF_METHOD_BINDS | KL_TF_NATIVE_FUNC)) ==
                (KL_TF_METHOD_BINDS | KL_TF_NATIVE_FUNC)) {
            kl_vm_builtin_method_t *e = kl_vm_builtin_method_entry(t, q);
            e->type = t;
            e->name = q;
            e->member = slot->value;
            pair[0] = slot->value;
            pair[1] = obj;
            return;
        }
    }
    kl_method_get(obj, q, pair);
}

static inline void kl_vm_method_get(kl_value_t obj, kl_qstr_t q, kl_value_t *pair) {
    if (kl_is_obj(obj) && (kl_ptr<kl_objhead_t>(obj)->type->flags & KL_TF_USER_CLASS) && q != KLQ___class__) {
        if (kl_ptr<kl_objhead_t>(obj)->type->flags & KL_TF_ACCESSORS) {
            pair[0] = KL_NULL;
            pair[1] = KL_NULL;
            kl_instance_attr(obj, q, pair);
        } else {
            kl_instance_method_load(obj, q, pair);
        }
        if (pair[0] == KL_NULL) kl_attr_missing(obj, q);
        return;
    }
    const kl_type_t *t = kl_type_of(obj);
    const kl_vm_builtin_method_t *e = kl_vm_builtin_method_entry(t, q);
    if (e->type == t && e->name == q && !kl_heap_is_shared()) {
        pair[0] = e->member;
        pair[1] = obj;
        return;
    }
    kl_vm_builtin_method_miss(obj, t, q, pair);
}

// kl_attr_get's steps: a method found with its self is bound. Out of line so
// that the pair lives in a frame that is gone once the load is done: inline,
// it would be a word of the machine's own frame, which the next function run
// at the same depth inherits, and its stale self would keep a dead object
// reachable for the collector until some later load overwrote it.
static kl_value_t __attribute__((noinline)) kl_vm_attr_load(kl_value_t obj, kl_qstr_t q) {
    kl_value_t pair[2];
    kl_vm_method_get(obj, q, pair);
    return pair[1] == KL_NULL ? pair[0] : kl_bound_method_make(pair[0], pair[1]);
}

// ---------------------------------------------------------------------------
// Calls made by the instructions

// A C function of one or two words or of variable arity without keywords,
// given no keywords and a count it takes, is called directly, with the
// C-stack check kl_invoke makes; any other built-in function, and every call
// that is an error, goes through kl_invoke.
static kl_value_t __attribute__((noinline)) kl_vm_invoke_native(kl_value_t fun, size_t n_pos, size_t n_kw,
                                                                const kl_value_t *args) {
    if (n_kw == 0) {
        const kl_type_t *ft = kl_ptr<kl_objhead_t>(fun)->type;
        if (ft == &kl_type_cfunc_var) {
            const kl_cfunc_var_t *f = kl_ptr<const kl_cfunc_var_t>(fun);
            kl_argsig_t sig = f->sig;
            if (!(sig & 1) && n_pos >= (sig >> 17) && n_pos <= ((sig >> 1) & 0xFFFF)) {
                kl_cstack_check();
                return f->fun.var(n_pos, args);
            }
        } else if (ft == &kl_type_cfunc1 && n_pos == 1) {
            kl_cstack_check();
            return kl_ptr<const kl_cfunc_fixed_t>(fun)->fun.f1(args[0]);
        } else if (ft == &kl_type_cfunc2 && n_pos == 2) {
            kl_cstack_check();
            return kl_ptr<const kl_cfunc_fixed_t>(fun)->fun.f2(args[0], args[1]);
        }
    }
    return kl_invoke(fun, n_pos, n_kw, args);
}

// A plain bytecode function is called through its slot directly, with the
// C-stack check kl_invoke makes; at a method call (where the methods of
// built-in types and the functions of modules come) a built-in function goes
// through kl_vm_invoke_native; any other callable goes through kl_invoke.
template <bool method_call>
static inline kl_value_t kl_vm_invoke(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    if (kl_is_obj(fun)) {
        const kl_type_t *ft = kl_ptr<kl_objhead_t>(fun)->type;
        if (ft == &kl_type_bcfunc) {
            kl_cstack_check();
            return kl_bcfunc_call(fun, n_pos, n_kw, args);
        }
        if (method_call && (ft->flags & KL_TF_NATIVE_FUNC)) return kl_vm_invoke_native(fun, n_pos, n_kw, args);
        // A user class is called through its construct slot, which is
        // always the instance constructor.
        if (ft == &kl_type_type && (kl_ptr<kl_type_t>(fun)->flags & KL_TF_USER_CLASS)) {
            kl_cstack_check();
            return kl_instance_construct(kl_ptr<kl_type_t>(fun), n_pos, n_kw, args);
        }
    }
    return kl_invoke(fun, n_pos, n_kw, args);
}

// ---------------------------------------------------------------------------
// Pending work at jumps

// The inline form of kl_sched_is_pending, read at every jump.
// Whether obj's subscript slot reads a slice and keeps nothing of it: an
// exact tuple, str or bytes (t is obj's type when obj is an object).
[[gnu::noinline]] static bool kl_vm_reads_slice_in_place(kl_value_t obj, const kl_type_t *t) {
    return t == &kl_type_tuple || t == &kl_type_str || t == &kl_type_bytes || kl_is_qstr(obj);
}

static inline bool kl_vm_pending(const kl_thread_ctx_t *ctx) {
    return ctx->pending_exc != KL_NULL || kl_state.sched_state == KL_SCHED_PENDING;
}

// ---------------------------------------------------------------------------
// The instruction loop

enum : int { KL_VM_RAISE = 3 };

// A GeneratorExit class or instance (by subclass).
static bool kl_vm_is_generator_exit(kl_value_t v) {
    if (v == KL_NULL) return false;
    const kl_type_t *t = kl_exc_type_check(v) ? kl_ptr<const kl_type_t>(v) : kl_type_of(v);
    return kl_type_is_subclass(t, &kl_type_GeneratorExit);
}

// Cancelling a running finally block when a return or jump leaves it: the
// cause words below the new top (an unwinding's target and cause, or the
// None or exception the block was entered with) are dropped.
static inline kl_value_t *kl_vm_cancel_finally(kl_value_t *sp) {
    if (kl_is_small(sp[-1])) {
        sp[-2] = sp[0];
        return sp - 2;
    }
    sp[-1] = sp[0];
    return sp - 1;
}

// The next item of an enumerate, zip or dict items iterator unpacked into n
// stack slots from `to` on, the last part lowest (kl_iter_next_parts gives
// 1, 0 or -1). Out of line, so that its words are not part of kl_vm_exec's
// frame, which kl_vm_clear_exec_frame must cover.
static int __attribute__((noinline)) kl_vm_next_unpacked(const kl_type_t *type, kl_value_t iter, size_t n,
                                                        kl_value_t *to) {
    kl_value_t parts[4];
    int got = n <= 4 ? kl_iter_next_parts(type, iter, n, parts) : -1;
    if (got > 0)
        for (size_t i = 0; i < n; i++) to[i] = parts[n - 1 - i];
    return got;
}

// Runs from the frame's instruction pointer until a return (0), a yield (1)
// or an error (KL_VM_RAISE, the exception in *exc_out). Errors raised by the
// operations it calls unwind to kl_vm_run's guard.
static int kl_vm_exec(kl_frame_t *frame, kl_value_t thrown, kl_value_t *exc_out) {
    // The handler table, derived from the opcode list: every entry is a chain
    // of constant comparisons that picks the handler of its byte. The entry's
    // byte comes from __COUNTER__, which each comparison reads once, so that
    // entry b sees counter values c0 + b * n ... c0 + b * n + n - 1.
#define KL__VM_SEL(nm, byte, ...) ((__COUNTER__ - kl_vm_c0) / kl_vm_nsel == (byte)) ? &&op_##nm:
#define KL__VM_SELR(nm, lo, hi, ...)                                                              \
    ((__COUNTER__ - kl_vm_c0) / kl_vm_nsel >= (lo) && (__COUNTER__ - kl_vm_c0 - 1) / kl_vm_nsel <= (hi)) \
        ? &&op_##nm##_MULTI:
#define KL__VM_ONE(...) +1
#define KL__VM_TWO(...) +2
#define KL__VM_SELB(nm) KL__VM_SEL(BINARY_##nm, (int)KL_BC_BINARY_OP_MULTI + (int)KL_BIN_##nm)
#define KL__VM_E \
    (KL_VM_QUICK_BINARY_OPS(KL__VM_SELB) KL_BC_SINGLE_OPS(KL__VM_SEL) KL_BC_RANGE_OPS(KL__VM_SELR) && op_invalid)
#define KL__VM_E4 KL__VM_E, KL__VM_E, KL__VM_E, KL__VM_E
#define KL__VM_E16 KL__VM_E4, KL__VM_E4, KL__VM_E4, KL__VM_E4
#define KL__VM_E64 KL__VM_E16, KL__VM_E16, KL__VM_E16, KL__VM_E16
    constexpr int kl_vm_nsel =
        0 KL_VM_QUICK_BINARY_OPS(KL__VM_ONE) KL_BC_SINGLE_OPS(KL__VM_ONE) KL_BC_RANGE_OPS(KL__VM_TWO);
    constexpr int kl_vm_c0 = __COUNTER__ + 1;
    static const void *const table[256] = {KL__VM_E64, KL__VM_E64, KL__VM_E64, KL__VM_E64};
    static_assert(__COUNTER__ == kl_vm_c0 + 256 * kl_vm_nsel, "every entry reads the counter n times");
#undef KL__VM_SEL
#undef KL__VM_SELR
#undef KL__VM_SELB
#undef KL__VM_ONE
#undef KL__VM_TWO
#undef KL__VM_E
#undef KL__VM_E4
#undef KL__VM_E16
#undef KL__VM_E64

    kl_thread_ctx_t *const ctx = kl_ctx();
    kl_bcfunc_t *const fun = kl_vm_fun(frame);
    const uint16_t *const qtab = fun->unit->qstr_table;
    kl_value_t *const fast = kl_vm_fast_base(frame);
    kl_exc_entry_t *const exc_base = kl_frame_exc_base(frame);
    const uint8_t *ip = frame->ip;
    kl_value_t *sp = frame->sp;
    kl_value_t exc;
    kl_int_t unwind_count;
    // The float the last float operation made and the instruction after it:
    // a binary operation there finds that float as its right operand, held
    // nowhere else, and may store its own result in it; so may one after a
    // single push of a local or a constant, with the float on the left.
    kl_value_t fresh_float = KL_NULL;
    const uint8_t *fresh_float_next = nullptr;

#define KL_VM_NEXT()              \
    do {                          \
        frame->ip = ip;           \
        goto *table[*ip++];       \
    } while (0)
#define KL_VM_Q() ((kl_qstr_t)qtab[kl_bc_get_uint(&ip)])
#define KL_VM_PENDING()                                   \
    do {                                                  \
        if (__builtin_expect(kl_vm_pending(ctx), 0)) {    \
            frame->sp = sp;                               \
            kl_pending_run(1);                            \
        }                                                 \
    } while (0)
#define KL_VM_EXC_TOP() (&exc_base[frame->exc_height - 1])
#define KL_VM_RAISE_EXC(x) \
    do {                   \
        exc = (x);         \
        goto raise;        \
    } while (0)
#define KL_VM_BINARY(code_expr)                                                                    \
    do {                                                                                           \
        int code = (code_expr);                                                                    \
        kl_value_t rhs = *sp--;                                                                    \
        kl_value_t lhs = *sp;                                                                      \
        if (kl_vm_binary_quick(code, lhs, rhs, sp, ip, &fresh_float, &fresh_float_next)) KL_VM_NEXT(); \
        if ((code == KL_BIN_ADD || code == KL_BIN_INPLACE_ADD) && *ip == KL_BC_STORE_FAST_N) {     \
            if (const uint8_t *after = kl_vm_add_to_local(lhs, rhs, fast, ip)) {                   \
                ip = after;                                                                        \
                sp--;                                                                              \
                KL_VM_NEXT();                                                                      \
            }                                                                                      \
        }                                                                                          \
        *sp = kl_apply_binary(code, lhs, rhs);                                                     \
        KL_VM_NEXT();                                                                              \
    } while (0)

    if (thrown != KL_NULL) {
        // Only a YIELD_FROM is run with an exception to throw in: kl_vm_run
        // raises it at any other instruction.
        ip++;
        goto yield_from_thrown;
    }
    KL_VM_NEXT();

op_LOAD_CONST_STRING:
    *++sp = kl_qstr_value(KL_VM_Q());
    KL_VM_NEXT();
op_LOAD_NAME: {
    kl_qstr_t q = KL_VM_Q();
    // Module-level code: locals are the globals, and a name found at its
    // slot hint in them is the answer without the name cache.
    kl_thread_ctx_t *ctx = kl_ctx();
    if (ctx->locals == ctx->globals) {
        kl_hashmap_slot_t *slot = kl_hashmap_hinted(&kl_ptr<kl_dict_rec_t>(ctx->globals)->map, kl_qstr_value(q));
        if (slot != nullptr && slot->value != KL_NULL) {
            *++sp = slot->value;
            KL_VM_NEXT();
        }
    }
    *++sp = kl_lookup_name(q);
    KL_VM_NEXT();
}
op_LOAD_GLOBAL:
    *++sp = kl_lookup_global(KL_VM_Q());
    KL_VM_NEXT();
op_LOAD_ATTR: {
    kl_qstr_t q = KL_VM_Q();
    kl_value_t obj = *sp;
    if (kl_hashmap_slot_t *slot = kl_instance_own_slot(obj, q)) {
        *sp = slot->value;
        KL_VM_NEXT();
    }
    *sp = kl_vm_attr_load(obj, q);
    KL_VM_NEXT();
}
op_LOAD_METHOD: {
    kl_qstr_t q = KL_VM_Q();
    // A function of a module (math.sqrt): a global of the module found at
    // its slot hint is what the module's attribute lookup gives first.
    // __class__ is the one name the method lookup answers before that.
    if (kl_is_obj(*sp) && kl_ptr<kl_objhead_t>(*sp)->type == &kl_type_module && q != KLQ___class__) {
        kl_value_t globals = kl_ptr<kl_module_t>(*sp)->globals;
        if (kl_hashmap_slot_t *slot = kl_hashmap_hinted(&kl_ptr<kl_dict_rec_t>(globals)->map, kl_qstr_value(q))) {
            sp[0] = slot->value;
            sp[1] = KL_NULL;
            sp++;
            KL_VM_NEXT();
        }
    }
    kl_vm_method_get(*sp, q, sp);
    sp++;
    KL_VM_NEXT();
}
op_LOAD_SUPER_METHOD: {
    kl_qstr_t q = KL_VM_Q();
    sp -= 2;
    kl_super_method_load(q, sp);
    sp++;
    KL_VM_NEXT();
}
op_STORE_NAME: {
    kl_qstr_t q = KL_VM_Q();
    // A name already bound, at its slot hint: the value replaced in place.
    kl_value_t locals = kl_ctx()->locals;
    if (kl_hashmap_slot_t *slot = kl_hashmap_hinted(&kl_ptr<kl_dict_rec_t>(locals)->map, kl_qstr_value(q))) {
        slot->value = *sp--;
        KL_VM_NEXT();
    }
    kl_assign_name(q, *sp--);
    KL_VM_NEXT();
}
op_STORE_GLOBAL: {
    kl_qstr_t q = KL_VM_Q();
    kl_assign_global(q, *sp--);
    KL_VM_NEXT();
}
op_STORE_ATTR: {
    kl_qstr_t q = KL_VM_Q();
    kl_value_t obj = sp[0];
    // An instance of a class without properties, descriptors or
    // __setattr__ takes a value into its own members directly (a null value
    // is a delete, which goes the general way); one of a class with such
    // members does too when none of them has the name.
    unsigned kinds = kl_is_obj(obj) ? kl_ptr<kl_objhead_t>(obj)->type->flags & (KL_TF_USER_CLASS | KL_TF_ACCESSORS) : 0;
    if (sp[-1] != KL_NULL && kinds == KL_TF_USER_CLASS) {
        kl_hashmap_t *members = &kl_ptr<kl_vm_instance_view_t>(obj)->members;
        kl_instance_store_slot(members, q)->value = sp[-1];
    } else if (sp[-1] != KL_NULL && kinds == (KL_TF_USER_CLASS | KL_TF_ACCESSORS)) {
        kl_instance_store_accessor_class(obj, q, sp[-1]);
    } else {
        kl_attr_set(obj, q, sp[-1]);
    }
    sp -= 2;
    KL_VM_NEXT();
}
op_DELETE_NAME:
    kl_remove_name(KL_VM_Q());
    KL_VM_NEXT();
op_DELETE_GLOBAL:
    kl_remove_global(KL_VM_Q());
    KL_VM_NEXT();
op_IMPORT_NAME: {
    kl_qstr_t q = KL_VM_Q();
    kl_value_t fromlist = *sp--;
    *sp = kl_import_module(kl_qstr_value(q), fromlist, *sp);
    KL_VM_NEXT();
}
op_IMPORT_FROM: {
    kl_qstr_t q = KL_VM_Q();
    kl_value_t v = kl_import_attr(*sp, q);
    *++sp = v;
    KL_VM_NEXT();
}
op_MAKE_CLOSURE: {
    size_t f = kl_bc_get_uint(&ip);
    size_t n = *ip++;
    sp = sp - (kl_int_t)n + 1;
    *sp = kl_proto_make_closure(fun->children[f], fun->unit, n, sp);
    KL_VM_NEXT();
}
op_MAKE_CLOSURE_DEFARGS: {
    size_t f = kl_bc_get_uint(&ip);
    size_t n = *ip++;
    sp = sp - (kl_int_t)n - 1;
    *sp = kl_proto_make_closure(fun->children[f], fun->unit, n | 0x100, sp);
    KL_VM_NEXT();
}
op_LOAD_CONST_SMALL_INT:
    *++sp = kl_small(kl_bc_get_sint(&ip));
    KL_VM_NEXT();
op_LOAD_CONST_OBJ:
    *++sp = fun->unit->const_table[kl_bc_get_uint(&ip)];
    KL_VM_NEXT();
op_LOAD_FAST_N: {
    kl_value_t v = fast[-(kl_int_t)kl_bc_get_uint(&ip)];
    if (__builtin_expect(v == KL_NULL, 0)) kl_vm_unbound_local();
    // The value read may be kept: a text grown in place is no longer its
    // local's alone (see kl_vm_add_to_local).
    if (__builtin_expect(v == (kl_value_t)kl_state.grow.text, 0)) kl_text_grow_forget();
    *++sp = v;
    KL_VM_NEXT();
}
op_LOAD_DEREF: {
    kl_value_t v = kl_ptr<kl_cell_t>(fast[-(kl_int_t)kl_bc_get_uint(&ip)])->value;
    if (__builtin_expect(v == KL_NULL, 0)) kl_vm_unbound_local();
    *++sp = v;
    KL_VM_NEXT();
}
op_STORE_FAST_N:
    fast[-(kl_int_t)kl_bc_get_uint(&ip)] = *sp--;
    KL_VM_NEXT();
op_STORE_DEREF:
    kl_ptr<kl_cell_t>(fast[-(kl_int_t)kl_bc_get_uint(&ip)])->value = *sp--;
    KL_VM_NEXT();
op_DELETE_FAST: {
    kl_value_t *slot = &fast[-(kl_int_t)kl_bc_get_uint(&ip)];
    if (*slot == KL_NULL) kl_vm_unbound_local();
    *slot = KL_NULL;
    KL_VM_NEXT();
}
op_DELETE_DEREF: {
    kl_cell_t *cell = kl_ptr<kl_cell_t>(fast[-(kl_int_t)kl_bc_get_uint(&ip)]);
    if (cell->value == KL_NULL) kl_vm_unbound_local();
    cell->value = KL_NULL;
    KL_VM_NEXT();
}
op_BUILD_TUPLE: {
    size_t n = kl_bc_get_uint(&ip);
    sp = sp - (kl_int_t)n + 1;
    *sp = kl_tuple_make(n, sp);
    KL_VM_NEXT();
}
op_BUILD_LIST: {
    size_t n = kl_bc_get_uint(&ip);
    sp = sp - (kl_int_t)n + 1;
    *sp = kl_list_make(n, sp);
    KL_VM_NEXT();
}
op_BUILD_MAP:
    *++sp = kl_dict_make(kl_bc_get_uint(&ip));
    KL_VM_NEXT();
op_BUILD_SET: {
    size_t n = kl_bc_get_uint(&ip);
    sp = sp - (kl_int_t)n + 1;
    *sp = kl_set_make(n, sp);
    KL_VM_NEXT();
}
op_BUILD_SLICE: {
    size_t n = kl_bc_get_uint(&ip);
    kl_value_t step = KL_NONE;
    if (n == 3) step = *sp--;
    kl_value_t stop = *sp--;
    // A slice that at once indexes a list, tuple, str or bytes (not a
    // subclass) lives on this C frame: their subscript slots read it and keep
    // nothing of it, so x[a:b] and x[a:b] = y allocate no slice object.
    if (*ip == KL_BC_LOAD_SUBSCR || *ip == KL_BC_STORE_SUBSCR) {
        kl_value_t obj = sp[-1];
        const kl_type_t *t = kl_is_obj(obj) ? kl_ptr<kl_objhead_t>(obj)->type : nullptr;
        if (t == &kl_type_list || (kl_vm_reads_slice_in_place(obj, t) && *ip == KL_BC_LOAD_SUBSCR)) {
            kl_slice_t index = {{&kl_type_slice}, *sp, stop, step};
            if (*ip++ == KL_BC_LOAD_SUBSCR) {
                sp[-1] = kl_value_subscript(obj, kl_obj(&index), KL_MARK);
                sp--;
            } else {
                kl_value_subscript(obj, kl_obj(&index), sp[-2]);
                sp -= 3;
            }
            KL_VM_NEXT();
        }
    }
    *sp = kl_slice_make(*sp, stop, step);
    KL_VM_NEXT();
}
op_STORE_COMP: {
    kl_uint_t u = kl_bc_get_uint(&ip);
    kl_value_t coll = sp[-(kl_int_t)(u >> 2)];
    switch (u & 3) {
        case 0: kl_list_push(coll, sp[0]); sp--; break;
        case 1: kl_dict_put(coll, sp[0], sp[-1]); sp -= 2; break;
        default: kl_set_add_item(coll, sp[0]); sp--; break;
    }
    KL_VM_NEXT();
}
op_UNPACK_SEQUENCE: {
    size_t n = kl_bc_get_uint(&ip);
    kl_value_t seq = *sp;
    // A tuple (not a subclass) of the right length: its items directly, the
    // last lowest.
    if (kl_is_obj(seq) && kl_ptr<kl_objhead_t>(seq)->type == &kl_type_tuple &&
        kl_ptr<kl_tuple_rec_t>(seq)->len == n) {
        const kl_value_t *items = kl_ptr<kl_tuple_rec_t>(seq)->items;
        for (size_t i = 0; i < n; i++) sp[i] = items[n - 1 - i];
        __asm__ volatile("" : : "r"(seq) : "memory");
        sp = sp + (kl_int_t)n - 1;
        KL_VM_NEXT();
    }
    kl_seq_unpack(seq, n, sp);
    sp = sp + (kl_int_t)n - 1;
    KL_VM_NEXT();
}
op_UNPACK_EX: {
    kl_uint_t u = kl_bc_get_uint(&ip);
    kl_seq_unpack_star(*sp, u, sp);
    sp += (u & 0xFF) + ((u >> 8) & 0xFF);
    KL_VM_NEXT();
}
op_MAKE_FUNCTION:
    *++sp = kl_proto_make_function(fun->children[kl_bc_get_uint(&ip)], fun->unit, nullptr);
    KL_VM_NEXT();
op_MAKE_FUNCTION_DEFARGS: {
    size_t f = kl_bc_get_uint(&ip);
    sp--;
    *sp = kl_proto_make_function(fun->children[f], fun->unit, sp);
    KL_VM_NEXT();
}
op_CALL_FUNCTION: {
    kl_uint_t u = kl_bc_get_uint(&ip);
    size_t n_pos = u & 0xFF, n_kw = (u >> 8) & 0xFF;
    sp -= n_pos + 2 * n_kw;
    *sp = kl_vm_invoke<false>(*sp, n_pos, n_kw, sp + 1);
    KL_VM_NEXT();
}
op_CALL_FUNCTION_VAR_KW: {
    kl_uint_t u = kl_bc_get_uint(&ip);
    sp -= (u & 0xFF) + 2 * ((u >> 8) & 0xFF) + 1;
    *sp = kl_invoke_spread(false, u & 0xFFFF, sp);
    KL_VM_NEXT();
}
op_CALL_METHOD: {
    kl_uint_t u = kl_bc_get_uint(&ip);
    size_t n_pos = u & 0xFF, n_kw = (u >> 8) & 0xFF;
    sp -= n_pos + 2 * n_kw + 1;
    // The (callable, self or null) pair, as kl_invoke_method takes it.
    if (sp[1] == KL_NULL) *sp = kl_vm_invoke<true>(sp[0], n_pos, n_kw, sp + 2);
    else *sp = kl_vm_invoke<true>(sp[0], n_pos + 1, n_kw, sp + 1);
    KL_VM_NEXT();
}
op_CALL_METHOD_VAR_KW: {
    kl_uint_t u = kl_bc_get_uint(&ip);
    sp -= (u & 0xFF) + 2 * ((u >> 8) & 0xFF) + 2;
    *sp = kl_invoke_spread(true, u & 0xFFFF, sp);
    KL_VM_NEXT();
}

    // Jumps. Every jump ends with a pending check, taken or not.
op_UNWIND_JUMP: {
    kl_int_t d = kl_bc_get_slabel(&ip);
    const uint8_t *dest = ip + d;
    unwind_count = *ip++;
    // The destination (as a small int of its address) and the count.
    *++sp = kl_small((kl_int_t)dest);
    *++sp = kl_small(unwind_count);
    goto unwind_jump;
}
op_JUMP: {
    kl_int_t d = kl_bc_get_slabel(&ip);
    ip += d;
    KL_VM_PENDING();
    KL_VM_NEXT();
}
op_POP_JUMP_IF_TRUE: {
    kl_int_t d = kl_bc_get_slabel(&ip);
    kl_value_t v = *sp--;
    if (v == KL_TRUE || (v != KL_FALSE && kl_value_truth(v))) ip += d;
    KL_VM_PENDING();
    KL_VM_NEXT();
}
op_POP_JUMP_IF_FALSE: {
    kl_int_t d = kl_bc_get_slabel(&ip);
    kl_value_t v = *sp--;
    if (v == KL_FALSE || (v != KL_TRUE && !kl_value_truth(v))) ip += d;
    KL_VM_PENDING();
    KL_VM_NEXT();
}
op_JUMP_IF_TRUE_OR_POP: {
    kl_int_t d = kl_bc_get_ulabel(&ip);
    if (kl_value_truth(*sp))
        ip += d;
    else
        sp--;
    KL_VM_PENDING();
    KL_VM_NEXT();
}
op_JUMP_IF_FALSE_OR_POP: {
    kl_int_t d = kl_bc_get_ulabel(&ip);
    if (!kl_value_truth(*sp))
        ip += d;
    else
        sp--;
    KL_VM_PENDING();
    KL_VM_NEXT();
}
op_SETUP_WITH: {
    kl_int_t d = kl_bc_get_ulabel(&ip);
    kl_value_t mgr = *sp;
    kl_method_get(mgr, KLQ___exit__, sp);
    // The __enter__ pair needs one word more than the block keeps on the
    // stack: it gets its own.
    kl_value_t enter[2];
    kl_method_get(mgr, KLQ___enter__, enter);
    kl_value_t entered = kl_invoke_method(0, 0, enter);
    kl_exc_entry_t *e = &exc_base[frame->exc_height++];
    e->handler = ip + d;
    e->saved_sp = (kl_uint_t)(sp + 1) | KL_EXC_ENTRY_FINALLY;
    e->prev_exc = KL_NULL;
    sp += 2;
    *sp = entered;
    KL_VM_NEXT();
}
op_SETUP_EXCEPT:
op_SETUP_FINALLY: {
    bool fin = ip[-1] == KL_BC_SETUP_FINALLY;
    kl_int_t d = kl_bc_get_ulabel(&ip);
    kl_exc_entry_t *e = &exc_base[frame->exc_height++];
    e->handler = ip + d;
    e->saved_sp = (kl_uint_t)sp | (fin ? KL_EXC_ENTRY_FINALLY : 0);
    e->prev_exc = KL_NULL;
    KL_VM_NEXT();
}
op_POP_EXCEPT_JUMP: {
    kl_int_t d = kl_bc_get_ulabel(&ip);
    kl_vm_set_cur_exc(KL_NULL);
    frame->exc_height--;
    ip += d;
    KL_VM_PENDING();
    KL_VM_NEXT();
}
op_FOR_ITER: {
    kl_int_t d = kl_bc_get_ulabel(&ip);
    kl_value_t *slot = sp - 3;
    kl_value_t iter = slot[0] != KL_NULL ? kl_obj(slot) : slot[1];
    // A StopIteration raised by __next__ ends the loop in kl_vm_run, which
    // needs the stack pointer.
    frame->sp = sp;
    kl_value_t item;
    const kl_type_t *it_type = kl_is_obj(iter) ? kl_ptr<kl_objhead_t>(iter)->type : nullptr;
    if (it_type == &kl_type_range_iter) {
        // A range, stepped here by its own step.
        item = kl_range_iter_step(kl_ptr<kl_range_iter_t>(iter));
    } else if (it_type == &kl_type_polyiter) {
        // A list's items are read here; a loop needs no end-of-iteration
        // value.
        kl_polyiter_t *it = kl_ptr<kl_polyiter_t>(iter);
        item = it->next == kl_list_it_next ? kl_list_iter_step(it) : kl_polyiter_step(iter);
    } else if (it_type == &kl_type_gen_instance) {
        item = kl_gen_next(iter);
    } else if (*ip == KL_BC_UNPACK_SEQUENCE && (it_type == &kl_type_enumerate || it_type == &kl_type_zip ||
                                                it_type == &kl_type_dict_iter)) {
        // `for a, b in d.items()` (or enumerate, zip): the parts of each
        // item are unpacked as they come, without making the tuple that
        // would be dropped at once. -1: another length or kind, as usual.
        const uint8_t *after = ip + 1;
        size_t n = kl_bc_get_uint(&after);
        int got = kl_vm_next_unpacked(it_type, iter, n, sp + 1);
        if (got == 0) {
            sp -= 4;
            ip += d;
            KL_VM_NEXT();
        }
        if (got > 0) {
            sp += n;
            ip = after;
            KL_VM_NEXT();
        }
        item = kl_iter_next_raw(iter);
    } else {
        item = kl_iter_next_raw(iter);
    }
    if (item == KL_NULL) {
        sp -= 4;
        ip += d;
    } else {
        *++sp = item;
    }
    KL_VM_NEXT();
}
op_LOAD_CONST_FALSE:
    *++sp = KL_FALSE;
    KL_VM_NEXT();
op_LOAD_CONST_NONE:
    *++sp = KL_NONE;
    KL_VM_NEXT();
op_LOAD_CONST_TRUE:
    *++sp = KL_TRUE;
    KL_VM_NEXT();
op_LOAD_NULL:
    *++sp = KL_NULL;
    KL_VM_NEXT();
op_LOAD_BUILD_CLASS:
    *++sp = kl_lookup_build_class();
    KL_VM_NEXT();
op_LOAD_SUBSCR: {
    kl_value_t index = *sp--;
    kl_value_t obj = *sp;
    // A list or tuple (not a subclass) at a small int in range: the item
    // directly; anything else, and every error, through the slots.
    if (kl_is_small(index) && kl_is_obj(obj)) {
        const kl_type_t *t = kl_ptr<kl_objhead_t>(obj)->type;
        kl_int_t i = kl_small_get(index);
        if (t == &kl_type_list) {
            kl_list_rec_t *rec = kl_ptr<kl_list_rec_t>(obj);
            size_t len = rec->len;
            if (i < 0) i += (kl_int_t)len;
            if ((kl_uint_t)i < len) {
                *sp = rec->items[i];
                KL_VM_NEXT();
            }
        } else if (t == &kl_type_tuple) {
            kl_tuple_rec_t *rec = kl_ptr<kl_tuple_rec_t>(obj);
            size_t len = rec->len;
            if (i < 0) i += (kl_int_t)len;
            if ((kl_uint_t)i < len) {
                *sp = rec->items[i];
                KL_VM_NEXT();
            }
        }
    }
    *sp = kl_value_subscript(obj, index, KL_MARK);
    KL_VM_NEXT();
}
op_STORE_SUBSCR: {
    // A list (not a subclass) at a small int in range takes the item here.
    // A null value is a deletion (del x[i]) and goes to the slots, as does
    // everything else.
    kl_value_t obj = sp[-1], index = sp[0], value = sp[-2];
    if (kl_is_small(index) && value != KL_NULL && value != KL_MARK && kl_is_obj(obj) &&
        kl_ptr<kl_objhead_t>(obj)->type == &kl_type_list) {
        kl_list_rec_t *rec = kl_ptr<kl_list_rec_t>(obj);
        kl_int_t i = kl_small_get(index);
        size_t len = rec->len;
        if (i < 0) i += (kl_int_t)len;
        if ((kl_uint_t)i < len) {
            rec->items[i] = value;
            sp -= 3;
            KL_VM_NEXT();
        }
    }
    kl_value_subscript(obj, index, value);
    sp -= 3;
    KL_VM_NEXT();
}
op_DUP_TOP:
    sp[1] = sp[0];
    sp++;
    KL_VM_NEXT();
op_DUP_TOP_TWO: {
    kl_value_t a, b;
    kl_vm_read_pair(sp - 1, &a, &b);
    sp[1] = a;
    sp[2] = b;
    sp += 2;
    KL_VM_NEXT();
}
op_POP_TOP:
    sp--;
    KL_VM_NEXT();
op_ROT_TWO: {
    kl_value_t a, b;
    kl_vm_read_pair(sp - 1, &a, &b);
    sp[0] = a;
    sp[-1] = b;
    KL_VM_NEXT();
}
op_ROT_THREE: {
    kl_value_t t = sp[0];
    sp[0] = sp[-1];
    sp[-1] = sp[-2];
    sp[-2] = t;
    KL_VM_NEXT();
}
op_WITH_CLEANUP: {
    kl_value_t x = sp[0];
    // The call gets its own array: the value stack has no room reserved
    // for three arguments above the block's words.
    kl_value_t call[5];
    call[2] = KL_NONE;
    call[3] = KL_NONE;
    call[4] = KL_NONE;
    if (x == KL_NONE) {
        call[0] = sp[-2];
        call[1] = sp[-1];
        kl_invoke_method(3, 0, call);
        sp -= 2;
        *sp = KL_NONE;
    } else if (kl_is_small(x)) {
        call[0] = sp[-3];
        call[1] = sp[-2];
        kl_invoke_method(3, 0, call);
        sp[-3] = sp[-1];
        sp[-2] = x;
        sp -= 2;
    } else {
        call[0] = sp[-2];
        call[1] = sp[-1];
        call[2] = kl_obj(kl_type_of(x));
        call[3] = x;
        kl_value_t r = kl_invoke_method(3, 0, call);
        sp -= 2;
        *sp = kl_value_truth(r) ? KL_NONE : x;
    }
    KL_VM_NEXT();
}
op_END_FINALLY: {
    kl_vm_set_cur_exc(KL_NULL);
    frame->exc_height--;
    kl_value_t v = *sp;
    if (v == KL_NONE) {
        sp--;
        KL_VM_NEXT();
    }
    if (kl_is_small(v)) {
        kl_int_t n = kl_small_get(v);
        if (n < 0) {
            sp--;
            goto unwind_return;
        }
        // The count stays on the stack: the jump unwinding goes on.
        unwind_count = n;
        goto unwind_jump;
    }
    sp--;
    KL_VM_RAISE_EXC(v);
}
op_GET_ITER:
    *sp = kl_iter_open(*sp, nullptr);
    KL_VM_NEXT();
op_GET_ITER_STACK: {
    kl_value_t obj = *sp;
    kl_value_t *slot = sp;
    kl_value_t iter = kl_iter_open(obj, slot);
    if (iter != kl_obj(slot)) {
        slot[0] = KL_NULL;
        slot[1] = iter;
    }
    sp += 3;
    KL_VM_NEXT();
}
op_STORE_MAP: {
    kl_value_t key = *sp--;
    kl_value_t v = *sp--;
    kl_dict_put(*sp, key, v);
    KL_VM_NEXT();
}
op_RETURN_VALUE:
    goto unwind_return;
op_RAISE_LAST: {
    for (kl_int_t i = (kl_int_t)frame->exc_height - 1; i >= 0; i--) {
        if (exc_base[i].prev_exc != KL_NULL) KL_VM_RAISE_EXC(exc_base[i].prev_exc);
    }
    KL_VM_RAISE_EXC(kl_exc_make_text(&kl_type_RuntimeError, KL_MSG("no active exception to reraise")));
}
op_RAISE_OBJ:
    KL_VM_RAISE_EXC(kl_make_throwable(*sp--));
op_RAISE_FROM: {
    kl_value_t cause = *sp--;
    if (cause != KL_NONE) kl_warn(nullptr, "exception chaining not supported");
    KL_VM_RAISE_EXC(kl_make_throwable(*sp--));
}
op_YIELD_VALUE:
    frame->ip = ip;
    frame->sp = sp;
    return KL_VM_YIELD;
op_YIELD_FROM: {
    kl_value_t out;
    int r;
    frame->sp = sp;
    r = kl_resume_object(sp[-1], sp[0], KL_NULL, &out);
    goto yield_from_result;
yield_from_thrown:
    // ip is past the instruction, sp on the value sent last.
    frame->sp = sp;
    r = kl_resume_object(sp[-1], KL_NULL, thrown, &out);
yield_from_result:
    if (r == 1) {
        // Resumed at the same instruction with the next value to send.
        frame->ip = ip - 1;
        *sp = out;
        frame->sp = sp;
        return KL_VM_YIELD;
    }
    if (r == 0) {
        sp--;
        *sp = out;
        if (kl_vm_is_generator_exit(thrown)) {
            KL_VM_RAISE_EXC(kl_make_throwable(thrown));
        }
        thrown = KL_NULL;
        KL_VM_NEXT();
    }
    thrown = KL_NULL;
    KL_VM_RAISE_EXC(out);
}
op_IMPORT_STAR:
    kl_import_star(*sp--);
    KL_VM_NEXT();

op_LOAD_CONST_SMALL_INT_MULTI:
    *++sp = kl_small((kl_int_t)ip[-1] - KL_BC_SMALL_INT_BIAS);
    KL_VM_NEXT();
op_LOAD_FAST_MULTI: {
    kl_value_t v = fast[(kl_int_t)KL_BC_LOAD_FAST_MULTI - (kl_int_t)ip[-1]];
    if (__builtin_expect(v == KL_NULL, 0)) kl_vm_unbound_local();
    *++sp = v;
    KL_VM_NEXT();
}
op_STORE_FAST_MULTI:
    fast[(kl_int_t)KL_BC_STORE_FAST_MULTI - (kl_int_t)ip[-1]] = *sp--;
    KL_VM_NEXT();
op_UNARY_OP_MULTI: {
    int code = ip[-1] - KL_BC_UNARY_OP_MULTI;
    if (code == KL_UNARY_NEG && kl_is_exact_float(*sp)) {
        // A float the previous instruction made is negated in place (see
        // the binary operations).
        kl_value_t x = *sp;
        double r = -kl_ptr<kl_boxed_float_t>(x)->value;
        if (ip - 1 == fresh_float_next && x == fresh_float) {
            kl_ptr<kl_boxed_float_t>(x)->value = r;
        } else {
            *sp = kl_float_box_inline(r);
        }
        fresh_float = *sp;
        fresh_float_next = ip;
        KL_VM_NEXT();
    }
    // A small int negated stays one, except the most negative, whose
    // negation needs a big int.
    if (code == KL_UNARY_NEG && kl_is_small(*sp) && *sp != kl_small(KL_SMALL_MIN)) {
        *sp = kl_small(-kl_small_get(*sp));
        KL_VM_NEXT();
    }
    *sp = kl_apply_unary(code, *sp);
    KL_VM_NEXT();
}
op_BINARY_OP_MULTI:
    KL_VM_BINARY(ip[-1] - KL_BC_BINARY_OP_MULTI);
#define KL__VM_BINARY_HANDLER(name) \
    op_BINARY_##name:               \
    KL_VM_BINARY(KL_BIN_##name);
    KL_VM_QUICK_BINARY_OPS(KL__VM_BINARY_HANDLER)
#undef KL__VM_BINARY_HANDLER
op_invalid:
    KL_VM_RAISE_EXC(kl_exc_make_text(&kl_type_NotImplementedError, "opcode"));

    // Return: finally and with blocks between here and the end of the
    // function run first; their END_FINALLY comes back here.
unwind_return:
    while (frame->exc_height > 0) {
        kl_exc_entry_t *e = KL_VM_EXC_TOP();
        if (!(e->saved_sp & KL_EXC_ENTRY_FINALLY)) {
            frame->exc_height--;
            kl_vm_set_cur_exc(KL_NULL);
            continue;
        }
        if (e->handler > frame->ip) {
            kl_value_t *base = reinterpret_cast<kl_value_t *>(e->saved_sp & ~(kl_uint_t)3);
            base[1] = *sp;
            base[2] = kl_small(-1);
            sp = base + 2;
            ip = e->handler;
            KL_VM_NEXT();
        }
        sp = kl_vm_cancel_finally(sp);
        frame->exc_height--;
        kl_vm_set_cur_exc(KL_NULL);
    }
    frame->sp = sp;
    return KL_VM_RETURN;

    // Jump out of blocks: the stack holds the destination and the count;
    // unwind_count is the count.
unwind_jump:
    while ((unwind_count & 0x7F) != 0) {
        unwind_count--;
        kl_exc_entry_t *e = KL_VM_EXC_TOP();
        if ((e->saved_sp & KL_EXC_ENTRY_FINALLY) && e->handler > frame->ip) {
            // The block runs with the destination and the remaining count
            // as its cause words.
            kl_value_t *base = reinterpret_cast<kl_value_t *>(e->saved_sp & ~(kl_uint_t)3);
            base[1] = sp[-1];
            base[2] = kl_small(unwind_count);
            sp = base + 2;
            ip = e->handler;
            KL_VM_NEXT();
        }
        if (e->saved_sp & KL_EXC_ENTRY_FINALLY) {
            // The destination is the new top; the count goes back above it.
            sp = kl_vm_cancel_finally(sp - 1);
            *++sp = kl_small(unwind_count);
        }
        frame->exc_height--;
        kl_vm_set_cur_exc(KL_NULL);
    }
    ip = reinterpret_cast<const uint8_t *>(kl_small_get(sp[-1]));
    sp -= 2;
    if (unwind_count & 0x80) sp -= 4;
    KL_VM_PENDING();
    KL_VM_NEXT();

raise:
    *exc_out = exc;
    frame->sp = sp;
    return KL_VM_RAISE;

#undef KL_VM_NEXT
#undef KL_VM_Q
#undef KL_VM_PENDING
#undef KL_VM_EXC_TOP
#undef KL_VM_RAISE_EXC
#undef KL_VM_BINARY
}

// ---------------------------------------------------------------------------
// Running a frame

// Adds the traceback entry of the frame's current instruction.
static void kl_vm_trace_add(kl_frame_t *frame, kl_value_t exc) {
    kl_bcfunc_t *fun = kl_vm_fun(frame);
    kl_bc_prelude_t pre;
    kl_bc_read_prelude(fun->code, &pre);
    kl_uint_t line = kl_bc_line_of(pre.line_info, pre.cells, (kl_uint_t)(frame->ip - pre.insns));
    kl_exc_trace_add(exc, fun->unit->qstr_table[0], line, kl_vm_code_name(fun, &pre));
}

// Zeroes the stack area where kl_vm_exec's spill slots are laid out next. A
// spill slot is written only by the instructions that need it; until then it
// holds whatever an earlier, deeper call left there, and the collector, which
// scans the stack word by word, would take such a stale pointer for a live one
// and keep a dead object alive for as long as the new function runs. This
// function's own frame, called from the same place, lies where kl_vm_exec's
// frame will: clearing its local area clears theirs, without writing below the
// stack pointer. The address sanitizer's frame is larger, with its guard zones.
#ifdef __SANITIZE_ADDRESS__
constexpr int KL_VM_EXEC_FRAME_BYTES = 0x920;
#else
constexpr int KL_VM_EXEC_FRAME_BYTES = 0x100;
#endif

// Not instrumented: the sanitizer would move the area off the real stack.
// Thirty-two bytes a store where the processor has them (a string store's
// start-up costs more than the whole area); the copy for other processors
// stores the same area sixteen bytes at a time.
__attribute__((noinline, no_sanitize("address"), target_clones("avx", "default"))) static void
kl_vm_clear_exec_frame() {
    typedef long long kl_vm_v4_t __attribute__((vector_size(32), aligned(16)));
    static_assert(KL_VM_EXEC_FRAME_BYTES % 32 == 0, "the area is whole stores");
    kl_vm_v4_t room[KL_VM_EXEC_FRAME_BYTES / 32];
#pragma GCC unroll 128
    for (size_t i = 0; i < KL_VM_EXEC_FRAME_BYTES / 32; i++) room[i] = kl_vm_v4_t{0, 0, 0, 0};
    // The cleared bytes count as used, so the stores stay.
    __asm__ volatile("" : : "r"(room) : "memory");
}

// Hands an exception raised in frame to its innermost handler: true when the
// frame goes on there (or past the end of a loop or a delegation that the
// exception ended), false when it has none and the exception leaves the
// frame in state[0]. Out of line, so that its words are not part of
// kl_vm_run's frame: that frame stays on the C stack for as long as the
// function runs, and a word of it written only here would hold whatever an
// earlier, deeper call left in it, which the collector would keep alive.
static bool __attribute__((noinline)) kl_vm_dispatch_exc(kl_frame_t *frame, kl_value_t exc) {
    kl_vm_set_cur_exc(exc);
    const uint8_t *ip = frame->ip;
    uint8_t op = *ip;
    if ((op == KL_BC_FOR_ITER || op == KL_BC_YIELD_FROM) &&
        kl_type_is_subclass(kl_type_of(exc), &kl_type_StopIteration)) {
        if (op == KL_BC_FOR_ITER) {
            // The loop ends: the iterator slot goes, the label is taken.
            ip++;
            kl_int_t d = kl_bc_get_ulabel(&ip);
            frame->sp -= 4;
            frame->ip = ip + d;
        } else {
            // The delegate's return value replaces it.
            frame->sp--;
            *frame->sp = kl_exc_value(exc);
            frame->ip = ip + 1;
        }
        return true;
    }
    if (exc != kl_obj(&kl_const_generator_exit) && op != KL_BC_END_FINALLY && op != KL_BC_RAISE_LAST)
        kl_vm_trace_add(frame, exc);

    kl_exc_entry_t *base = kl_frame_exc_base(frame);
    bool popped = false;
    while (frame->exc_height > 0 && base[frame->exc_height - 1].handler <= ip) {
        frame->exc_height--;
        popped = true;
    }
    if (popped) kl_vm_set_cur_exc(KL_NULL);
    if (frame->exc_height == 0) {
        frame->state[0] = exc;
        return false;
    }
    kl_exc_entry_t *e = &base[frame->exc_height - 1];
    e->prev_exc = exc;
    kl_value_t *sp = reinterpret_cast<kl_value_t *>(e->saved_sp & ~(kl_uint_t)3) + 1;
    *sp = exc;
    frame->sp = sp;
    frame->ip = e->handler;
    return true;
}

int kl_vm_run(kl_frame_t *frame, kl_value_t throw_in) {
    // Read and written on both sides of the guard's second return: in memory.
    volatile kl_value_t thrown = throw_in;
    volatile kl_value_t pending = KL_NULL;
    for (;;) {
        kl_guard_t guard;
        // Written only by a throw: cleared, like every other word here, so
        // that it holds nothing of an earlier call.
        guard.value = KL_NULL;
        if (kl_guard_push(&guard) == 0) {
            kl_value_t exc = pending;
            if (exc == KL_NULL) {
                // Deep recursion ends here, as an exception of this frame.
                kl_cstack_check();
                kl_value_t t = thrown;
                thrown = KL_NULL;
                if (t != KL_NULL && *frame->ip != KL_BC_YIELD_FROM) {
                    exc = kl_make_throwable(t);
                } else {
                    kl_vm_clear_exec_frame();
                    int r = kl_vm_exec(frame, t, &exc);
                    if (r != KL_VM_RAISE) {
                        kl_guard_pop();
                        return r;
                    }
                }
            }
            kl_guard_pop();
            pending = exc;
        } else {
            pending = guard.value;
        }

        // Exception dispatch; no guard of this run is pushed here.
        kl_value_t exc = pending;
        pending = KL_NULL;
        if (!kl_vm_dispatch_exc(frame, exc)) return KL_VM_EXCEPTION;
    }
}

// ---------------------------------------------------------------------------
// Calling a bytecode function

// Heap frames of calls that ended, cleared, kept in root words for the next
// calls that need one: a call of a function whose frame does not fit the C
// stack would otherwise search the heap for a run of blocks and free it again
// every time. Only while one thread uses the heap (the words are taken and
// given without a lock); a kept block is all zero, as a fresh one is.
constexpr size_t KL_FRAME_CACHE = sizeof(kl_state.roots.frame_cache) / sizeof(kl_value_t);
constexpr size_t KL_FRAME_CACHE_MAX = 2048;
static constinit size_t kl_frame_cache_bytes[KL_FRAME_CACHE];

// A heap frame of at least bytes, and the size of its block in *have.
static kl_frame_t *kl_frame_take(size_t bytes, size_t *have) {
    if (!kl_heap_is_shared()) {
        for (size_t i = 0; i < KL_FRAME_CACHE; i++) {
            size_t kept = kl_frame_cache_bytes[i];
            if (kl_state.roots.frame_cache[i] == KL_NULL || kept < bytes || kept > 2 * bytes + 64) continue;
            kl_frame_t *f = reinterpret_cast<kl_frame_t *>(kl_state.roots.frame_cache[i]);
            kl_state.roots.frame_cache[i] = KL_NULL;
            *have = kept;
            return f;
        }
    }
    *have = (bytes + KL_HEAP_BLOCK - 1) / KL_HEAP_BLOCK * KL_HEAP_BLOCK;
    return static_cast<kl_frame_t *>(kl_mem_try_alloc(bytes));
}

// Ends the use of a frame from kl_frame_take: a block of have bytes of which
// the call wrote only the first used (the rest is zero still).
static void kl_frame_give(kl_frame_t *frame, size_t have, size_t used) {
    if (!kl_heap_is_shared()) {
        for (size_t i = 0; i < KL_FRAME_CACHE && have <= KL_FRAME_CACHE_MAX; i++) {
            if (kl_state.roots.frame_cache[i] != KL_NULL) continue;
            // Cleared, so that the kept block holds on to nothing the call
            // left in it.
            memset(static_cast<void *>(frame), 0, used);
            kl_frame_cache_bytes[i] = have;
            kl_state.roots.frame_cache[i] = reinterpret_cast<kl_value_t>(frame);
            return;
        }
    }
    kl_mem_release(frame);
}

// Runs a set-up frame with the function's module globals current; a heap
// frame (have bytes, used of them by the frame) is given back at the end.
static kl_value_t kl_vm_call_frame(kl_frame_t *frame, kl_frame_t *heap_frame, size_t have = 0,
                                   size_t used = 0) {
    kl_thread_ctx_t *ctx = kl_ctx();
    frame->saved_globals = ctx->globals;
    ctx->globals = kl_vm_fun(frame)->unit->globals;
    int r = kl_vm_run(frame, KL_NULL);
    ctx->globals = frame->saved_globals;
    kl_value_t v = r == KL_VM_RETURN ? *frame->sp : frame->state[0];
    if (heap_frame != nullptr) kl_frame_give(heap_frame, have, used);
    if (r != KL_VM_RETURN) kl_unwind(v);
    return v;
}

// kl_frame_setup for a function whose signature is decoded already (size is
// where the prelude's size field follows it). The first `clear` words from
// the state on are cleared, at least the state: a frame on the C stack also
// has its exception stack and the rest of its block cleared, which would
// otherwise hold what an earlier, deeper call left there, and the collector,
// which scans the C stack word by word, would keep a dead object such a
// stale pointer points to alive for as long as the call runs.
static inline void kl_frame_setup_decoded(kl_frame_t *frame, kl_value_t fn, const kl_bc_sig_t *sig,
                                          const uint8_t *size, size_t n_pos, size_t n_kw, const kl_value_t *args,
                                          size_t clear) {
    frame->fun = fn;
    frame->n_state = (uint16_t)sig->n_state;
    frame->ip = kl_ptr<kl_bcfunc_t>(fn)->code;
    frame->sp = &frame->state[0] - 1;
    // The simple binding, decided from the decoded signature: it also takes
    // functions whose signature needs more than one byte (exception entries,
    // a larger frame, more parameters).
    if (n_kw == 0 && n_pos == sig->n_pos_args && (size[0] & 0x81) == 0 &&
        (sig->scope_flags | sig->n_kwonly_args | sig->n_def_pos_args) == 0) {
        kl_frame_bind_positional(frame, n_pos, args, size + 1 + ((size[0] >> 1) & 0x3F), clear);
        return;
    }
    if (clear > sig->n_state) memset(&frame->state[sig->n_state], 0, (clear - sig->n_state) * sizeof(kl_value_t));
    kl_frame_bind_general(frame, sig, size, n_pos, n_kw, args);
}

// The simple binding's test (kl_frame_setup_decoded) for the cells and one
// positional argument, and the C stack's block large enough for the frame.
void kl_call1_prepare(kl_call1_t *call, kl_value_t fun) {
    call->fun = fun;
    call->code = fun;
    call->insns = nullptr;
    call->n_state = 0;
    call->n_cells = 0;
    if (!kl_is_obj(fun)) return;
    size_t n_cells = 0;
    if (kl_ptr<kl_objhead_t>(fun)->type == &kl_type_closure) {
        const kl_closure_t *c = kl_ptr<const kl_closure_t>(fun);
        n_cells = c->n_closed;
        call->code = c->fun;
        if (!kl_is_obj(call->code)) return;
    }
    if (kl_ptr<kl_objhead_t>(call->code)->type != &kl_type_bcfunc) return;
    const uint8_t *p = kl_ptr<kl_bcfunc_t>(call->code)->code;
    kl_bc_sig_t sig;
    kl_bc_get_signature(&p, &sig);
    if (sig.n_pos_args == n_cells + 1 && (p[0] & 0x81) == 0 &&
        (sig.scope_flags | sig.n_kwonly_args | sig.n_def_pos_args) == 0 &&
        sig.n_state + 3 * sig.n_exc_stack <= KL_FRAME_STACK_WORDS) {
        call->insns = p + 1 + ((p[0] >> 1) & 0x3F);
        call->n_state = (uint16_t)sig.n_state;
        call->n_cells = (uint16_t)n_cells;
    }
}

// A closure's call: its cells, then the argument (they fit a block of the
// state's size, since they are the function's parameters).
static kl_value_t __attribute__((noinline)) kl_call1_closure(const kl_call1_t *call, kl_value_t arg) {
    kl_value_t args[KL_FRAME_STACK_WORDS];
    size_t n = call->n_cells;
    const kl_value_t *cells = kl_ptr<const kl_closure_t>(call->fun)->cells;
    for (size_t i = 0; i < n; i++) args[i] = cells[i];
    args[n] = arg;
    kl_value_t room[(sizeof(kl_frame_t) / sizeof(kl_value_t)) + KL_FRAME_STACK_WORDS];
    kl_frame_t *frame = reinterpret_cast<kl_frame_t *>(room);
    frame->fun = call->code;
    frame->n_state = call->n_state;
    frame->sp = &frame->state[0] - 1;
    kl_frame_bind_positional(frame, n + 1, args, call->insns, KL_FRAME_STACK_WORDS);
    return kl_vm_call_frame(frame, nullptr);
}

kl_value_t kl_call1(const kl_call1_t *call, kl_value_t arg) {
    if (call->insns == nullptr) return kl_invoke1(call->fun, arg);
    // kl_invoke's C-stack check, then kl_bcfunc_call_simple's steps, in
    // place: a sort calls its key function this way for every comparison,
    // and the extra call through kl_bcfunc_call_simple cost it 5%.
    kl_cstack_check();
    if (call->n_cells != 0) return kl_call1_closure(call, arg);
    kl_value_t room[(sizeof(kl_frame_t) / sizeof(kl_value_t)) + KL_FRAME_STACK_WORDS];
    kl_frame_t *frame = reinterpret_cast<kl_frame_t *>(room);
    frame->fun = call->code;
    frame->n_state = call->n_state;
    frame->sp = &frame->state[0] - 1;
    kl_frame_bind_positional(frame, 1, &arg, call->insns, KL_FRAME_STACK_WORDS);
    return kl_vm_call_frame(frame, nullptr);
}

static kl_value_t __attribute__((noinline)) kl_bcfunc_call_decoded(kl_value_t fn, size_t n_pos, size_t n_kw,
                                                                   const kl_value_t *args);

// The common call: a one-byte signature and size (no cells, defaults,
// keyword-only parameters or flags), every parameter given by position and
// a frame that fits the C stack's block, set up from the two bytes directly
// without decoding the signature into a record.
static kl_value_t __attribute__((noinline)) kl_bcfunc_call_simple(kl_value_t fn, size_t n_pos, const kl_value_t *args,
                                                                  const uint8_t *insns, unsigned n_state) {
    kl_value_t room[(sizeof(kl_frame_t) / sizeof(kl_value_t)) + KL_FRAME_STACK_WORDS];
    kl_frame_t *frame = reinterpret_cast<kl_frame_t *>(room);
    frame->fun = fn;
    frame->n_state = (uint16_t)n_state;
    frame->sp = &frame->state[0] - 1;
    kl_frame_bind_positional(frame, n_pos, args, insns, KL_FRAME_STACK_WORDS);
    return kl_vm_call_frame(frame, nullptr);
}

// Picks the way of the call from the first two bytes of the code, in a
// frame of no words of its own, so that the other calls lose no time here.
kl_value_t kl_bcfunc_call(kl_value_t fn, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    const uint8_t *code = kl_ptr<kl_bcfunc_t>(fn)->code;
    const unsigned z = code[0], size = code[1];
    const unsigned n_state = ((z >> 3) & 0xF) + 1;
    if (n_kw == 0 && ((z | size) & 0x80) == 0 && (size & 1) == 0 && n_pos == (z & 3) &&
        n_state + 3 * ((z >> 2) & 1) <= KL_FRAME_STACK_WORDS)
        return kl_bcfunc_call_simple(fn, n_pos, args, code + 2 + ((size >> 1) & 0x3F), n_state);
    return kl_bcfunc_call_decoded(fn, n_pos, n_kw, args);
}

// Every other call: the signature decoded, the frame on the C stack or the
// heap.
static kl_value_t kl_bcfunc_call_decoded(kl_value_t fn, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_bcfunc_t *fun = kl_ptr<kl_bcfunc_t>(fn);
    const uint8_t *p = fun->code;
    kl_bc_sig_t sig;
    kl_bc_get_signature(&p, &sig);
    size_t n_state = sig.n_state;
    size_t words = n_state + 3 * sig.n_exc_stack;

    kl_frame_t *frame;
    kl_frame_t *heap_frame = nullptr;
    if (words <= KL_FRAME_STACK_WORDS) {
        // The common case: a fixed block of this C frame.
        kl_value_t room[(sizeof(kl_frame_t) / sizeof(kl_value_t)) + KL_FRAME_STACK_WORDS];
        frame = reinterpret_cast<kl_frame_t *>(room);
        kl_frame_setup_decoded(frame, fn, &sig, p, n_pos, n_kw, args, KL_FRAME_STACK_WORDS);
        return kl_vm_call_frame(frame, nullptr);
    }
    const size_t bytes = sizeof(kl_frame_t) + words * sizeof(kl_value_t);
    size_t have;
    heap_frame = kl_frame_take(bytes, &have);
    size_t clear = n_state;  // a block from the heap is clear
    if (heap_frame != nullptr) {
        frame = heap_frame;
    } else {
        // No room on the heap: the C stack serves as well.
        kl_cstack_check();
        frame = static_cast<kl_frame_t *>(alloca(bytes));
        clear = words;
    }
    kl_frame_setup_decoded(frame, fn, &sig, p, n_pos, n_kw, args, clear);
    return kl_vm_call_frame(frame, heap_frame, have, bytes);
}
