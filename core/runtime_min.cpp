// Minimal operator dispatch, replaced by the runtime core: unary and binary
// operations go straight to the type slots, with the hashes the runtime
// answers itself (small ints, strings, objects without a unary slot), `is`
// and the equality of the object protocol. Also the warning printer.
#include "exc.h"
#include "msg.h"
#include "obj.h"
#include "print.h"
#include "qstr.h"
#include "port/port.h"

// Method names for the messages of unsupported operations.
static constexpr const char *kl_unary_names[] = {
    "__pos__", "__neg__", "__invert__", "", "__bool__", "__len__",
    "__hash__", "__abs__", "__int__", "__float__", "__complex__", "",
};
// The tables are indexed directly by operation code; this catches a missing or extra entry, but
// not two entries in the wrong order.
static_assert(sizeof(kl_unary_names) / sizeof(kl_unary_names[0]) == KL_UNARY_SIZEOF + 1);

static constexpr const char *kl_binary_names[] = {
    "__lt__", "__gt__", "__eq__", "__le__", "__ge__", "__ne__", "", "", "",
    "", "", "", "", "", "__iadd__", "__isub__", "", "", "", "", "", "",
    "__or__", "__xor__", "__and__", "__lshift__", "__rshift__", "__add__", "__sub__",
    "__mul__", "__matmul__", "__floordiv__", "__truediv__", "__mod__", "__pow__",
    "__divmod__", "__contains__",
    "__ror__", "__rxor__", "__rand__", "__rlshift__", "__rrshift__", "__radd__", "__rsub__",
    "__rmul__", "__rmatmul__", "__rfloordiv__", "__rtruediv__", "__rmod__", "__rpow__",
};
static_assert(sizeof(kl_binary_names) / sizeof(kl_binary_names[0]) == KL_BIN_REVERSE_POW + 1);

// Strings are recognised by their slot function, not their type object. A type that installs
// kl_text_binary must therefore have the kl_heapstr_t layout, because the hash branch below reads
// it as one.
static inline bool kl_has_text_binary(const kl_type_t *t) {
    return kl_type_has(t, KL_SLOT_binary) && KL_TYPE_SLOT(t, binary) == kl_text_binary;
}

kl_value_t kl_apply_unary(int op, kl_value_t v) {
    if (op == KL_UNARY_NOT) return kl_bool(!kl_value_truth(v));
    const kl_type_t *t = kl_type_of(v);
    if (op == KL_UNARY_HASH) {
        if (kl_is_qstr(v)) {
            kl_qstr_t q = kl_qstr_get(v);
            size_t h = kl_qstr_hash_of(q);
            // Zero marks a hash that isn't stored, so it is computed from the text.
            if (h == 0) {
                size_t len;
                const char *text = kl_qstr_text_len(q, &len);
                h = kl_bytes_hash16(reinterpret_cast<const uint8_t *>(text), len);
            }
            return kl_small((kl_int_t)h);
        }
        if (kl_is_obj(v) && kl_has_text_binary(t)) {
            kl_heapstr_t *s = kl_ptr<kl_heapstr_t>(v);
            size_t h = s->hash != 0 ? s->hash : kl_bytes_hash16(s->data, s->len);
            return kl_small((kl_int_t)h);
        }
    }
    if (kl_type_has(t, KL_SLOT_unary)) {
        kl_value_t r = KL_TYPE_SLOT(t, unary)(op, v);
        // A null from the slot means it declines. A declined hash then ends in the TypeError
        // below, since the identity hash is only for types without a slot.
        if (r != KL_NULL) return r;
    } else if (op == KL_UNARY_HASH) {
        return kl_small((kl_int_t)v);
    }
    if (op == KL_UNARY_BOOL) return KL_TRUE;
    // Failed conversions return null instead of throwing, so callers must check for it.
    if (op == KL_UNARY_INT || op == KL_UNARY_FLOAT || op == KL_UNARY_COMPLEX) return KL_NULL;
    const char *name = (unsigned)op <= KL_UNARY_SIZEOF ? kl_unary_names[op] : "";
    kl_throw_fmt(&kl_type_TypeError, KL_MSG("unsupported type for %s: '%s'"), name, kl_qstr_text(t->name));
}

kl_value_t kl_apply_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    if (op == KL_BIN_IS) return kl_bool(lhs == rhs);
    if (op == KL_BIN_EQ || op == KL_BIN_NE) return kl_values_compare_eq(op, lhs, rhs);
    // The container's type answers membership, so `x in c` becomes contains(c, x).
    if (op == KL_BIN_IN) {
        op = KL_BIN_CONTAINS;
        kl_value_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    // At most three passes: in-place, plain, then reversed with the operands swapped. By table
    // position, `a += b` starts at 14 (__iadd__), moves to 27 (__add__), then to 42 (__radd__)
    // with b on the left. Comparisons, containment and divmod lie outside both ranges and get one
    // pass.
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
    // Name the operator as it was written.
    if (op >= KL_BIN_REVERSE_OR && op <= KL_BIN_REVERSE_POW) {
        op -= KL_BIN_REVERSE_OR - KL_BIN_OR;
        kl_value_t s = lhs;
        lhs = rhs;
        rhs = s;
    }
    // The unsigned cast turns a negative code into a huge one, so one comparison guards both ends
    // of the table.
    const char *name = (unsigned)op <= KL_BIN_REVERSE_POW ? kl_binary_names[op] : "";
    kl_throw_fmt(&kl_type_TypeError, KL_MSG("unsupported types for %s: '%s', '%s'"), name,
                 kl_type_name(lhs), kl_type_name(rhs));
}

// Prints one line, "category: message", to the port's error printer; a null category prints as
// "Warning". The arguments must match fmt, as they are passed on unchecked.
void kl_warn(const char *category, const char *fmt, ...) {
    const kl_printer_t *p = &kl_port_error_printer;
    kl_print_text(p, category != nullptr ? category : "Warning");
    kl_print_text(p, ": ");
    va_list ap;
    va_start(ap, fmt);
    kl_printer_vformat(p, fmt, ap);
    va_end(ap);
    kl_print_text(p, "\n");
}
