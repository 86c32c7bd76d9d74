// tuple: an immutable sequence whose items are stored inline after the
// record. The empty tuple is one constant object.
#include <cstring>
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/msg.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"

// The native object inside a user subclass instance (user classes); null
// until they are linked in.
kl_value_t kl_instance_native_base(kl_value_t obj, const kl_type_t *native) __attribute__((weak));

// The one tuple of length 0: kl_tuple_make, the constructor and the repeat all hand it out. It is
// constant and not allocated, so it must be neither written nor released; its address also seeds
// the hash.
constinit const kl_tuple_rec_t kl_const_empty_tuple = {{&kl_type_tuple}, 0};

// With items null, the n slots are left for the caller to fill before the tuple is used, as
// concatenation and repeat do. For n of 0 nothing may be written, since the result is the shared
// constant.
kl_value_t kl_tuple_make(size_t n, const kl_value_t *items) {
    if (n == 0) return kl_obj(&kl_const_empty_tuple);
    // Keeps the byte count below from wrapping; a wrapped size would allocate a small record that
    // the copy then overruns.
    if (n > (SIZE_MAX - sizeof(kl_tuple_rec_t)) / sizeof(kl_value_t)) kl_throw_no_memory(SIZE_MAX);
    kl_value_t t = kl_new_instance(sizeof(kl_tuple_rec_t) + n * sizeof(kl_value_t), &kl_type_tuple);
    kl_tuple_rec_t *rec = kl_ptr<kl_tuple_rec_t>(t);
    rec->len = n;
    if (items != nullptr) memcpy(rec->items, items, n * sizeof(kl_value_t));
    return t;
}

// Hands out a pointer into the record itself, not a copy, so it must not be used after
// kl_tuple_release. The type is not checked.
void kl_tuple_items(kl_value_t tuple, size_t *len, kl_value_t **items) {
    kl_tuple_rec_t *t = kl_ptr<kl_tuple_rec_t>(tuple);
    *len = t->len;
    *items = t->items;
}

// Frees the record at once, so no other reference to the tuple may remain in use. The empty tuple
// is skipped because it never came from the allocator.
void kl_tuple_release(kl_value_t tuple) {
    if (tuple != kl_obj(&kl_const_empty_tuple)) kl_mem_release(kl_ptr(tuple));
}

kl_value_t kl_tuple_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(0, 1, false));
    if (n_pos == 0) return kl_obj(&kl_const_empty_tuple);
    kl_value_t src = args[0];
    // Tuples are immutable, so an exact tuple is returned as it is. An instance of a subclass
    // fails this test and is iterated into a plain tuple.
    if (kl_type_of(src) == &kl_type_tuple) return src;
    // Collected into a temporary array that doubles when full.
    size_t alloc = 4, len = 0;
    // Nine items, for example, take capacities of 4, 8 and 16 before kl_tuple_make copies exactly
    // 9 into the final record.
    kl_value_t *buf = static_cast<kl_value_t *>(kl_mem_alloc(alloc * sizeof(kl_value_t)));
    kl_value_t iterbuf[4];
    kl_value_t iter = kl_iter_open(src, iterbuf);
    for (kl_value_t item; (item = kl_iter_next(iter)) != KL_NULL;) {
        if (len == alloc) {
            buf = static_cast<kl_value_t *>(kl_mem_resize_owned(buf, alloc * 2 * sizeof(kl_value_t)));
            alloc *= 2;
        }
        buf[len++] = item;
    }
    kl_value_t t = kl_tuple_make(len, buf);
    kl_mem_release(buf);
    // Emits no instruction, but naming iter and src as inputs makes the compiler keep both values
    // until here, past the last kl_iter_next and the allocation of the tuple.
    __asm__ volatile("" : : "r"(iter), "r"(src) : "memory");
    return t;
}

void kl_tuple_print(const kl_printer_t *p, kl_value_t v, int kind) {
    kl_tuple_rec_t *t = kl_ptr<kl_tuple_rec_t>(v);
    bool json = kind == KL_PRINT_JSON;
    kl_print_text(p, json ? "[" : "(");
    kl_print_items(p, t->items, t->len, kind);
    // A single item prints as (1,) because (1) would read as a parenthesised value; JSON needs no
    // such mark and gives [1].
    if (!json && t->len == 1) kl_print_text(p, ",");
    kl_print_text(p, json ? "]" : ")");
}

