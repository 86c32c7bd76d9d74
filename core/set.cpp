// set and frozenset: one implementation over a hash set; the two types
// differ in their member tables and in hashing.
#include <cstring>
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/map.h"
#include "core/msg.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"

// Set lookup modes: find, add, remove, and toggle (add when absent, remove
// when present).
enum : int { KL_SET_FIND = 0, KL_SET_ADD = 1, KL_SET_REMOVE = 2, KL_SET_TOGGLE = 3 };

// Gives the hash set embedded in the record, not a copy, so changes made through the pointer are
// changes to v. The caller must already know that v is a set or frozenset.
static inline kl_hashset_t *kl_set_of(kl_value_t v) { return &kl_ptr<kl_set_rec_t>(v)->set; }

// Compares type addresses, so only the two built-in types themselves match; an object whose type
// is a class derived from set does not.
static inline bool kl_is_set_type(const kl_type_t *t) { return t == &kl_type_set || t == &kl_type_frozenset; }
static inline bool kl_is_anyset(kl_value_t v) { return kl_is_obj(v) && kl_is_set_type(kl_type_of(v)); }

// n is passed on as the initial size of the table. The callers here all pass 0 and let the table
// grow as items are added.
static kl_value_t kl_set_new(const kl_type_t *type, size_t n) {
    kl_value_t s = kl_new_instance(sizeof(kl_set_rec_t), type);
    kl_hashset_setup(kl_set_of(s), n);
    return s;
}

// The result is None whether or not the item was new. The type of set is not looked at, so a
// frozenset would be altered too; keeping frozensets unchanged is up to the callers.
kl_value_t kl_set_add_item(kl_value_t set, kl_value_t item) {
    kl_hashset_find(kl_set_of(set), item, KL_SET_ADD);
    return KL_NONE;
}

// n counts the items given, not the elements that result: 1, 1, 2 makes a set of two.
kl_value_t kl_set_make(size_t n, const kl_value_t *items) {
    kl_value_t s = kl_set_new(&kl_type_set, 0);
    for (size_t i = 0; i < n; i++) kl_hashset_find(kl_set_of(s), items[i], KL_SET_ADD);
    return s;
}

// Applies one lookup mode to every item of an iterable.
static void kl_set_apply_iter(kl_value_t set, kl_value_t iterable, int mode) {
    // Room on the C stack for the iterator: a set's own getiter slot, for one, is handed this
    // buffer. The iterator must therefore not outlive this call.
    kl_value_t buf[4];
    kl_value_t iter = kl_iter_open(iterable, buf);
    // KL_NULL marks the end of the iteration. There is no rollback: if the iterator or an
    // element's __eq__ raises midway, the items handled so far stay added, removed or toggled.
    for (kl_value_t item; (item = kl_iter_next(iter)) != KL_NULL;) kl_hashset_find(kl_set_of(set), item, mode);
    // Emits no instruction, but naming both values as inputs obliges the compiler to keep them
    // until the loop is over, so that the collector can still find them while items are being
    // fetched.
    __asm__ volatile("" : : "r"(iter), "r"(iterable) : "memory");
}

// Serves both types. Filling a frozenset with KL_SET_ADD is fine here because nothing else has
// seen the new object yet.
static kl_value_t kl_set_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(0, 1, false));
    kl_value_t s = kl_set_new(type, 0);
    if (n_pos == 1) kl_set_apply_iter(s, args[0], KL_SET_ADD);
    return s;
}

// ---------------------------------------------------------------------------
// Methods

static kl_value_t kl_set_copy_as(kl_value_t self, const kl_type_t *type) {
    // The slots are copied as they stand instead of adding the items again, so no element's hash
    // or __eq__ runs. Slot order and any KL_MARK entries carry over, which works because the copy
    // has the same number of slots.
    kl_hashset_t *src = kl_set_of(self);
    kl_value_t s = kl_new_instance(sizeof(kl_set_rec_t), type);
    kl_hashset_t *dst = kl_set_of(s);
    // The size before the table (see kl_hashset_slot_at).
    size_t alloc = kl_hashset_alloc_now(src);
    const kl_value_t *from = kl_hashset_table_now(src);
    // A set without a table yields a copy without one: the size is forced to 0 and the block below
    // is skipped.
    if (from == nullptr) alloc = 0;
    dst->alloc = alloc;
    dst->used = src->used;
    dst->table = nullptr;
    if (alloc != 0) {
        // Guards the multiplication below. With 8-byte values, 2^61 slots would wrap to a request
        // for 0 bytes, and memcpy would then write past the block.
        if (alloc > SIZE_MAX / sizeof(kl_value_t)) kl_throw_no_memory(SIZE_MAX);
        dst->table = static_cast<kl_value_t *>(kl_mem_alloc(alloc * sizeof(kl_value_t)));
        memcpy(dst->table, from, alloc * sizeof(kl_value_t));
    }
    // Keeps the old table referenced until the copy is done, since src may meanwhile have been
    // given another table, as kl_set_intersection_update does.
    __asm__ volatile("" : : "r"(from) : "memory");
    return s;
}

