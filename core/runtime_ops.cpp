// The generic operations of the runtime core: names, unary and binary
// operators, calls (also with * and ** arguments), attribute and method
// lookup, iteration, unpacking, the import statement's steps and the
// guarded call.
#include <cmath>
#include <cstring>
#include "compiler/compile.h"
#include "compiler/lexer.h"
#include "compiler/parser.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/gen.h"
#include "core/map.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/state.h"

// ---------------------------------------------------------------------------
// Pieces of other parts of the core, referenced weakly: each is null until
// its part is linked in, and every use below has a marked fallback.

extern const kl_type_t kl_type_object __attribute__((weak));
extern const kl_type_t kl_type_staticmethod __attribute__((weak));
extern const kl_type_t kl_type_classmethod __attribute__((weak));
// The constant dictionary of the builtins module.
extern const kl_dict_rec_t kl_builtins_dict __attribute__((weak));
kl_value_t kl_instance_iterate(kl_value_t obj, void *buf) __attribute__((weak));
kl_value_t kl_getitem_iter_make(kl_value_t *pair, void *buf) __attribute__((weak));
kl_value_t kl_stream_line_next(kl_value_t stream) __attribute__((weak));
kl_value_t kl_builtins_import(size_t n_args, const kl_value_t *args) __attribute__((weak));
kl_value_t kl_int_big_from_signed(kl_int_t value) __attribute__((weak));

[[noreturn]] static void kl_rt_missing(const char *what) {
    kl_throw_fmt(&kl_type_NotImplementedError, "not yet built: %s", what);
}

// A view of the static-method and class-method records: type, wrapped object.
struct kl_wrapped_method_t {
    kl_objhead_t base;
    kl_value_t fun;
};

static inline bool kl_is_type_obj(kl_value_t v) {
    return kl_is_obj(v) && kl_ptr<kl_objhead_t>(v)->type == &kl_type_type;
}
static inline bool kl_is_exact(kl_value_t v, const kl_type_t *t) {
    return kl_is_obj(v) && kl_ptr<kl_objhead_t>(v)->type == t;
}
static inline kl_hashmap_t *kl_dict_map(kl_value_t dict) { return &kl_ptr<kl_dict_rec_t>(dict)->map; }

// ---------------------------------------------------------------------------
// Operator names

constinit const uint16_t kl_unary_op_names[KL_UNARY_SIZEOF + 1] = {
    KLQ___pos__, KLQ___neg__, KLQ___invert__, KLQ_NULL, KLQ___bool__, KLQ___len__,
    KLQ___hash__, KLQ___abs__, KLQ___int__, KLQ___float__, KLQ___complex__, KLQ_NULL,
};

constinit const uint16_t kl_binary_op_names[KL_BIN_REVERSE_POW + 1] = {
    KLQ___lt__, KLQ___gt__, KLQ___eq__, KLQ___le__, KLQ___ge__, KLQ___ne__, KLQ_NULL, KLQ_NULL, KLQ_NULL,
    KLQ_NULL, KLQ_NULL, KLQ_NULL, KLQ_NULL, KLQ_NULL, KLQ___iadd__, KLQ___isub__,
    KLQ_NULL, KLQ_NULL, KLQ_NULL, KLQ_NULL, KLQ_NULL, KLQ_NULL,
    KLQ___or__, KLQ___xor__, KLQ___and__, KLQ___lshift__, KLQ___rshift__, KLQ___add__, KLQ___sub__,
    KLQ___mul__, KLQ___matmul__, KLQ___floordiv__, KLQ___truediv__, KLQ___mod__, KLQ___pow__,
    KLQ___divmod__, KLQ___contains__,
    KLQ___ror__, KLQ___rxor__, KLQ___rand__, KLQ___rlshift__, KLQ___rrshift__, KLQ___radd__,
    KLQ___rsub__, KLQ___rmul__, KLQ___rmatmul__, KLQ___rfloordiv__, KLQ___rtruediv__, KLQ___rmod__,
    KLQ___rpow__,
};

constinit const uint16_t kl_accessor_names[3] = {KLQ___get__, KLQ___set__, KLQ___delete__};

// ---------------------------------------------------------------------------
// Names

static void kl_dict_store_name(kl_value_t dict, kl_qstr_t name, kl_value_t value) {
    kl_hashmap_find(kl_dict_map(dict), kl_qstr_value(name), KL_SEEK_ADD)->value = value;
}

static void kl_dict_remove_name(kl_value_t dict, kl_qstr_t name) {
    if (kl_hashmap_find(kl_dict_map(dict), kl_qstr_value(name), KL_SEEK_REMOVE) == nullptr)
        kl_throw_with_arg(&kl_type_KeyError, kl_qstr_value(name));
}

static kl_value_t kl_dict_find_name(kl_value_t dict, kl_qstr_t name) {
    kl_hashmap_slot_t *slot = kl_hashmap_find(kl_dict_map(dict), kl_qstr_value(name), KL_SEEK_FIND);
    return slot != nullptr ? slot->value : KL_NULL;
}

// The builtins module's own dictionary, or null before it exists.
static kl_value_t kl_builtins_find(kl_qstr_t name) {
    if (&kl_builtins_dict == nullptr) return KL_NULL;
    return kl_dict_find_name(kl_obj(&kl_builtins_dict), name);
}

void kl_assign_name(kl_qstr_t name, kl_value_t value) { kl_dict_store_name(kl_ctx()->locals, name, value); }
void kl_remove_name(kl_qstr_t name) { kl_dict_remove_name(kl_ctx()->locals, name); }
void kl_assign_global(kl_qstr_t name, kl_value_t value) { kl_dict_store_name(kl_ctx()->globals, name, value); }
void kl_remove_global(kl_qstr_t name) { kl_dict_remove_name(kl_ctx()->globals, name); }

kl_value_t kl_lookup_name(kl_qstr_t name) {
    kl_thread_ctx_t *ctx = kl_ctx();
    if (ctx->locals != ctx->globals) {
        kl_value_t v = kl_dict_find_name(ctx->locals, name);
        if (v != KL_NULL) return v;
    }
    return kl_lookup_global(name);
}