kl_value_t kl_tuple_unary(int op, kl_value_t v) {
    kl_tuple_rec_t *t = kl_ptr<kl_tuple_rec_t>(v);
    switch (op) {
        case KL_UNARY_BOOL: return kl_bool(t->len != 0);
        case KL_UNARY_LEN: return kl_small((kl_int_t)t->len);
        case KL_UNARY_HASH: {
            kl_cstack_check();  // items may be tuples nested without end
            // Each item's hash is folded in by a multiply, so that the hash
            // depends on the order of the items: a plain sum would give (1, 2)
            // and (2, 1), and every pair with the same sum, one hash, and a
            // dict keyed by such pairs (a memo table) would probe in runs.
            kl_uint_t h = (kl_uint_t)&kl_const_empty_tuple;
            for (size_t i = 0; i < t->len; i++) {
                kl_value_t ih = kl_apply_unary(KL_UNARY_HASH, t->items[i]);
                // Equal items must hash alike for equal tuples to do so: (1,) and (1.0,) agree
                // because the float hash truncates 1.0 to 1.
                h = (h ^ (kl_uint_t)kl_value_to_int_wrap(ih)) * 0x9E3779B97F4A7C15ull;
                // A multiply carries bits only upward, so the high bits are folded back down
                // before the next item.
                h ^= h >> 29;
            }
            // Drops the top bit and copies the next one into its place as the sign, so that the
            // hash fits a small int.
            return kl_small((kl_int_t)(h << 1) >> 1);
        }
        default: return KL_NULL;
    }
}

// The tuple part of a value: a tuple or tuple-like record itself, or the
// native base of a user subclass instance; null when it has none.
static kl_tuple_rec_t *kl_tuple_part(kl_value_t v, bool by_iterator) {
    const kl_type_t *t = kl_type_of(v);
    if (t == &kl_type_tuple) return kl_ptr<kl_tuple_rec_t>(v);
    // A type that iterates with kl_tuple_iterate must have the tuple record layout, since that
    // iterator reads len and items directly. The flags are tested before the getiter slot is
    // compared.
    if (by_iterator && !(t->flags & KL_TF_USER_CLASS) && kl_type_has(t, KL_SLOT_iterate) &&
        !(t->flags & KL_TF_ITER_STREAM) && KL_TYPE_SLOT(t, getiter) == kl_tuple_iterate)
        return kl_ptr<kl_tuple_rec_t>(v);
    // The function is a weak symbol whose address is null when nothing defines it, so the address
    // is tested before the call.
    if ((t->flags & KL_TF_USER_CLASS) && kl_type_is_subclass(t, &kl_type_tuple) &&
        &kl_instance_native_base != nullptr) {
        kl_value_t base = kl_instance_native_base(v, &kl_type_tuple);
        if (base != KL_NULL) return kl_ptr<kl_tuple_rec_t>(base);
    }
    return nullptr;
}

static kl_value_t kl_tuple_repeat(kl_tuple_rec_t *a, kl_value_t count) {
    kl_int_t n;
    if (!kl_value_to_int_opt(count, &n)) return KL_NULL;
    // Must come before the next line: a negative count would turn huge as size_t, and a length of
    // 0 would divide by zero.
    if (n <= 0 || a->len == 0) return kl_obj(&kl_const_empty_tuple);
    // Dividing twice avoids the product that could itself wrap. For (1, 2) * 3 the result then has
    // room for 6 items.
    if ((size_t)n > SIZE_MAX / sizeof(kl_value_t) / a->len) kl_throw_no_memory(SIZE_MAX);
    kl_value_t r = kl_tuple_make(a->len * (size_t)n, nullptr);
    kl_seq_repeat(a->items, sizeof(kl_value_t), a->len, (size_t)n, kl_ptr<kl_tuple_rec_t>(r)->items);
    return r;
}