// Keeps the type of self, so union, difference and symmetric difference, which all start from this
// copy, return a frozenset when the left operand is one.
static kl_value_t kl_set_copy(kl_value_t self) { return kl_set_copy_as(self, kl_type_of(self)); }

static kl_value_t kl_set_add(kl_value_t self, kl_value_t item) { return kl_set_add_item(self, item); }

static kl_value_t kl_set_clear(kl_value_t self) {
    kl_hashset_reset(kl_set_of(self));
    return KL_NONE;
}

// The lookup result is ignored, so an absent item is no error; this is the one difference from
// kl_set_remove.
static kl_value_t kl_set_discard(kl_value_t self, kl_value_t item) {
    kl_hashset_find(kl_set_of(self), item, KL_SET_REMOVE);
    return KL_NONE;
}

static kl_value_t kl_set_remove(kl_value_t self, kl_value_t item) {
    // KL_NULL from the lookup means that nothing was removed. The missing item itself becomes the
    // argument of the KeyError.
    if (kl_hashset_find(kl_set_of(self), item, KL_SET_REMOVE) == KL_NULL) kl_throw_with_arg(&kl_type_KeyError, item);
    return KL_NONE;
}

static kl_value_t kl_set_pop(kl_value_t self) {
    kl_value_t item = kl_hashset_take_first(kl_set_of(self));
    if (item == KL_NULL) kl_throw_msg(&kl_type_KeyError, KL_MSG("pop from an empty set"));
    return item;
}

// args[0] is the set itself and the rest are the iterables, so a call without arguments has n == 1
// and changes nothing.
static kl_value_t kl_set_update(size_t n, const kl_value_t *args) {
    for (size_t i = 1; i < n; i++) kl_set_apply_iter(args[0], args[i], KL_SET_ADD);
    return KL_NONE;
}

// Works on a copy, so self is unchanged even if iterating other raises. other may be any iterable
// here; the | operator lets only sets through (see kl_set_binary).
static kl_value_t kl_set_union(kl_value_t self, kl_value_t other) {
    kl_value_t s = kl_set_copy(self);
    kl_set_apply_iter(s, other, KL_SET_ADD);
    return s;
}

// With self {1, 2} and other {2, 3}, toggling removes 2 and adds 3, which leaves {1, 3}.
static kl_value_t kl_set_symmetric_difference_update(kl_value_t self, kl_value_t other) {
    kl_set_apply_iter(self, other, KL_SET_TOGGLE);
    return KL_NONE;
}

static kl_value_t kl_set_symmetric_difference(kl_value_t self, kl_value_t other) {
    kl_value_t s = kl_set_copy(self);
    kl_set_apply_iter(s, other, KL_SET_TOGGLE);
    return s;
}

// The items of the other iterable that are in this set, as a new set.
static kl_value_t kl_set_intersection(kl_value_t self, kl_value_t other) {
    // Iterating would only rebuild the same elements. The type is given explicitly because the
    // loop below also produces a plain set, whatever the type of self.
    if (other == self) return kl_set_copy_as(self, &kl_type_set);
    kl_value_t res = kl_set_new(&kl_type_set, 0);
    kl_value_t buf[4];
    kl_value_t iter = kl_iter_open(other, buf);
    for (kl_value_t item; (item = kl_iter_next(iter)) != KL_NULL;) {
        // Membership is tested in self, but the object stored is the one from other: if self holds
        // 1 and other yields 1.0, the result holds 1.0.
        if (kl_hashset_find(kl_set_of(self), item, KL_SET_FIND) != KL_NULL)
            kl_hashset_find(kl_set_of(res), item, KL_SET_ADD);
    }
    __asm__ volatile("" : : "r"(iter), "r"(other) : "memory");
    return res;
}