// Where global names were last found, by (globals, name), so that a name
// does not probe the globals (and, for a built-in, the override) on every
// use. A slot of the globals counts while it is still the name's slot of the
// globals' current table. A slot of the builtins override or the builtins
// counts only while no map has gained or lost a key (kl_map_changes: the
// name may have been added to the globals) and no collection has run
// (kl_lookup_epoch). Entries hold no roots. Only while one thread uses the
// heap: entries are several words, written without a lock. Two entries
// serve each (globals, name) position, the one found or made last first, so
// that two names a loop uses in turn that fall on one position do not put
// each other out at every use.
struct kl_global_entry_t {
    kl_value_t globals;
    kl_hashmap_slot_t *slot;
    kl_hashmap_slot_t *table;   // the globals' table, when the slot is in it
    size_t alloc;               // and that table's size then
    size_t changes, epoch;
    kl_qstr_t name;
};
constexpr size_t KL_GLOBAL_PAIRS = 128;
static constinit kl_global_entry_t kl_global_cache[KL_GLOBAL_PAIRS][2];

static kl_hashmap_slot_t *kl_name_slot(kl_value_t dict, kl_qstr_t name) {
    kl_hashmap_slot_t *slot = kl_hashmap_find(kl_dict_map(dict), kl_qstr_value(name), KL_SEEK_FIND);
    return slot != nullptr && slot->value != KL_NULL ? slot : nullptr;
}

// The value an entry for name in globals remembers, or null when the entry
// is no longer valid.
static inline kl_value_t kl_global_entry_value(const kl_global_entry_t *e, kl_qstr_t name, kl_value_t globals) {
    kl_hashmap_slot_t *slot = e->slot;
    // The entry may be older than the globals dict and its table: both may
    // stand where freed ones stood, the table with fewer slots, so the table
    // must also have the size it had, which puts the slot inside it.
    const kl_hashmap_t *map = kl_dict_map(globals);
    bool valid = e->table != nullptr
                     ? e->table == map->table && e->alloc == map->alloc && slot->key == kl_qstr_value(name)
                     : e->changes == kl_map_changes_now() && e->epoch == kl_lookup_epoch_now();
    return valid ? slot->value : KL_NULL;
}

// The search behind a miss of the pair's first entry, out of line: the hit
// path then saves no registers.
__attribute__((noinline)) static kl_value_t kl_lookup_global_search(kl_qstr_t name, kl_value_t globals,
                                                                    kl_global_entry_t *e) {
    kl_hashmap_t *map = kl_dict_map(globals);
    bool single = !kl_heap_is_shared();
    // The pair's second entry first.
    if (e[1].name == name && e[1].globals == globals && single)
        if (kl_value_t v = kl_global_entry_value(&e[1], name, globals); v != KL_NULL) return v;
    size_t changes = kl_map_changes_now(), epoch = kl_lookup_epoch_now();
    kl_hashmap_slot_t *table = map->table;
    kl_hashmap_slot_t *slot = kl_name_slot(globals, name);
    if (slot == nullptr) {
        table = nullptr;
        kl_value_t over = kl_state.roots.builtins_override;
        if (over != KL_NULL) slot = kl_name_slot(over, name);
        if (slot == nullptr && &kl_builtins_dict != nullptr) slot = kl_name_slot(kl_obj(&kl_builtins_dict), name);
        if (slot == nullptr)
            kl_throw_fmt(&kl_type_NameError, KL_MSG("name '%s' isn't defined"), kl_qstr_text(name));
    }
    // A key comparison in the search may run code; what it found is kept
    // only when no map changed and no collection ran meanwhile.
    if (single && kl_map_changes_now() == changes && kl_lookup_epoch_now() == epoch &&
        (table == nullptr || table == map->table)) {
        // The pair's first entry, unless it is this name's already, moves
        // to the second place.
        if (!(e[0].name == name && e[0].globals == globals)) e[1] = e[0];
        e[0] = {globals, slot, table, map->alloc, changes, epoch, name};
    }
    return slot->value;
}

kl_value_t kl_lookup_global(kl_qstr_t name) {
    kl_value_t globals = kl_ctx()->globals;
    kl_global_entry_t *e = kl_global_cache[(name ^ (globals >> 5)) % KL_GLOBAL_PAIRS];
    if (e->name == name && e->globals == globals && !kl_heap_is_shared())
        if (kl_value_t v = kl_global_entry_value(e, name, globals); v != KL_NULL) return v;
    return kl_lookup_global_search(name, globals, e);
}

kl_value_t kl_lookup_build_class() {
    kl_value_t over = kl_state.roots.builtins_override;
    if (over != KL_NULL) {
        kl_value_t v = kl_dict_find_name(over, KLQ___build_class__);
        if (v != KL_NULL) return v;
    }
    kl_value_t v = kl_builtins_find(KLQ___build_class__);
    if (v == KL_NULL) kl_rt_missing("__build_class__");
    return v;
}

// ---------------------------------------------------------------------------
// Unary operations

static inline bool kl_has_text_binary(const kl_type_t *t) {
    return kl_type_has(t, KL_SLOT_binary) && KL_TYPE_SLOT(t, binary) == kl_text_binary;
}

// An int object holding the value, even when it would fit a small int;
// the operation that needs it continues with the int type's own slot.
static kl_value_t kl_int_as_big(kl_int_t v) {
    if (&kl_int_big_from_signed == nullptr) {
        // Until the big integers are linked in, a result beyond the
        // small-int range cannot be represented.
        kl_throw_msg(&kl_type_OverflowError, KL_MSG("small int overflow"));
    }
    return kl_int_big_from_signed(v);
}

kl_value_t kl_apply_unary(int op, kl_value_t v) {
    if (op == KL_UNARY_NOT) return kl_bool(!kl_value_truth(v));
    if (kl_is_small(v)) {
        kl_int_t i = kl_small_get(v);
        switch (op) {
            case KL_UNARY_POS: case KL_UNARY_HASH: case KL_UNARY_INT: return v;
            case KL_UNARY_BOOL: return kl_bool(i != 0);
            case KL_UNARY_NEG: return kl_int_from_word(-i);   // -(-2**62) leaves the range
            case KL_UNARY_ABS: return i >= 0 ? v : kl_int_from_word(-i);
            case KL_UNARY_INVERT: return kl_small(~i);
            default: break;
        }
    }
    const kl_type_t *t = kl_type_of(v);
    if (op == KL_UNARY_HASH) {
        if (kl_is_qstr(v)) {
            kl_qstr_t q = kl_qstr_get(v);
            size_t h = kl_qstr_hash_of(q);
            if (h == 0) {
                size_t len;
                const char *text = kl_qstr_text_len(q, &len);
                h = kl_bytes_hash16(reinterpret_cast<const uint8_t *>(text), len);
            }
            return kl_small((kl_int_t)h);
        }
        if (kl_is_obj(v) && kl_has_text_binary(t)) {
            kl_heapstr_t *s = kl_ptr<kl_heapstr_t>(v);
            size_t h = s->hash;
            if (h == 0) {
                h = kl_bytes_hash16(s->data, s->len);
                // Kept for the next use; records outside the heap (constant
                // ones) are left as they are.
                if (kl_heap_holds(s)) __atomic_store_n(&s->hash, h, __ATOMIC_RELAXED);
            }
            return kl_small((kl_int_t)h);
        }
    }
    if (kl_type_has(t, KL_SLOT_unary)) {
        kl_value_t r = KL_TYPE_SLOT(t, unary)(op, v);
        if (r != KL_NULL) return r;
    } else if (op == KL_UNARY_HASH) {
        return kl_small((kl_int_t)v);
    }
    if (op == KL_UNARY_BOOL) return KL_TRUE;
    if (op == KL_UNARY_INT || op == KL_UNARY_FLOAT || op == KL_UNARY_COMPLEX) return KL_NULL;
    kl_qstr_t name = (unsigned)op <= KL_UNARY_SIZEOF ? (kl_qstr_t)kl_unary_op_names[op] : (kl_qstr_t)KLQ_NULL;
    kl_throw_fmt(&kl_type_TypeError, KL_MSG("unsupported type for %s: '%s'"), kl_qstr_text(name),
                 kl_qstr_text(t->name));
}