kl_value_t kl_tuple_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    kl_tuple_rec_t *a = kl_ptr<kl_tuple_rec_t>(lhs);
    switch (op) {
        case KL_BIN_LT: case KL_BIN_GT: case KL_BIN_EQ: case KL_BIN_LE: case KL_BIN_GE: {
            // Comparison also accepts tuple-like records on the right, whereas concatenation below
            // passes false and takes only tuples and their subclasses.
            kl_tuple_rec_t *b = kl_tuple_part(rhs, true);
            if (b == nullptr) return KL_NULL;
            return kl_bool(kl_seq_cmp_objs(op, a->items, a->len, b->items, b->len));
        }
        case KL_BIN_ADD: case KL_BIN_INPLACE_ADD: {
            if (!kl_type_is_subclass(kl_type_of(rhs), &kl_type_tuple)) return KL_NULL;
            kl_tuple_rec_t *b = kl_tuple_part(rhs, false);
            if (b == nullptr) return KL_NULL;
            // An unsigned sum smaller than one of its terms has wrapped. The size in bytes is
            // checked later by kl_tuple_make.
            if (a->len + b->len < a->len) kl_throw_no_memory(SIZE_MAX);
            kl_value_t r = kl_tuple_make(a->len + b->len, nullptr);
            kl_tuple_rec_t *t = kl_ptr<kl_tuple_rec_t>(r);
            if (a->len != 0) memcpy(t->items, a->items, a->len * sizeof(kl_value_t));
            if (b->len != 0) memcpy(t->items + a->len, b->items, b->len * sizeof(kl_value_t));
            return r;
        }
        case KL_BIN_MUL: case KL_BIN_INPLACE_MUL: return kl_tuple_repeat(a, rhs);
        default: return KL_NULL;
    }
}

kl_value_t kl_tuple_subscript(kl_value_t obj, kl_value_t index, kl_value_t value) {
    // Any value other than KL_MARK is declined before the index is looked at, so this handler only
    // ever reads items.
    if (value != KL_MARK) return KL_NULL;
    kl_tuple_rec_t *t = kl_ptr<kl_tuple_rec_t>(obj);
    if (kl_is_slice(index)) {
        kl_bound_slice_t s;
        if (!kl_seq_fast_slice(t->len, index, &s))
            kl_throw_not_implemented(KL_MSG("only slices with step=1 (aka None) are supported"));
        // Start 1 and stop 3 copy two items from items + 1. Equal bounds give the shared empty
        // tuple.
        return kl_tuple_make((size_t)(s.stop - s.start), t->items + s.start);
    }
    return t->items[kl_value_index(kl_type_of(obj), t->len, index, false)];
}

static kl_value_t kl_tuple_it_next(kl_value_t iter) {
    kl_polyiter_t *it = kl_ptr<kl_polyiter_t>(iter);
    kl_tuple_rec_t *t = kl_ptr<kl_tuple_rec_t>(it->seq);
    // The position stays put at the end, so further calls keep returning KL_NULL.
    if (it->pos >= t->len) return KL_NULL;
    return t->items[it->pos++];
}

kl_value_t kl_tuple_iterate(kl_value_t obj, void *buf) { return kl_polyiter_open(buf, kl_tuple_it_next, obj); }

static kl_value_t kl_tuple_count(kl_value_t self, kl_value_t value) {
    kl_tuple_rec_t *t = kl_ptr<kl_tuple_rec_t>(self);
    return kl_seq_count_obj(t->items, t->len, value);
}

static kl_value_t kl_tuple_index(size_t n, const kl_value_t *args) {
    kl_tuple_rec_t *t = kl_ptr<kl_tuple_rec_t>(args[0]);
    // The whole argument array is passed on, with the tuple itself still in args[0].
    return kl_seq_index_obj(t->items, t->len, n, args);
}

KL_CFUNC_2(kl_tuple_count_obj, kl_tuple_count);
KL_CFUNC_VAR(kl_tuple_index_obj, 2, 4, kl_tuple_index);

static constinit const kl_hashmap_slot_t kl_tuple_member_table[] = {
    {kl_qstr_value(KLQ_count), (kl_value_t)&kl_tuple_count_obj},
    {kl_qstr_value(KLQ_index), (kl_value_t)&kl_tuple_index_obj},
};
static constinit const kl_dict_rec_t kl_tuple_members = KL_CONST_DICT_INIT(kl_tuple_member_table);

KL_TYPE(kl_type_tuple, KLQ_tuple, 0, (construct, kl_tuple_construct), (print, kl_tuple_print),
        (unary, kl_tuple_unary), (binary, kl_tuple_binary), (subscript, kl_tuple_subscript),
        (getiter, kl_tuple_iterate), (members, &kl_tuple_members));