static kl_value_t kl_set_intersection_update(kl_value_t self, kl_value_t other) {
    // The result is complete before self is touched, so an exception while iterating other comes
    // before any of the stores below.
    kl_value_t res = kl_set_intersection(self, other);
    // The old table is left to the collector: a lookup in progress (from an
    // element's __eq__) may still be reading it.
    // A larger table is published before its size, a smaller size before
    // its table, so that a reader on another thread stays inside the table.
    kl_hashset_t *to = kl_set_of(self);
    const kl_hashset_t *from = kl_set_of(res);
    // For example, going from 16 slots to 4, storing the table first would let a reader pair the
    // size 16 with a table of 4. With equal sizes either order keeps readers inside.
    if (from->alloc > kl_hashset_alloc_now(to)) {
        __atomic_store_n(&to->table, from->table, __ATOMIC_RELEASE);
        __atomic_store_n(&to->alloc, from->alloc, __ATOMIC_RELEASE);
    } else {
        __atomic_store_n(&to->alloc, from->alloc, __ATOMIC_RELEASE);
        __atomic_store_n(&to->table, from->table, __ATOMIC_RELEASE);
    }
    // From here on self and res share one table. res must simply be dropped: resetting it would
    // act on the table that self now uses.
    to->used = from->used;
    return KL_NONE;
}

// Removes the items of every other iterable from the set; the set itself (or
// the set it was copied from) as an other empties it.
static void kl_set_remove_all(kl_value_t set, kl_value_t source, size_t n, const kl_value_t *others) {
    for (size_t i = 0; i < n; i++) {
        // Identity is tested, not equality. Whatever is still in set came from source, so emptying
        // it gives the right answer, and a set is never walked while its own items are being
        // removed.
        if (others[i] == source || others[i] == set) {
            kl_hashset_reset(kl_set_of(set));
            continue;
        }
        kl_set_apply_iter(set, others[i], KL_SET_REMOVE);
    }
}

// n includes self and is at least 1, as the registration below demands; otherwise n - 1 would wrap
// around.
static kl_value_t kl_set_difference(size_t n, const kl_value_t *args) {
    kl_value_t s = kl_set_copy(args[0]);
    kl_set_remove_all(s, args[0], n - 1, args + 1);
    return s;
}

static kl_value_t kl_set_difference_update(size_t n, const kl_value_t *args) {
    // The set is passed as its own source, so s.difference_update(s) takes the emptying path.
    kl_set_remove_all(args[0], args[0], n - 1, args + 1);
    return KL_NONE;
}

static kl_value_t kl_set_isdisjoint(kl_value_t self, kl_value_t other) {
    kl_value_t buf[4];
    kl_value_t iter = kl_iter_open(other, buf);
    for (kl_value_t item; (item = kl_iter_next(iter)) != KL_NULL;) {
        // The first shared item settles the answer, so the rest of other is not consumed. An empty
        // other falls through to True.
        if (kl_hashset_find(kl_set_of(self), item, KL_SET_FIND) != KL_NULL) return KL_FALSE;
    }
    __asm__ volatile("" : : "r"(iter), "r"(other) : "memory");
    return KL_TRUE;
}

// Every element of a is in b (and, when proper, the sizes differ). The
// table is re-read at every step: a lookup may run an element's __eq__.
static bool kl_set_is_subset(kl_value_t a, kl_value_t b, bool proper) {
    kl_hashset_t *sa = kl_set_of(a), *sb = kl_set_of(b);
    // Both size tests settle the answer before any element is looked up. {1, 2} is no proper
    // subset of {1, 2}, and a set with more elements than b cannot fit into it. An empty a passes
    // the loop and counts as a subset.
    if (proper && sa->used == sb->used) return false;
    if (sa->used > sb->used) return false;
    for (size_t i = 0; i < kl_hashset_alloc_now(sa); i++) {
        kl_value_t x = kl_hashset_slot_at(sa, i);
        // Neither value is an element: such slots are empty or no longer in use.
        if (x == KL_NULL || x == KL_MARK) continue;
        if (kl_hashset_find(sb, x, KL_SET_FIND) == KL_NULL) return false;
    }
    return true;
}