// ---------------------------------------------------------------------------
// Binary operations

[[noreturn]] static void kl_binary_unsupported(int op, kl_value_t lhs, kl_value_t rhs) {
    kl_qstr_t name = (unsigned)op <= KL_BIN_REVERSE_POW ? (kl_qstr_t)kl_binary_op_names[op] : (kl_qstr_t)KLQ_NULL;
    kl_throw_fmt(&kl_type_TypeError, KL_MSG("unsupported types for %s: '%s', '%s'"), kl_qstr_text(name),
                 kl_type_name(lhs), kl_type_name(rhs));
}

[[noreturn]] static void kl_zero_division() {
    kl_throw_msg(&kl_type_ZeroDivisionError, KL_MSG("divide by zero"));
}

[[noreturn]] static void kl_negative_shift() {
    kl_throw_value_error(KL_MSG("negative shift count"));
}

// A negative power of a small int: the float operation with the base as a
// double.
static kl_value_t kl_small_float_pow(int op, kl_int_t a, kl_value_t rhs) {
    kl_value_t r = KL_NULL;
    if (kl_type_has(&kl_type_float, KL_SLOT_binary))
        r = KL_TYPE_SLOT(&kl_type_float, binary)(op, kl_float_box((double)a), rhs);
    if (r != KL_NULL) return r;
    // The float type's power is not linked in yet: the same result here.
    if (a == 0) kl_zero_division();
    return kl_float_box(std::pow((double)a, (double)kl_small_get(rhs)));
}

// Both operands small ints. Sets *spill (and returns null) when the result
// needs the big integers: the caller continues with the left operand as an
// int object.
static kl_value_t kl_small_binary(int op, kl_int_t a, kl_int_t b, kl_value_t rhs, bool *spill) {
    if (op >= KL_BIN_INPLACE_OR && op <= KL_BIN_INPLACE_POW) op += KL_BIN_OR - KL_BIN_INPLACE_OR;
    switch (op) {
        case KL_BIN_LT: return kl_bool(a < b);
        case KL_BIN_GT: return kl_bool(a > b);
        case KL_BIN_LE: return kl_bool(a <= b);
        case KL_BIN_GE: return kl_bool(a >= b);
        case KL_BIN_OR: return kl_small(a | b);
        case KL_BIN_XOR: return kl_small(a ^ b);
        case KL_BIN_AND: return kl_small(a & b);
        case KL_BIN_LSHIFT: {
            if (b < 0) kl_negative_shift();
            if (b < 64) {
                kl_int_t r = (kl_int_t)((kl_uint_t)a << b);
                if ((r >> b) == a && kl_small_fits(r)) return kl_small(r);
            }
            *spill = true;
            return KL_NULL;
        }
        case KL_BIN_RSHIFT:
            if (b < 0) kl_negative_shift();
            return kl_small(a >> (b < 63 ? b : 63));
        // Two small ints add and subtract exactly in a machine word.
        case KL_BIN_ADD: return kl_int_from_word(a + b);
        case KL_BIN_SUB: return kl_int_from_word(a - b);
        case KL_BIN_MUL:
            if (kl_smallint_mul_spills(a, b)) {
                *spill = true;
                return KL_NULL;
            }
            return kl_small(a * b);
        // (-2**62) // -1 is 2**62, one past the small-int range.
        case KL_BIN_FLOORDIV:
            if (b == 0) kl_zero_division();
            return kl_int_from_word(kl_smallint_pyfloordiv(a, b));
        case KL_BIN_TRUEDIV:
            if (b == 0) kl_zero_division();
            return kl_float_box((double)a / (double)b);
        case KL_BIN_MOD:
            if (b == 0) kl_zero_division();
            return kl_small(kl_smallint_pymod(a, b));
        case KL_BIN_POW: {
            if (b < 0) return kl_small_float_pow(KL_BIN_POW, a, rhs);
            kl_int_t result = 1, base = a;
            while (b > 0) {
                if (b & 1) {
                    if (kl_smallint_mul_spills(result, base)) {
                        *spill = true;
                        return KL_NULL;
                    }
                    result *= base;
                }
                b >>= 1;
                if (b == 0) break;
                if (kl_smallint_mul_spills(base, base)) {
                    *spill = true;
                    return KL_NULL;
                }
                base *= base;
            }
            return kl_small(result);
        }
        case KL_BIN_DIVMOD: {
            if (b == 0) kl_zero_division();
            kl_value_t items[2] = {kl_int_from_word(kl_smallint_pyfloordiv(a, b)),
                                   kl_small(kl_smallint_pymod(a, b))};
            return kl_tuple_make(2, items);
        }
        default: return KL_NULL;
    }
}

// Exception match against a type or a tuple of types.
static kl_value_t kl_exc_match_op(kl_value_t exc, kl_value_t classes) {
    if (kl_exc_type_check(classes)) return kl_bool(kl_exc_matches(exc, classes));
    if (kl_is_exact(classes, &kl_type_tuple)) {
        const kl_tuple_rec_t *tup = kl_ptr<const kl_tuple_rec_t>(classes);
        for (size_t i = 0; i < tup->len; i++) {
            kl_value_t item = tup->items[i];
            if (!kl_exc_type_check(item)) kl_binary_unsupported(KL_BIN_EXC_MATCH, exc, item);
            if (kl_exc_matches(exc, item)) return KL_TRUE;
        }
        return KL_FALSE;
    }
    kl_binary_unsupported(KL_BIN_EXC_MATCH, exc, classes);
}

kl_value_t kl_apply_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    if (op == KL_BIN_IS) return kl_bool(lhs == rhs);
    if (op == KL_BIN_EQ || op == KL_BIN_NE) return kl_values_compare_eq(op, lhs, rhs);
    if (op == KL_BIN_EXC_MATCH) return kl_exc_match_op(lhs, rhs);

    if (kl_is_small(lhs) && kl_is_small(rhs)) {
        bool spill = false;
        kl_value_t r = kl_small_binary(op, kl_small_get(lhs), kl_small_get(rhs), rhs, &spill);
        if (r != KL_NULL) return r;
        if (!spill) kl_binary_unsupported(op, lhs, rhs);
        lhs = kl_int_as_big(kl_small_get(lhs));
    }
    // A small int with a float or complex right operand goes to the slots:
    // the int type's slot applies the float or complex operation.

    if (op == KL_BIN_IN) {
        op = KL_BIN_CONTAINS;
        kl_value_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    for (;;) {
        const kl_type_t *t = kl_type_of(lhs);
        if (kl_type_has(t, KL_SLOT_binary)) {
            kl_value_t r = KL_TYPE_SLOT(t, binary)(op, lhs, rhs);
            if (r != KL_NULL) return r;
        }
        if (op >= KL_BIN_INPLACE_OR && op <= KL_BIN_INPLACE_POW) {
            op += KL_BIN_OR - KL_BIN_INPLACE_OR;
        } else if (op >= KL_BIN_OR && op <= KL_BIN_POW) {
            op += KL_BIN_REVERSE_OR - KL_BIN_OR;
            kl_value_t s = lhs;
            lhs = rhs;
            rhs = s;
        } else {
            break;
        }
    }
    // An ordering the left operand declines is asked of the right operand
    // mirrored (a < b as b > a), so that a user class on the right of a
    // built-in value takes part as it does on the left.
    if (op <= KL_BIN_GE && op != KL_BIN_EQ) {
        static constexpr uint8_t mirror[] = {KL_BIN_GT, KL_BIN_LT, KL_BIN_EQ, KL_BIN_GE, KL_BIN_LE};
        const kl_type_t *t = kl_type_of(rhs);
        if (t != kl_type_of(lhs) && kl_type_has(t, KL_SLOT_binary)) {
            kl_value_t r = KL_TYPE_SLOT(t, binary)(mirror[op], rhs, lhs);
            if (r != KL_NULL) return r;
        }
    }
    // Name the operator as it was written.
    if (op >= KL_BIN_REVERSE_OR && op <= KL_BIN_REVERSE_POW) {
        op -= KL_BIN_REVERSE_OR - KL_BIN_OR;
        kl_value_t s = lhs;
        lhs = rhs;
        rhs = s;
    }
    if (op == KL_BIN_CONTAINS) {
        // A container that only iterates is walked.
        kl_value_t buf[4];
        kl_value_t iter = kl_iter_open(lhs, buf);
        for (kl_value_t item; (item = kl_iter_next(iter)) != KL_NULL;) {
            if (kl_values_equal(item, rhs)) return KL_TRUE;
        }
        return KL_FALSE;
    }
    kl_binary_unsupported(op, lhs, rhs);
}

// ---------------------------------------------------------------------------
// Calls

kl_value_t kl_invoke(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    const kl_type_t *t = kl_type_of(fun);
    if (!kl_type_has(t, KL_SLOT_call))
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("'%s' object isn't callable"), kl_qstr_text(t->name));
    // Calls nest on the C stack: stop before it runs out.
    kl_cstack_check();
    return KL_TYPE_SLOT(t, call)(fun, n_pos, n_kw, args);
}

kl_value_t kl_invoke0(kl_value_t fun) { return kl_invoke(fun, 0, 0, nullptr); }
kl_value_t kl_invoke1(kl_value_t fun, kl_value_t a) { return kl_invoke(fun, 1, 0, &a); }
kl_value_t kl_invoke2(kl_value_t fun, kl_value_t a, kl_value_t b) {
    kl_value_t args[2] = {a, b};
    return kl_invoke(fun, 2, 0, args);
}

kl_value_t kl_invoke_method(size_t n_pos, size_t n_kw, kl_value_t *pair) {
    if (pair[1] == KL_NULL) return kl_invoke(pair[0], n_pos, n_kw, pair + 2);
    return kl_invoke(pair[0], n_pos + 1, n_kw, pair + 1);
}

// The argument array of a spread call, on the heap; doubled when it fills.
struct kl_spread_buf_t {
    kl_value_t *items;
    size_t alloc;
    size_t len;
};

static void kl_spread_room(kl_spread_buf_t *b, size_t n) {
    if (b->len + n <= b->alloc) return;
    size_t alloc = b->alloc * 2;
    while (alloc < b->len + n) alloc *= 2;
    b->items = static_cast<kl_value_t *>(kl_mem_resize_owned(b->items, alloc * sizeof(kl_value_t)));
    b->alloc = alloc;
}

static inline void kl_spread_put(kl_spread_buf_t *b, kl_value_t v) {
    kl_spread_room(b, 1);
    b->items[b->len++] = v;
}

static kl_value_t kl_kw_name(kl_value_t name) {
    if (kl_is_qstr(name)) return name;
    if (!kl_is_exact(name, &kl_type_str)) kl_throw_type_error(KL_MSG("keywords must be strings"));
    size_t len;
    const uint8_t *data = kl_str_data(name, &len);
    return kl_qstr_value(kl_qstr_intern(reinterpret_cast<const char *>(data), len));
}

static bool kl_is_star(kl_value_t bits, size_t i) {
    return i < 62 && ((kl_uint_t)kl_small_get(bits) >> i & 1) != 0;
}

// A length hint for sizing: the reported length, or a few words.
static size_t kl_len_hint(kl_value_t v) {
    kl_value_t len = kl_value_len_opt(v);
    return len != KL_NULL && kl_is_small(len) && kl_small_get(len) >= 0 ? (size_t)kl_small_get(len) : 4;
}