// issubset and issuperset: an operand that is no set is first collected into
// a temporary set.
static kl_value_t kl_set_subset_method(kl_value_t self, kl_value_t other, bool super) {
    kl_value_t tmp = KL_NULL;
    if (!kl_is_anyset(other)) {
        tmp = kl_set_new(&kl_type_set, 0);
        kl_set_apply_iter(tmp, other, KL_SET_ADD);
        other = tmp;
    }
    // A superset test is the subset test with the operands swapped. After the conversion above,
    // other is certain to be a set, as kl_set_is_subset requires.
    bool r = super ? kl_set_is_subset(other, self, false) : kl_set_is_subset(self, other, false);
    // Only the temporary set is emptied; it never leaves this call, whereas an operand passed in
    // as a set belongs to the caller.
    if (tmp != KL_NULL) kl_hashset_reset(kl_set_of(tmp));
    return kl_bool(r);
}

static kl_value_t kl_set_issubset(kl_value_t self, kl_value_t other) { return kl_set_subset_method(self, other, false); }
static kl_value_t kl_set_issuperset(kl_value_t self, kl_value_t other) { return kl_set_subset_method(self, other, true); }

// Dispatches through the binary slot of the type, so nothing here is specific to sets; for the two
// set types it ends in kl_set_binary.
kl_value_t kl_op_contains(kl_value_t self, kl_value_t key) {
    return KL_TYPE_SLOT(kl_type_of(self), binary)(KL_BIN_CONTAINS, self, key);
}

// ---------------------------------------------------------------------------
// Type slots

static void kl_set_print(const kl_printer_t *p, kl_value_t v, int kind) {
    bool frozen = kl_type_of(v) == &kl_type_frozenset;
    kl_hashset_t *s = kl_set_of(v);
    // The empty set needs its own spelling, since {} denotes a dict.
    if (s->used == 0) {
        kl_print_text(p, frozen ? "frozenset()" : "set()");
        return;
    }
    if (frozen) kl_print_text(p, "frozenset(");
    kl_print_text(p, "{");
    // The slot index cannot tell whether a comma is due: the first element may sit in any slot.
    bool first = true;
    for (size_t i = 0; i < kl_hashset_alloc_now(s); i++) {
        kl_value_t x = kl_hashset_slot_at(s, i);
        if (x == KL_NULL || x == KL_MARK) continue;
        if (!first) kl_print_text(p, ", ");
        first = false;
        // Elements are printed as repr whatever kind asks for, so str({'a'}) also shows the
        // quotes.
        kl_value_print(p, x, KL_PRINT_REPR);
    }
    kl_print_text(p, "}");
    if (frozen) kl_print_text(p, ")");
}

static kl_value_t kl_set_unary(int op, kl_value_t v) {
    kl_hashset_t *s = kl_set_of(v);
    switch (op) {
        case KL_UNARY_BOOL: return kl_bool(s->used != 0);
        case KL_UNARY_LEN: return kl_small((kl_int_t)s->used);
        case KL_UNARY_HASH: {
            // A set can change after it has been used as a key, so it has no hash; KL_NULL reports
            // the operation as unsupported.
            if (kl_type_of(v) != &kl_type_frozenset) return KL_NULL;
            kl_cstack_check();  // items may be frozensets nested without end
            // A sum does not depend on the order the elements were added in.
            // Each element's hash is scrambled before it is added, so that
            // sets of small numbers with the same sum ({1, 4} and {2, 3}) do
            // not all hash alike.
            kl_uint_t h = (kl_uint_t)&kl_type_frozenset;
            for (size_t i = 0; i < kl_hashset_alloc_now(s); i++) {
                kl_value_t x = kl_hashset_slot_at(s, i);
                if (x == KL_NULL || x == KL_MARK) continue;
                kl_uint_t e = (kl_uint_t)kl_value_to_int_wrap(kl_apply_unary(KL_UNARY_HASH, x));
                // The multiplication wraps on purpose. It carries bits only upwards, so the shifts
                // before and after it fold high bits down; otherwise the low bits of the result
                // would depend on the low bits of the input alone.
                e = (e ^ (e >> 31)) * 0xBF58476D1CE4E5B9ull;
                h += e ^ (e >> 27);
            }
            // Drops the top bit and copies the one below it into its place, so that the value fits
            // a small int. With 64-bit words, an h of 2^62 becomes -2^62.
            return kl_small((kl_int_t)(h << 1) >> 1);
        }
        default: return KL_NULL;
    }
}