kl_value_t kl_invoke_spread(bool have_self, size_t counts, const kl_value_t *args) {
    size_t n_pos = counts & 0xFF;
    size_t n_kw = (counts >> 8) & 0xFF;
    kl_value_t fun = args[0];
    const kl_value_t *p = args + 1;
    kl_value_t self = KL_NULL;
    if (have_self) self = *p++;
    const kl_value_t *kw = p + n_pos;
    kl_value_t star_bits = kw[2 * n_kw];

    size_t need = self != KL_NULL ? 1 : 0;
    for (size_t i = 0; i < n_pos; i++) need += kl_is_star(star_bits, i) ? kl_len_hint(p[i]) : 1;
    for (size_t i = 0; i < n_kw; i++) {
        if (kw[2 * i] != KL_NULL) need += 2;
        else if (kl_is_exact(kw[2 * i + 1], &kl_type_dict))
            need += 2 * kl_hashmap_used(kl_dict_map(kw[2 * i + 1]));
        else need += 2 * kl_len_hint(kw[2 * i + 1]);
    }
    kl_spread_buf_t b;
    b.alloc = need < 4 ? 4 : need;
    b.len = 0;
    b.items = static_cast<kl_value_t *>(kl_mem_alloc(b.alloc * sizeof(kl_value_t)));

    if (self != KL_NULL) kl_spread_put(&b, self);
    for (size_t i = 0; i < n_pos; i++) {
        kl_value_t arg = p[i];
        if (!kl_is_star(star_bits, i)) {
            kl_spread_put(&b, arg);
        } else if (kl_is_exact(arg, &kl_type_tuple) || kl_is_exact(arg, &kl_type_list)) {
            size_t n;
            kl_value_t *items;
            kl_value_items(arg, &n, &items);
            kl_spread_room(&b, n);
            kl_value_items(arg, &n, &items);
            memcpy(b.items + b.len, items, n * sizeof(kl_value_t));
            b.len += n;
        } else {
            kl_value_t buf[4];
            kl_value_t iter = kl_iter_open(arg, buf);
            for (kl_value_t item; (item = kl_iter_next(iter)) != KL_NULL;) kl_spread_put(&b, item);
        }
    }
    size_t final_pos = b.len;
    for (size_t i = 0; i < n_kw; i++) {
        kl_value_t name = kw[2 * i];
        kl_value_t value = kw[2 * i + 1];
        if (name != KL_NULL) {
            kl_value_t q = kl_kw_name(name);
            kl_spread_put(&b, q);
            kl_spread_put(&b, value);
        } else if (kl_is_exact(value, &kl_type_dict)) {
            kl_hashmap_t *map = kl_dict_map(value);
            for (size_t j = 0; j < map->alloc; j++) {
                kl_hashmap_slot_t *slot = &map->table[j];
                if (slot->key == KL_NULL || slot->key == KL_MARK) continue;
                kl_value_t q = kl_kw_name(slot->key);
                kl_spread_put(&b, q);
                kl_spread_put(&b, map->table[j].value);
            }
        } else {
            // Any other mapping: its keys, each fetched with __getitem__.
            kl_value_t keys_pair[2];
            kl_method_get(value, KLQ_keys, keys_pair);
            kl_value_t keys = kl_invoke_method(0, 0, keys_pair);
            kl_value_t buf[4];
            kl_value_t iter = kl_iter_open(keys, buf);
            for (kl_value_t key; (key = kl_iter_next(iter)) != KL_NULL;) {
                kl_value_t get[3];
                kl_method_get(value, KLQ___getitem__, get);
                get[2] = key;
                kl_value_t item = kl_invoke_method(1, 0, get);
                kl_value_t q = kl_kw_name(key);
                kl_spread_put(&b, q);
                kl_spread_put(&b, item);
            }
        }
    }
    kl_value_t r = kl_invoke(fun, final_pos, (b.len - final_pos) / 2, b.items);
    kl_mem_release(b.items);
    return r;
}

// The self-checking wrapper of a built-in method read through its class.
kl_value_t kl_selfcheck_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    const kl_selfcheck_t *w = kl_ptr<const kl_selfcheck_t>(fun);
    if (n_pos >= 1 && kl_type_of(args[0]) != w->cls)
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("argument has wrong type: '%s' expected, got '%s'"),
                     kl_qstr_text(w->cls->name), kl_type_name(args[0]));
    return kl_invoke(w->method, n_pos, n_kw, args);
}

KL_TYPE(kl_type_selfcheck, KLQ_function, KL_TF_METHOD_BINDS, (call, kl_selfcheck_call));

// ---------------------------------------------------------------------------
// Attributes and methods

// `__next__` of the built-in iterators: the built-in next with the iterator
// as self. (The builtins module's `next` record takes this role once it
// exists.)
static kl_value_t kl_next_method_fn(kl_value_t iter) {
    kl_value_t item = kl_iter_next(iter);
    if (item == KL_NULL) kl_throw_stop_iteration(kl_ctx()->stop_iter_value);
    return item;
}
static KL_CFUNC_1(kl_next_method_obj, kl_next_method_fn);

void kl_bind_member(kl_value_t self, const kl_type_t *type, kl_value_t member, kl_value_t *pair) {
    if (!kl_is_obj(member)) {
        pair[0] = member;
        return;
    }
    const kl_type_t *mt = kl_ptr<kl_objhead_t>(member)->type;
    if (mt->flags & KL_TF_METHOD_BINDS) {
        if (!(mt->flags & KL_TF_NATIVE_FUNC)) {
            pair[0] = member;
            pair[1] = self;
        } else if (type->flags & KL_TF_USER_CLASS) {
            // A built-in function stored in a user class acts as a static method.
            pair[0] = member;
        } else if (self != KL_NULL || type == &kl_type_object) {
            pair[0] = member;
            pair[1] = self;
        } else {
            kl_selfcheck_t *w = kl_ptr<kl_selfcheck_t>(kl_new_instance(sizeof(kl_selfcheck_t), &kl_type_selfcheck));
            w->cls = type;
            w->method = member;
            pair[0] = kl_obj(w);
        }
        return;
    }
    if (mt == &kl_type_staticmethod) {
        pair[0] = kl_ptr<kl_wrapped_method_t>(member)->fun;
        return;
    }
    if (mt == &kl_type_classmethod) {
        pair[0] = kl_ptr<kl_wrapped_method_t>(member)->fun;
        pair[1] = self != KL_NULL ? kl_obj(kl_type_of(self)) : kl_obj(type);
        return;
    }
    pair[0] = member;
}

void kl_method_find(kl_value_t obj, kl_qstr_t name, kl_value_t *pair) {
    pair[0] = KL_NULL;
    pair[1] = KL_NULL;
    const kl_type_t *t = kl_type_of(obj);
    if (name == KLQ___class__) {
        pair[0] = kl_obj(t);
        return;
    }
    if (name == KLQ___next__ && (t->flags & KL_TF_ITER_STREAM)) {
        pair[0] = kl_obj(&kl_next_method_obj);
        pair[1] = obj;
        return;
    }
    if (kl_type_has(t, KL_SLOT_attribute)) {
        KL_TYPE_SLOT(t, attribute)(obj, name, pair);
        if (pair[1] != KL_MARK) return;
        pair[1] = KL_NULL;
    }
    if (kl_type_has(t, KL_SLOT_members)) {
        const kl_dict_rec_t *members = static_cast<const kl_dict_rec_t *>(KL_TYPE_SLOT(t, members));
        kl_hashmap_slot_t *slot =
            kl_hashmap_find(const_cast<kl_hashmap_t *>(&members->map), kl_qstr_value(name), KL_SEEK_FIND);
        if (slot != nullptr) kl_bind_member(obj, t, slot->value, pair);
    }
}

void kl_method_find_guarded(kl_value_t obj, kl_qstr_t name, kl_value_t *pair, bool catch_all) {
    kl_guard_t guard;
    if (kl_guard_push(&guard) == 0) {
        kl_method_find(obj, name, pair);
        kl_guard_pop();
        return;
    }
    kl_value_t exc = guard.value;
    if (!catch_all && !kl_exc_matches(exc, kl_obj(&kl_type_AttributeError))) kl_unwind(exc);
}

void kl_method_get(kl_value_t obj, kl_qstr_t name, kl_value_t *pair) {
    kl_method_find(obj, name, pair);
    if (pair[0] != KL_NULL) return;
    kl_attr_missing(obj, name);
}

void kl_attr_missing(kl_value_t obj, kl_qstr_t name) {
    if (kl_is_type_obj(obj))
        kl_throw_fmt(&kl_type_AttributeError, KL_MSG("type object '%s' has no attribute '%s'"),
                     kl_qstr_text(kl_ptr<const kl_type_t>(obj)->name), kl_qstr_text(name));
    kl_throw_fmt(&kl_type_AttributeError, KL_MSG("'%s' object has no attribute '%s'"), kl_type_name(obj),
                 kl_qstr_text(name));
}

kl_value_t kl_attr_get(kl_value_t obj, kl_qstr_t name) {
    kl_value_t pair[2];
    kl_method_get(obj, name, pair);
    if (pair[1] == KL_NULL) return pair[0];
    return kl_bound_method_make(pair[0], pair[1]);
}

void kl_attr_set(kl_value_t obj, kl_qstr_t name, kl_value_t value) {
    const kl_type_t *t = kl_type_of(obj);
    if (kl_type_has(t, KL_SLOT_attribute)) {
        kl_value_t dest[2] = {KL_MARK, value};
        KL_TYPE_SLOT(t, attribute)(obj, name, dest);
        if (dest[0] == KL_NULL) return;
    }
    kl_throw_fmt(&kl_type_AttributeError, KL_MSG("'%s' object has no attribute '%s'"), kl_qstr_text(t->name),
                 kl_qstr_text(name));
}

// ---------------------------------------------------------------------------
// Iteration

kl_iternext_fn kl_type_next_fn(const kl_type_t *type) {
    unsigned bits = type->flags & KL_TF_ITER_STREAM;
    if (bits == KL_TF_ITER_STREAM) return &kl_stream_line_next != nullptr ? kl_stream_line_next : nullptr;
    if (bits == KL_TF_ITER_NEXT) return kl_type_slot(type, KL_SLOT_iterate)->iternext;
    if (bits == KL_TF_ITER_PAIR) return kl_type_slot(type, KL_SLOT_iterate)->iterpair->next;
    return nullptr;
}

static void *kl_iter_buf_alloc() { return kl_mem_alloc(4 * sizeof(kl_value_t)); }

kl_value_t kl_iter_open(kl_value_t obj, void *buf) {
    const kl_type_t *t = kl_type_of(obj);
    if (t->flags & KL_TF_ITER_NEXT) return obj;
    if (kl_type_has(t, KL_SLOT_iterate)) {
        kl_getiter_fn getiter =
            (t->flags & KL_TF_ITER_PAIR) ? kl_type_slot(t, KL_SLOT_iterate)->iterpair->getiter
                                       : kl_type_slot(t, KL_SLOT_iterate)->getiter;
        // The user-class get-iterator makes its own buffer when it needs one.
        if (buf == nullptr && getiter != kl_instance_iterate) buf = kl_iter_buf_alloc();
        kl_value_t iter = getiter(obj, buf);
        if (iter != KL_NULL) return iter;
    }
    kl_value_t pair[2];
    kl_method_find(obj, KLQ___getitem__, pair);
    if (pair[0] == KL_NULL)
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("'%s' object isn't iterable"), kl_qstr_text(t->name));
    if (&kl_getitem_iter_make == nullptr) kl_rt_missing("getitem iterator");
    if (buf == nullptr) buf = kl_iter_buf_alloc();
    return kl_getitem_iter_make(pair, buf);
}

static kl_value_t kl_iter_next_builtin(kl_value_t iter, const kl_type_t *t) {
    kl_ctx()->stop_iter_value = KL_NULL;
    kl_iternext_fn next = kl_type_next_fn(t);
    if (next == nullptr) kl_rt_missing("stream line iteration");
    return next(iter);
}

static void kl_find_next_method(kl_value_t iter, kl_value_t *pair) {
    kl_method_find(iter, KLQ___next__, pair);
    if (pair[0] == KL_NULL)
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("'%s' object isn't an iterator"), kl_type_name(iter));
}

kl_value_t kl_iter_next(kl_value_t iter) {
    const kl_type_t *t = kl_type_of(iter);
    if (t == &kl_type_polyiter) return kl_polyiter_step(iter);
    if (t == &kl_type_gen_instance) {
        kl_ctx()->stop_iter_value = KL_NULL;
        return kl_gen_next(iter);
    }
    if (t->flags & KL_TF_ITER_STREAM) return kl_iter_next_builtin(iter, t);
    kl_value_t pair[2];
    kl_find_next_method(iter, pair);
    kl_guard_t guard;
    if (kl_guard_push(&guard) == 0) {
        kl_value_t item = kl_invoke_method(0, 0, pair);
        kl_guard_pop();
        return item;
    }
    kl_value_t exc = guard.value;
    if (!kl_exc_matches(exc, kl_obj(&kl_type_StopIteration))) kl_unwind(exc);
    kl_ctx()->stop_iter_value = kl_exc_value(exc);
    return KL_NULL;
}