static kl_value_t kl_set_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    bool frozen = kl_type_of(lhs) == &kl_type_frozenset;
    // Comparing and finding items compares nested sets in turn.
    kl_cstack_check();
    // Must come before the test of rhs, which here is the item sought and may be of any type.
    if (op == KL_BIN_CONTAINS) return kl_bool(kl_hashset_find(kl_set_of(lhs), rhs, KL_SET_FIND) != KL_NULL);
    // Operators accept only sets on the right: {1} | [2] is unsupported, while {1}.union([2])
    // works.
    if (!kl_is_anyset(rhs)) return KL_NULL;
    switch (op) {
        case KL_BIN_LT: return kl_bool(kl_set_is_subset(lhs, rhs, true));
        case KL_BIN_GT: return kl_bool(kl_set_is_subset(rhs, lhs, true));
        case KL_BIN_LE: return kl_bool(kl_set_is_subset(lhs, rhs, false));
        case KL_BIN_GE: return kl_bool(kl_set_is_subset(rhs, lhs, false));
        case KL_BIN_EQ:
            // With equal sizes, one inclusion is enough: {1, 2} and {1, 3} pass the size test,
            // then 2 is not found.
            return kl_bool(kl_set_of(lhs)->used == kl_set_of(rhs)->used && kl_set_is_subset(lhs, rhs, false));
        case KL_BIN_OR: return kl_set_union(lhs, rhs);
        case KL_BIN_XOR: return kl_set_symmetric_difference(lhs, rhs);
        case KL_BIN_AND: return kl_set_intersection(lhs, rhs);
        case KL_BIN_SUB: {
            kl_value_t args[2] = {lhs, rhs};
            return kl_set_difference(2, args);
        }
        case KL_BIN_INPLACE_OR:
            // The in-place operators build a new object when the left side is a frozenset. A set
            // is changed and returned itself, so other references to it see the change.
            if (frozen) return kl_set_union(lhs, rhs);
            kl_set_apply_iter(lhs, rhs, KL_SET_ADD);
            return lhs;
        case KL_BIN_INPLACE_XOR:
            if (frozen) return kl_set_symmetric_difference(lhs, rhs);
            kl_set_apply_iter(lhs, rhs, KL_SET_TOGGLE);
            return lhs;
        case KL_BIN_INPLACE_AND:
            if (frozen) return kl_set_intersection(lhs, rhs);
            kl_set_intersection_update(lhs, rhs);
            return lhs;
        case KL_BIN_INPLACE_SUB: {
            kl_value_t args[2] = {lhs, rhs};
            if (frozen) return kl_set_difference(2, args);
            kl_set_difference_update(2, args);
            return lhs;
        }
        default: return KL_NULL;
    }
}

// Iteration in slot order; the table is re-read at every step.
static kl_value_t kl_set_it_next(kl_value_t iter) {
    kl_polyiter_t *it = kl_ptr<kl_polyiter_t>(iter);
    kl_hashset_t *s = kl_set_of(it->seq);
    while (it->pos < kl_hashset_alloc_now(s)) {
        // pos counts slots, not items, and moves on before the test, so the next call resumes
        // behind the item returned. With slots KL_NULL, 5, KL_MARK, 7 the calls give 5 (pos 2), 7
        // (pos 4), then KL_NULL.
        kl_value_t x = kl_hashset_slot_at(s, it->pos++);
        if (x != KL_NULL && x != KL_MARK) return x;
    }
    return KL_NULL;
}

static kl_value_t kl_set_iterate(kl_value_t obj, void *buf) { return kl_polyiter_open(buf, kl_set_it_next, obj); }

KL_CFUNC_2(kl_set_add_obj, kl_set_add);
KL_CFUNC_1(kl_set_clear_obj, kl_set_clear);
KL_CFUNC_1(kl_set_copy_obj, kl_set_copy);
KL_CFUNC_2(kl_set_discard_obj, kl_set_discard);
// The minimum of 1 in the variadic entries is self, so s.difference() without arguments is valid
// and returns a copy.
KL_CFUNC_VAR(kl_set_difference_obj, 1, KL_ARGS_MAX_POS, kl_set_difference);
KL_CFUNC_VAR(kl_set_difference_update_obj, 1, KL_ARGS_MAX_POS, kl_set_difference_update);
KL_CFUNC_2(kl_set_intersection_obj, kl_set_intersection);
KL_CFUNC_2(kl_set_intersection_update_obj, kl_set_intersection_update);
KL_CFUNC_2(kl_set_isdisjoint_obj, kl_set_isdisjoint);
KL_CFUNC_2(kl_set_issubset_obj, kl_set_issubset);
KL_CFUNC_2(kl_set_issuperset_obj, kl_set_issuperset);
KL_CFUNC_1(kl_set_pop_obj, kl_set_pop);
KL_CFUNC_2(kl_set_remove_obj, kl_set_remove);
KL_CFUNC_2(kl_set_symmetric_difference_obj, kl_set_symmetric_difference);
KL_CFUNC_2(kl_set_symmetric_difference_update_obj, kl_set_symmetric_difference_update);
KL_CFUNC_2(kl_set_union_obj, kl_set_union);
KL_CFUNC_VAR(kl_set_update_obj, 1, KL_ARGS_MAX_POS, kl_set_update);
KL_CFUNC_2(kl_op_contains_obj, kl_op_contains);