kl_value_t kl_iter_next_raw(kl_value_t iter) {
    const kl_type_t *t = kl_type_of(iter);
    if (t == &kl_type_polyiter) return kl_polyiter_step(iter);
    if (t->flags & KL_TF_ITER_STREAM) return kl_iter_next_builtin(iter, t);
    kl_value_t pair[2];
    kl_find_next_method(iter, pair);
    return kl_invoke_method(0, 0, pair);
}

// Calls a method pair with up to one argument. A StopIteration it raises is
// the end of the delegation: *done is set and its value returned.
static kl_value_t kl_resume_call(kl_value_t *pair, size_t n_args, bool *done) {
    kl_guard_t guard;
    if (kl_guard_push(&guard) == 0) {
        kl_value_t r = kl_invoke_method(n_args, 0, pair);
        kl_guard_pop();
        return r;
    }
    kl_value_t exc = guard.value;
    if (!kl_exc_matches(exc, kl_obj(&kl_type_StopIteration))) kl_unwind(exc);
    *done = true;
    kl_value_t v = kl_exc_value(exc);
    return v == KL_NULL ? KL_NONE : v;
}

int kl_resume_object(kl_value_t obj, kl_value_t send, kl_value_t throw_value, kl_value_t *out) {
    const kl_type_t *t = kl_type_of(obj);
    if (t == &kl_type_gen_instance) return kl_gen_resume(obj, send, throw_value, out);

    kl_value_t pair[3];
    bool done = false;
    if (throw_value == KL_NULL) {
        if (send == KL_NONE) {
            if (t->flags & KL_TF_ITER_STREAM) {
                kl_value_t item = kl_iter_next_builtin(obj, t);
                if (item != KL_NULL) {
                    *out = item;
                    return KL_RESUME_YIELDED;
                }
                kl_value_t v = kl_ctx()->stop_iter_value;
                *out = v == KL_NULL ? KL_NONE : v;
                return KL_RESUME_RETURNED;
            }
            kl_method_find(obj, KLQ___next__, pair);
            if (pair[0] != KL_NULL) {
                *out = kl_resume_call(pair, 0, &done);
                return done ? KL_RESUME_RETURNED : KL_RESUME_YIELDED;
            }
        }
        kl_method_get(obj, KLQ_send, pair);
        pair[2] = send;
        *out = kl_resume_call(pair, 1, &done);
        return done ? KL_RESUME_RETURNED : KL_RESUME_YIELDED;
    }

    if (kl_exc_matches(throw_value, kl_obj(&kl_type_GeneratorExit))) {
        kl_method_find(obj, KLQ_close, pair);
        if (pair[0] != KL_NULL) {
            *out = kl_invoke_method(0, 0, pair);
            return KL_RESUME_RETURNED;
        }
    } else {
        kl_method_find(obj, KLQ_throw, pair);
        if (pair[0] != KL_NULL) {
            pair[2] = throw_value;
            *out = kl_resume_call(pair, 1, &done);
            return done ? KL_RESUME_RETURNED : KL_RESUME_YIELDED;
        }
    }
    if (kl_exc_matches(throw_value, kl_obj(&kl_type_StopIteration)))
        *out = kl_exc_make_text(&kl_type_RuntimeError, KL_MSG("generator raised StopIteration"));
    else
        *out = kl_make_throwable(throw_value);
    return KL_RESUME_RAISED;
}

// ---------------------------------------------------------------------------
// Unpacking

[[noreturn]] static void kl_unpack_too_few(size_t got) {
    kl_throw_fmt(&kl_type_ValueError, KL_MSG("need more than %lu values to unpack"), (unsigned long)got);
}

[[noreturn]] static void kl_unpack_too_many(size_t n) {
    kl_throw_fmt(&kl_type_ValueError, KL_MSG("too many values to unpack (expected %lu)"), (unsigned long)n);
}

static inline bool kl_is_tuple_or_list(kl_value_t v) {
    return kl_is_exact(v, &kl_type_tuple) || kl_is_exact(v, &kl_type_list);
}

// The output array may begin at the word that holds the value (the virtual
// machine unpacks in place), so the value is kept in a local until the last
// item is read.
void kl_seq_unpack(kl_value_t seq, size_t n, kl_value_t *out) {
    if (kl_is_tuple_or_list(seq)) {
        size_t len;
        kl_value_t *items;
        kl_value_items(seq, &len, &items);
        if (len < n) kl_unpack_too_few(len);
        if (len > n) kl_unpack_too_many(n);
        for (size_t i = 0; i < n; i++) out[i] = items[n - 1 - i];
        __asm__ volatile("" : : "r"(seq) : "memory");
        return;
    }
    kl_value_t buf[4];
    kl_value_t iter = kl_iter_open(seq, buf);
    for (size_t i = 0; i < n; i++) {
        kl_value_t item = kl_iter_next(iter);
        if (item == KL_NULL) kl_unpack_too_few(i);
        out[n - 1 - i] = item;
    }
    if (kl_iter_next(iter) != KL_NULL) kl_unpack_too_many(n);
    __asm__ volatile("" : : "r"(iter), "r"(seq) : "memory");
}

void kl_seq_unpack_star(kl_value_t seq, size_t counts, kl_value_t *out) {
    size_t before = counts & 0xFF;
    size_t after = counts >> 8;
    if (kl_is_tuple_or_list(seq)) {
        size_t len;
        kl_value_t *items;
        kl_value_items(seq, &len, &items);
        if (len < before + after) kl_unpack_too_few(len);
        // The list first: it allocates, and the items are read afterwards.
        kl_value_t middle = kl_list_make(len - before - after, nullptr);
        kl_value_items(seq, &len, &items);
        kl_list_rec_t *list = kl_ptr<kl_list_rec_t>(middle);
        for (size_t i = 0; i < list->len; i++) list->items[i] = items[before + i];
        for (size_t i = 0; i < after; i++) out[i] = items[len - 1 - i];
        out[after] = middle;
        for (size_t j = 0; j < before; j++) out[after + 1 + j] = items[before - 1 - j];
        __asm__ volatile("" : : "r"(seq) : "memory");
        return;
    }
    kl_value_t buf[4];
    kl_value_t iter = kl_iter_open(seq, buf);
    // Item k of the first ones goes to out[after + before - k]; out[0] is
    // written last.
    for (size_t k = 0; k < before; k++) {
        kl_value_t item = kl_iter_next(iter);
        if (item == KL_NULL) kl_unpack_too_few(k);
        out[after + before - k] = item;
    }
    kl_value_t rest = kl_list_make(0, nullptr);
    for (kl_value_t item; (item = kl_iter_next(iter)) != KL_NULL;) kl_list_push(rest, item);
    kl_list_rec_t *list = kl_ptr<kl_list_rec_t>(rest);
    if (list->len < after) kl_unpack_too_few(before + list->len);
    for (size_t i = 0; i < after; i++) out[i] = list->items[list->len - 1 - i];
    list->len -= after;
    out[after] = rest;
    __asm__ volatile("" : : "r"(iter), "r"(seq) : "memory");
}