#define KL_SET_MEMBER(q, rec) {kl_qstr_value(q), (kl_value_t)&rec}

static constinit const kl_hashmap_slot_t kl_set_member_table[] = {
    KL_SET_MEMBER(KLQ_add, kl_set_add_obj),
    KL_SET_MEMBER(KLQ_clear, kl_set_clear_obj),
    KL_SET_MEMBER(KLQ_copy, kl_set_copy_obj),
    KL_SET_MEMBER(KLQ_discard, kl_set_discard_obj),
    KL_SET_MEMBER(KLQ_difference, kl_set_difference_obj),
    KL_SET_MEMBER(KLQ_difference_update, kl_set_difference_update_obj),
    KL_SET_MEMBER(KLQ_intersection, kl_set_intersection_obj),
    KL_SET_MEMBER(KLQ_intersection_update, kl_set_intersection_update_obj),
    KL_SET_MEMBER(KLQ_isdisjoint, kl_set_isdisjoint_obj),
    KL_SET_MEMBER(KLQ_issubset, kl_set_issubset_obj),
    KL_SET_MEMBER(KLQ_issuperset, kl_set_issuperset_obj),
    KL_SET_MEMBER(KLQ_pop, kl_set_pop_obj),
    KL_SET_MEMBER(KLQ_remove, kl_set_remove_obj),
    KL_SET_MEMBER(KLQ_symmetric_difference, kl_set_symmetric_difference_obj),
    KL_SET_MEMBER(KLQ_symmetric_difference_update, kl_set_symmetric_difference_update_obj),
    KL_SET_MEMBER(KLQ_union, kl_set_union_obj),
    KL_SET_MEMBER(KLQ_update, kl_set_update_obj),
    KL_SET_MEMBER(KLQ___contains__, kl_op_contains_obj),
};
// Leaves out every method that changes its set. Those functions do not check the type of self, so
// listing one here would let scripts alter a frozenset, and with it the hash it may already be
// stored under.
static constinit const kl_hashmap_slot_t kl_frozenset_member_table[] = {
    KL_SET_MEMBER(KLQ_copy, kl_set_copy_obj),
    KL_SET_MEMBER(KLQ_difference, kl_set_difference_obj),
    KL_SET_MEMBER(KLQ_intersection, kl_set_intersection_obj),
    KL_SET_MEMBER(KLQ_isdisjoint, kl_set_isdisjoint_obj),
    KL_SET_MEMBER(KLQ_issubset, kl_set_issubset_obj),
    KL_SET_MEMBER(KLQ_issuperset, kl_set_issuperset_obj),
    KL_SET_MEMBER(KLQ_symmetric_difference, kl_set_symmetric_difference_obj),
    KL_SET_MEMBER(KLQ_union, kl_set_union_obj),
    KL_SET_MEMBER(KLQ___contains__, kl_op_contains_obj),
};

static constinit const kl_dict_rec_t kl_set_members = KL_CONST_DICT_INIT(kl_set_member_table);
static constinit const kl_dict_rec_t kl_frozenset_members = KL_CONST_DICT_INIT(kl_frozenset_member_table);

// A set equals a frozenset with the same elements: equality is asked across
// the two types.
KL_TYPE(kl_type_set, KLQ_set, KL_TF_EQ_ANY_TYPE, (construct, kl_set_construct), (print, kl_set_print),
        (unary, kl_set_unary), (binary, kl_set_binary), (getiter, kl_set_iterate), (members, &kl_set_members));
// Shares every slot function with set, so these tell the types apart at run time: construct by the
// type it is given, the others by the type of the value.
KL_TYPE(kl_type_frozenset, KLQ_frozenset, KL_TF_EQ_ANY_TYPE, (construct, kl_set_construct),
        (print, kl_set_print), (unary, kl_set_unary), (binary, kl_set_binary), (getiter, kl_set_iterate),
        (members, &kl_frozenset_members));