// ---------------------------------------------------------------------------
// The import statement's steps

kl_value_t kl_import_module(kl_value_t name, kl_value_t fromlist, kl_value_t level) {
    kl_value_t args[5] = {name, KL_NONE, KL_NONE, fromlist, level};
    kl_value_t over = kl_state.roots.builtins_override;
    if (over != KL_NULL) {
        kl_value_t imp = kl_dict_find_name(over, KLQ___import__);
        if (imp != KL_NULL) return kl_invoke(imp, 5, 0, args);
    }
    if (&kl_builtins_import == nullptr) kl_rt_missing("__import__");
    return kl_builtins_import(5, args);
}

[[noreturn]] static void kl_import_name_error(kl_qstr_t name) {
    kl_throw_fmt(&kl_type_ImportError, KL_MSG("can't import name %s"), kl_qstr_text(name));
}

kl_value_t kl_import_attr(kl_value_t module, kl_qstr_t name) {
    kl_value_t pair[2];
    kl_method_find(module, name, pair);
    if (pair[1] != KL_NULL) kl_import_name_error(name);
    if (pair[0] != KL_NULL) return pair[0];

    // Not yet an attribute: a package imports it as its submodule.
    kl_method_find(module, KLQ___path__, pair);
    if (pair[0] == KL_NULL) kl_import_name_error(name);
    kl_method_find(module, KLQ___name__, pair);
    size_t pkg_len = 0, name_len = 0;
    const char *pkg = "";
    if (kl_is_qstr(pair[0])) pkg = kl_qstr_text_len(kl_qstr_get(pair[0]), &pkg_len);
    else if (kl_is_exact(pair[0], &kl_type_str)) pkg = reinterpret_cast<const char *>(kl_str_data(pair[0], &pkg_len));
    const char *leaf = kl_qstr_text_len(name, &name_len);
    char dotted[2 * KL_QSTR_MAX_LEN + 2];
    if (pkg_len + 1 + name_len > sizeof(dotted)) kl_import_name_error(name);
    memcpy(dotted, pkg, pkg_len);
    dotted[pkg_len] = '.';
    memcpy(dotted + pkg_len + 1, leaf, name_len);
    kl_qstr_t q = kl_qstr_intern(dotted, pkg_len + 1 + name_len);
    return kl_import_module(kl_qstr_value(q), KL_TRUE, kl_small(0));
}

// A module object begins with its type and its globals dict.
struct kl_module_view_t {
    kl_objhead_t base;
    kl_value_t globals;
};

void kl_import_star(kl_value_t module) {
    kl_value_t globals = kl_ptr<kl_module_view_t>(module)->globals;
    kl_hashmap_t *map = kl_dict_map(globals);
    kl_value_t locals = kl_ctx()->locals;
    for (size_t i = 0; i < map->alloc; i++) {
        kl_value_t key = map->table[i].key;
        if (key == KL_NULL || key == KL_MARK) continue;
        size_t len;
        const uint8_t *text = kl_str_data(key, &len);
        if (len > 0 && text[0] == '_') continue;
        kl_hashmap_find(kl_dict_map(locals), key, KL_SEEK_ADD)->value = map->table[i].value;
    }
}

// ---------------------------------------------------------------------------
// Running and protecting

void kl_exec_restore_hook(kl_unwind_hook_t *hook) {
    kl_exec_restore_t *r = reinterpret_cast<kl_exec_restore_t *>(hook);
    kl_thread_ctx_t *ctx = kl_ctx();
    ctx->globals = r->globals;
    ctx->locals = r->locals;
}

void kl_exec_context_enter(kl_exec_restore_t *restore, kl_value_t globals, kl_value_t locals) {
    kl_thread_ctx_t *ctx = kl_ctx();
    restore->globals = ctx->globals;
    restore->locals = ctx->locals;
    kl_unwind_hook_push(&restore->hook, kl_exec_restore_hook);
    ctx->globals = globals;
    ctx->locals = locals;
}

// The parser's and compiler's dead frames hold pointers to records they made
// and freed, whose memory later records take; the collector, which scans the
// stack word by word, would keep any record that comes to lie at such an
// address alive for as long as the compiled code runs in frames over them
// that do not write every word. Not instrumented: the sanitizer would move
// the area off the real stack. 4 KiB, the frames the module's code starts
// in (the compiler has touched those pages, so a short script pays no page
// fault for them; deeper calls clear their own frames), and only down to the
// thread's stack limit: the room past it is kept for the error path.
__attribute__((noinline, no_sanitize("address"))) void kl_clear_compiler_stack() {
    const char *here = static_cast<const char *>(__builtin_frame_address(0));
    size_t bytes = 4096;
    if (kl_cstack_floor == nullptr || here < kl_cstack_floor + 2 * bytes) return;
    void *area = __builtin_alloca(bytes);
    memset(area, 0, bytes);
    __asm__ volatile("" : : "r"(area) : "memory");
}

// The previous globals and locals come back on both paths: by the hook's
// run when the hook is popped, and by the unwind when parsing, compiling or
// running raises.
kl_value_t kl_run_source(kl_lexer_state_t *lexer, int input_kind, kl_value_t globals, kl_value_t locals) {
    kl_exec_restore_t restore;
    kl_exec_context_enter(&restore, globals, locals);
    kl_qstr_t source_name = lexer->source_name;
    kl_parse_out_t tree = kl_parse_source(lexer, input_kind);
    kl_value_t fun = kl_compile_tree(tree, source_name, input_kind == KL_PARSE_SINGLE);
    kl_clear_compiler_stack();
    kl_value_t result = globals != KL_NULL ? kl_invoke0(fun) : fun;
    kl_unwind_hook_pop(true);
    return result;
}

void kl_invoke_guarded(kl_value_t fun, kl_value_t arg) {
    kl_guard_t guard;
    if (kl_guard_push(&guard) == 0) {
        kl_invoke1(fun, arg);
        kl_guard_pop();
        return;
    }
    kl_exc_print_trace(&kl_stdout_printer, guard.value);
}
