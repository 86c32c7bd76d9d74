// list: a growable array of value words. Slots from the length up to the
// capacity always hold the null word, so removed items are never kept alive.
//
// Code that runs while a list is being read (a comparison, a key function, a
// repr) may change the list. An array the list stops using is never freed
// explicitly here: growing may move it (the old block is left to the
// collector) and shrinking always moves to a new block, so a reader holding
// the old array keeps reading valid memory.
#include <cstring>
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"

static inline kl_list_rec_t *kl_list_rec(kl_value_t v) { return kl_ptr<kl_list_rec_t>(v); }

static kl_value_t *kl_items_alloc(size_t n) {
    if (n > SIZE_MAX / sizeof(kl_value_t)) kl_throw_no_memory(SIZE_MAX);
    return static_cast<kl_value_t *>(kl_mem_alloc_zero(n * sizeof(kl_value_t)));
}

// Gives the list a capacity of alloc items (at least its length); the slots
// past the length are cleared. Raises MemoryError with the list unchanged.
static void kl_list_realloc(kl_list_rec_t *rec, size_t alloc) {
    if (alloc > SIZE_MAX / sizeof(kl_value_t)) kl_throw_no_memory(SIZE_MAX);
    // Always a new array: resizing the old one in place could shrink it under
    // another thread that grew it meanwhile (a list is shared without a lock),
    // and readers still on the old array keep it until they are done.
    kl_value_t *old = rec->items;
    size_t len = rec->len;
    if (len > alloc) len = alloc;
    kl_value_t *items = kl_items_alloc(alloc);
    if (len != 0) memcpy(items, old, len * sizeof(kl_value_t));
    __asm__ volatile("" : : "r"(old) : "memory");
    // Threads share lists without a lock: the new items are published before
    // the capacity that covers them, so a thread that sees the new capacity
    // also sees the new items (the old array stays for readers still on it).
    __atomic_store_n(&rec->items, items, __ATOMIC_RELEASE);
    __atomic_store_n(&rec->alloc, alloc, __ATOMIC_RELEASE);
}

void kl_list_setup(kl_list_rec_t *list, size_t n) {
    size_t alloc = n < 4 ? 4 : n;
    list->base.type = &kl_type_list;
    list->items = kl_items_alloc(alloc);
    list->alloc = alloc;
    list->len = n;
}

kl_value_t kl_list_new(size_t n) {
    kl_value_t l = kl_new_instance(sizeof(kl_list_rec_t), &kl_type_list);
    kl_list_setup(kl_list_rec(l), n);
    return l;
}

kl_value_t kl_list_make(size_t n, const kl_value_t *items) {
    kl_value_t l = kl_list_new(n);
    if (items != nullptr && n != 0) memcpy(kl_list_rec(l)->items, items, n * sizeof(kl_value_t));
    return l;
}

kl_value_t kl_list_push(kl_value_t list, kl_value_t item) {
    kl_list_rec_t *rec = kl_list_rec(list);
    // Capacity before items (see kl_list_realloc); the item is stored before
    // the length that shows it. A racing push may be lost, but never writes
    // past the array it indexes.
    size_t len = __atomic_load_n(&rec->len, __ATOMIC_RELAXED);
    if (len >= __atomic_load_n(&rec->alloc, __ATOMIC_ACQUIRE)) kl_list_realloc(rec, (len > rec->alloc ? len : rec->alloc) * 2);
    kl_value_t *items = __atomic_load_n(&rec->items, __ATOMIC_ACQUIRE);
    items[len] = item;
    __atomic_store_n(&rec->len, len + 1, __ATOMIC_RELEASE);
    return KL_NONE;
}

kl_value_t kl_list_put(kl_value_t list, kl_value_t index, kl_value_t item) {
    kl_list_rec_t *rec = kl_list_rec(list);
    rec->items[kl_value_index(&kl_type_list, rec->len, index, false)] = item;
    return KL_NONE;
}

void kl_list_items(kl_value_t list, size_t *len, kl_value_t **items) {
    kl_list_rec_t *rec = kl_list_rec(list);
    *len = rec->len;
    *items = rec->items;
}

void kl_list_set_len(kl_value_t list, size_t len) { kl_list_rec(list)->len = len; }

void kl_list_push_n(kl_value_t list, size_t n, const kl_value_t *items) {
    if (n == 0) return;
    kl_list_rec_t *rec = kl_list_rec(list);
    if (n > SIZE_MAX / 4 / sizeof(kl_value_t) - rec->len) kl_throw_no_memory(SIZE_MAX);
    // Grown at least twofold, as single pushes grow it, so that repeated
    // batches cost linear time.
    if (rec->len + n > rec->alloc) kl_list_realloc(rec, rec->len + n > rec->alloc * 2 ? rec->len + n : rec->alloc * 2);
    memcpy(rec->items + rec->len, items, n * sizeof(kl_value_t));
    __atomic_store_n(&rec->len, rec->len + n, __ATOMIC_RELEASE);
}

void kl_list_extend_iter(kl_value_t list, kl_value_t iterable) {
    // The items of a tuple, and of a list other than this one, are copied
    // at once: no code runs while they are read.
    const kl_type_t *t = kl_type_of(iterable);
    if (t == &kl_type_tuple) {
        const kl_tuple_rec_t *tup = kl_ptr<const kl_tuple_rec_t>(iterable);
        kl_list_push_n(list, tup->len, tup->items);
        __asm__ volatile("" : : "r"(iterable) : "memory");
        return;
    }
    if (t == &kl_type_list && iterable != list) {
        // The source's items as they stand before the copy.
        kl_list_rec_t *src = kl_list_rec(iterable);
        size_t n = __atomic_load_n(&src->len, __ATOMIC_ACQUIRE);
        kl_value_t *items = __atomic_load_n(&src->items, __ATOMIC_ACQUIRE);
        kl_list_push_n(list, n, items);
        __asm__ volatile("" : : "r"(items) : "memory");
        return;
    }
    kl_value_t buf[4];
    kl_value_t iter = kl_iter_open(iterable, buf);
    for (kl_value_t item; (item = kl_iter_next(iter)) != KL_NULL;) kl_list_push(list, item);
    __asm__ volatile("" : : "r"(iter), "r"(iterable) : "memory");
}

// ---------------------------------------------------------------------------
// Methods

static kl_value_t kl_list_extend(kl_value_t self, kl_value_t other) {
    if (kl_type_of(other) != &kl_type_list) {
        kl_list_extend_iter(self, other);
        return KL_NONE;
    }
    kl_list_rec_t *rec = kl_list_rec(self);
    kl_list_rec_t *src = kl_list_rec(other);
    size_t added = src->len;
    if (added == 0) return KL_NONE;
    if (rec->len + added > rec->alloc) {
        if (added > SIZE_MAX / 4 / sizeof(kl_value_t) - rec->len) kl_throw_no_memory(SIZE_MAX);
        // Four spare slots at least, and at least twice the old capacity, so
        // that a list built by repeated extends costs linear time.
        size_t want = rec->len + added + 4;
        kl_list_realloc(rec, want > rec->alloc * 2 ? want : rec->alloc * 2);
    }
    // Read after the resize: the source may be the list itself.
    memcpy(rec->items + rec->len, src->items, added * sizeof(kl_value_t));
    rec->len += added;
    return KL_NONE;
}

static kl_value_t kl_list_pop_at(kl_list_rec_t *rec, size_t i) {
    kl_value_t item = rec->items[i];
    rec->len--;
    memmove(rec->items + i, rec->items + i + 1, (rec->len - i) * sizeof(kl_value_t));
    rec->items[rec->len] = KL_NULL;
    if (rec->alloc > 4 && rec->len * 2 < rec->alloc) kl_list_realloc(rec, rec->alloc / 2);
    return item;
}

static kl_value_t kl_list_pop(size_t n, const kl_value_t *args) {
    kl_list_rec_t *rec = kl_list_rec(args[0]);
    if (rec->len == 0) kl_throw_msg(&kl_type_IndexError, KL_MSG("pop from empty list"));
    size_t i = kl_value_index(&kl_type_list, rec->len, n > 1 ? args[1] : kl_small(-1), false);
    return kl_list_pop_at(rec, i);
}

static kl_value_t kl_list_append(kl_value_t self, kl_value_t item) { return kl_list_push(self, item); }

static kl_value_t kl_list_clear(kl_value_t self) {
    kl_list_rec_t *rec = kl_list_rec(self);
    rec->items = kl_items_alloc(4);
    rec->alloc = 4;
    rec->len = 0;
    return KL_NONE;
}

static kl_value_t kl_list_copy(kl_value_t self) {
    kl_list_rec_t *rec = kl_list_rec(self);
    return kl_list_make(rec->len, rec->items);
}

static kl_value_t kl_list_count(kl_value_t self, kl_value_t value) {
    kl_list_rec_t *rec = kl_list_rec(self);
    return kl_seq_count_obj(rec->items, rec->len, value);
}

static kl_value_t kl_list_index(size_t n, const kl_value_t *args) {
    kl_list_rec_t *rec = kl_list_rec(args[0]);
    return kl_seq_index_obj(rec->items, rec->len, n, args);
}

static kl_value_t kl_list_insert(kl_value_t self, kl_value_t index, kl_value_t item) {
    kl_list_rec_t *rec = kl_list_rec(self);
    kl_int_t i = kl_value_to_int(index);
    kl_int_t len = (kl_int_t)rec->len;
    if (i < 0) {
        i += len;
        if (i < 0) i = 0;
    }
    if (i > len) i = len;
    kl_list_push(self, KL_NONE);
    memmove(rec->items + i + 1, rec->items + i, (size_t)(len - i) * sizeof(kl_value_t));
    rec->items[i] = item;
    return KL_NONE;
}

static kl_value_t kl_list_remove(kl_value_t self, kl_value_t value) {
    kl_value_t args[2] = {self, value};
    kl_value_t i = kl_list_index(2, args);
    kl_list_rec_t *rec = kl_list_rec(self);
    // The equality test may have run code that shortened the list.
    if ((size_t)kl_small_get(i) >= rec->len) kl_throw_value_error(KL_MSG("object not in sequence"));
    kl_list_pop_at(rec, (size_t)kl_small_get(i));
    return KL_NONE;
}

static kl_value_t kl_list_reverse(kl_value_t self) {
    kl_list_rec_t *rec = kl_list_rec(self);
    if (rec->len < 2) return KL_NONE;
    for (size_t i = 0, j = rec->len - 1; i < j; i++, j--) {
        kl_value_t t = rec->items[i];
        rec->items[i] = rec->items[j];
        rec->items[j] = t;
    }
    return KL_NONE;
}

// ---------------------------------------------------------------------------
// Sorting: an unstable quicksort with a median-of-three pivot, which hands a
// range over to a heap sort when its partitions keep coming out lopsided.
// Both scans stop at keys equal to the pivot, so runs of equal keys are split
// evenly and the partition always ends.

struct kl_sort_t {
    kl_list_rec_t *rec;
    kl_value_t *items;      // the array being sorted
    size_t n;               // its length when the sort began
    kl_value_t key;         // None or the key function
    kl_call1_t key_call;    // the key function's calls
    bool reverse;
};

// The list must still use the same array with at least the same length once
// user code (key function, __lt__) has run; otherwise the sort stops.
static void kl_sort_check(kl_sort_t *s) {
    if (s->rec->items != s->items || s->rec->len < s->n)
        kl_throw_value_error(KL_MSG("list modified during sort"));
}

// The key of an item, the list checked after a key function ran.
static inline kl_value_t kl_sort_key(kl_sort_t *s, kl_value_t item) {
    if (s->key == KL_NONE) return item;
    kl_value_t k = kl_call1(&s->key_call, item);
    kl_sort_check(s);
    return k;
}

static bool kl_is_exact_type(kl_value_t v, const kl_type_t *type) {
    return kl_is_obj(v) && kl_ptr<kl_objhead_t>(v)->type == type;
}

// True when key a goes strictly before key b, for keys other than two small
// ints. Two floats or two strs compare without the operator dispatch and run
// no code; two tuples go straight to their item-by-item comparison. The answers are those
// of the runtime's '<'.
static bool __attribute__((noinline)) kl_sort_before_obj(kl_sort_t *s, kl_value_t a, kl_value_t b) {
    if (kl_is_obj(a) && kl_is_obj(b) && kl_ptr<kl_objhead_t>(a)->type == kl_ptr<kl_objhead_t>(b)->type) {
        const kl_type_t *t = kl_ptr<kl_objhead_t>(a)->type;
        // Two floats: their doubles ('<' is false with a NaN on either side).
        if (t == &kl_type_float) return kl_ptr<kl_boxed_float_t>(a)->value < kl_ptr<kl_boxed_float_t>(b)->value;
        // Two str objects: their bytes, read straight from the records.
        if (t == &kl_type_str) {
            const kl_heapstr_t *sa = kl_ptr<kl_heapstr_t>(a), *sb = kl_ptr<kl_heapstr_t>(b);
            size_t n = sa->len < sb->len ? sa->len : sb->len;
            int c = memcmp(sa->data, sb->data, n);
            return c < 0 || (c == 0 && sa->len < sb->len);
        }
        if (t == &kl_type_tuple) {
            kl_tuple_rec_t *ta = kl_ptr<kl_tuple_rec_t>(a), *tb = kl_ptr<kl_tuple_rec_t>(b);
            bool before = kl_seq_cmp_objs(KL_BIN_LT, ta->items, ta->len, tb->items, tb->len);
            kl_sort_check(s);
            return before;
        }
    }
    if ((kl_is_qstr(a) || kl_is_exact_type(a, &kl_type_str)) && (kl_is_qstr(b) || kl_is_exact_type(b, &kl_type_str))) {
        size_t la, lb;
        const uint8_t *da = kl_str_data(a, &la), *db = kl_str_data(b, &lb);
        return kl_seq_cmp_bytes(KL_BIN_LT, da, la, db, lb);
    }
    kl_value_t r = kl_apply_binary(KL_BIN_LT, a, b);
    kl_sort_check(s);
    return kl_value_truth(r);
}

// True when key a goes strictly before key b (after b with reverse=True).
static inline bool kl_sort_before(kl_sort_t *s, kl_value_t a, kl_value_t b) {
    if (s->reverse) {
        kl_value_t t = a;
        a = b;
        b = t;
    }
    // Two small ints compare here and run no code.
    if (kl_is_small(a) && kl_is_small(b)) return kl_small_get(a) < kl_small_get(b);
    return kl_sort_before_obj(s, a, b);
}

static bool kl_sort_item_before(kl_sort_t *s, size_t i, size_t j) {
    kl_value_t a = kl_sort_key(s, s->items[i]);
    kl_value_t b = kl_sort_key(s, s->items[j]);
    return kl_sort_before(s, a, b);
}

static inline void kl_sort_swap(kl_value_t *items, size_t i, size_t j) {
    kl_value_t t = items[i];
    items[i] = items[j];
    items[j] = t;
}

// Sorts items[head..tail] by a heap: the fall-back of a quicksort whose
// partitions keep coming out lopsided, so that no input costs more than
// n log n comparisons.
static void kl_sort_heap(kl_sort_t *s, size_t head, size_t tail) {
    kl_value_t *items = s->items;
    size_t n = tail - head + 1;
    // Moves the item at root down the heap of the first `end` items.
    auto sift = [&](size_t root, size_t end) {
        for (;;) {
            size_t child = 2 * root + 1;
            if (child >= end) return;
            if (child + 1 < end && kl_sort_item_before(s, head + child, head + child + 1)) child++;
            if (!kl_sort_item_before(s, head + root, head + child)) return;
            kl_sort_swap(items, head + root, head + child);
            root = child;
        }
    };
    for (size_t i = n / 2; i-- > 0;) sift(i, n);
    for (size_t end = n - 1; end > 0; end--) {
        kl_sort_swap(items, head, head + end);
        sift(0, end);
    }
}

// The index of the median of the items at a, b and c.
static size_t kl_sort_median(kl_sort_t *s, size_t a, size_t b, size_t c) {
    if (kl_sort_item_before(s, b, a)) {
        size_t t = a;
        a = b;
        b = t;
    }
    // Now item a does not go after item b.
    if (kl_sort_item_before(s, c, b)) return kl_sort_item_before(s, c, a) ? a : c;
    return b;
}

// depth: how many more partitions the items may take before the rest of the
// range is sorted by a heap (twice the log of the length at the start).
static void kl_sort_range(kl_sort_t *s, size_t head, size_t tail, unsigned depth) {
    kl_value_t *items = s->items;
    while (head < tail) {
        if (depth == 0) {
            kl_sort_heap(s, head, tail);
            return;
        }
        depth--;
        // The pivot, moved to the tail, is the median of three items: the
        // first, middle and last of a short range, and of a longer one the
        // items a quarter in from each end and the middle. A sorted list
        // with one small item appended (sorted again after each append)
        // would take the smallest item as the median of its first, middle
        // and last, and each pass would split off one item.
        if (tail - head >= 2) {
            size_t len = tail - head + 1, mid = head + (tail - head) / 2;
            size_t q = len >= 8 ? len / 4 : 0;
            size_t m = kl_sort_median(s, head + q, mid, tail - q);
            if (m != tail) kl_sort_swap(items, m, tail);
        }
        kl_value_t pivot = kl_sort_key(s, items[tail]);
        // Once a pass (and after every key function and comparison that
        // runs code): a second thread may change the list meanwhile.
        kl_sort_check(s);
        size_t h = head, t = tail;   // t: one past the next item to scan down
        for (;;) {
            while (h < tail) {
                kl_value_t k = kl_sort_key(s, items[h]);
                if (!kl_sort_before(s, k, pivot)) break;
                h++;
            }
            while (t > h + 1) {
                kl_value_t k = kl_sort_key(s, items[t - 1]);
                if (!kl_sort_before(s, pivot, k)) break;
                t--;
            }
            if (t <= h + 1) break;
            kl_sort_swap(items, h, t - 1);
            h++;
            t--;
        }
        // Items before h go before the pivot, items from t on (below the
        // tail) do not; the item at h does not go before it either.
        kl_sort_swap(items, h, tail);
        // The smaller side is sorted by recursion, the larger by the loop.
        size_t left = h - head, right = tail - h;
        if (left < right) {
            if (h > head) kl_sort_range(s, head, h - 1, depth);
            head = h + 1;
        } else {
            if (h < tail) kl_sort_range(s, h + 1, tail, depth);
            if (h == head) break;
            tail = h - 1;
        }
    }
}

static constinit const kl_argspec_t kl_sort_args[] = {
    {KLQ_key, KL_ARG_OBJ, KL_ARG_KW_ONLY, {.v = KL_NONE}},
    {KLQ_reverse, KL_ARG_BOOL, KL_ARG_KW_ONLY, {.b = false}},
};

kl_value_t kl_list_sort(size_t n_args, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_argval_t vals[2];
    kl_args_parse(n_args - 1, args + 1, kw, 2, kl_sort_args, vals);
    kl_sort_t s;
    s.rec = kl_list_rec(args[0]);
    s.items = s.rec->items;
    s.n = s.rec->len;
    s.key = vals[0].v;
    if (s.key != KL_NONE) kl_call1_prepare(&s.key_call, s.key);
    s.reverse = vals[1].b;
    if (s.n >= 2) kl_sort_range(&s, 0, s.n - 1, 2 * (unsigned)(63 - __builtin_clzll(s.n)) + 2);
    __asm__ volatile("" : : "r"(s.items), "r"(s.rec) : "memory");
    return KL_NONE;
}

// ---------------------------------------------------------------------------
// Type slots

kl_value_t kl_list_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(0, 1, false));
    kl_value_t l = kl_list_new(0);
    if (n_pos == 1) kl_list_extend_iter(l, args[0]);
    return l;
}

void kl_list_print(const kl_printer_t *p, kl_value_t v, int kind) {
    kl_print_frame_t frame;
    if (!kl_print_enter(&frame, v)) {
        kl_print_cycle(kind);
        kl_print_text(p, "[...]");
        return;
    }
    kl_list_rec_t *rec = kl_list_rec(v);
    int item_kind = kind == KL_PRINT_JSON ? KL_PRINT_JSON : KL_PRINT_REPR;
    const char *sep = kl_print_item_sep(p, kind);
    kl_print_text(p, "[");
    // Length and array are re-read at every step: printing an item may run
    // code that changes the list.
    for (size_t i = 0; i < rec->len; i++) {
        if (i > 0) kl_print_text(p, sep);
        kl_value_print(p, rec->items[i], item_kind);
    }
    kl_print_text(p, "]");
    kl_print_leave(&frame);
}

kl_value_t kl_list_unary(int op, kl_value_t v) {
    kl_list_rec_t *rec = kl_list_rec(v);
    switch (op) {
        case KL_UNARY_BOOL: return kl_bool(rec->len != 0);
        case KL_UNARY_LEN: return kl_small((kl_int_t)rec->len);
        default: return KL_NULL;   // lists are unhashable
    }
}

kl_value_t kl_list_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    kl_list_rec_t *a = kl_list_rec(lhs);
    bool rhs_list = kl_type_of(rhs) == &kl_type_list;
    switch (op) {
        case KL_BIN_LT: case KL_BIN_GT: case KL_BIN_EQ: case KL_BIN_LE: case KL_BIN_GE: {
            if (!rhs_list) return op == KL_BIN_EQ ? KL_FALSE : KL_NULL;
            kl_list_rec_t *b = kl_list_rec(rhs);
            kl_value_t *ai = a->items, *bi = b->items;
            bool r = kl_seq_cmp_objs(op, ai, a->len, bi, b->len);
            __asm__ volatile("" : : "r"(ai), "r"(bi) : "memory");
            return kl_bool(r);
        }
        case KL_BIN_ADD: {
            if (!rhs_list) return KL_NULL;
            kl_list_rec_t *b = kl_list_rec(rhs);
            if (a->len + b->len < a->len) kl_throw_no_memory(SIZE_MAX);
            kl_value_t r = kl_list_new(a->len + b->len);
            kl_value_t *out = kl_list_rec(r)->items;
            if (a->len != 0) memcpy(out, a->items, a->len * sizeof(kl_value_t));
            if (b->len != 0) memcpy(out + a->len, b->items, b->len * sizeof(kl_value_t));
            return r;
        }
        case KL_BIN_INPLACE_ADD:
            kl_list_extend(lhs, rhs);
            return lhs;
        case KL_BIN_MUL: {
            kl_int_t n;
            if (!kl_value_to_int_opt(rhs, &n)) return KL_NULL;
            if (n < 0) n = 0;
            if (a->len != 0 && (size_t)n > SIZE_MAX / sizeof(kl_value_t) / a->len) kl_throw_no_memory(SIZE_MAX);
            kl_value_t r = kl_list_new(a->len * (size_t)n);
            kl_seq_repeat(a->items, sizeof(kl_value_t), a->len, (size_t)n, kl_list_rec(r)->items);
            return r;
        }
        default: return KL_NULL;
    }
}

// Stores the items of a tuple or list into the range [start, stop).
static void kl_list_store_slice(kl_list_rec_t *rec, kl_value_t self, const kl_bound_slice_t *s, kl_value_t value) {
    size_t n;
    kl_value_t *src;
    kl_value_items(value, &n, &src);
    kl_value_t *copy = nullptr;
    if (value == self && n != 0) {
        // Moving the list's own items about would overwrite the source.
        copy = static_cast<kl_value_t *>(kl_mem_alloc(n * sizeof(kl_value_t)));
        memcpy(copy, src, n * sizeof(kl_value_t));
        src = copy;
    }
    size_t start = (size_t)s->start, stop = (size_t)s->stop;
    size_t len = rec->len;
    size_t tail = len - stop;
    if (n <= stop - start) {
        size_t new_len = len - (stop - start) + n;
        memcpy(rec->items + start, src, n * sizeof(kl_value_t));
        memmove(rec->items + start + n, rec->items + stop, tail * sizeof(kl_value_t));
        memset(rec->items + new_len, 0, (len - new_len) * sizeof(kl_value_t));
        rec->len = new_len;
    } else {
        size_t grow = n - (stop - start);
        if (len + grow < len) kl_throw_no_memory(SIZE_MAX);
        size_t new_len = len + grow;
        if (new_len > rec->alloc) kl_list_realloc(rec, new_len);
        memmove(rec->items + start + n, rec->items + stop, tail * sizeof(kl_value_t));
        memcpy(rec->items + start, src, n * sizeof(kl_value_t));
        rec->len = new_len;
    }
    if (copy != nullptr) kl_mem_release(copy);
    __asm__ volatile("" : : "r"(value) : "memory");
}

kl_value_t kl_list_subscript(kl_value_t obj, kl_value_t index, kl_value_t value) {
    kl_list_rec_t *rec = kl_list_rec(obj);
    if (kl_is_slice(index)) {
        kl_bound_slice_t s;
        bool unit = kl_seq_fast_slice(rec->len, index, &s);
        if (value == KL_MARK) {
            // The base of the items stays live while the copy allocates: a
            // pointer into the array's middle does not keep it, and another
            // thread may have moved the list to a new array meanwhile.
            kl_value_t *items = __atomic_load_n(&rec->items, __ATOMIC_ACQUIRE);
            kl_value_t r = unit ? kl_list_make((size_t)(s.stop - s.start), items + s.start)
                                : kl_seq_extract_slice(items, &s);
            __asm__ volatile("" : : "r"(items) : "memory");
            return r;
        }
        if (!unit) kl_throw(kl_exc_make(&kl_type_NotImplementedError));
        if (value == KL_NULL) {
            size_t start = (size_t)s.start, stop = (size_t)s.stop;
            size_t removed = stop - start;
            memmove(rec->items + start, rec->items + stop, (rec->len - stop) * sizeof(kl_value_t));
            memset(rec->items + rec->len - removed, 0, removed * sizeof(kl_value_t));
            rec->len -= removed;
            return KL_NONE;
        }
        kl_list_store_slice(rec, obj, &s, value);
        return KL_NONE;
    }
    if (value == KL_MARK) return rec->items[kl_value_index(&kl_type_list, rec->len, index, false)];
    if (value == KL_NULL) {
        kl_list_pop_at(rec, kl_value_index(&kl_type_list, rec->len, index, false));
        return KL_NONE;
    }
    kl_list_put(obj, index, value);
    return KL_NONE;
}

// The iterator's step is kl_list_iter_step, which the machine loop also
// takes in place.
kl_value_t kl_list_it_next(kl_value_t iter) { return kl_list_iter_step(kl_ptr<kl_polyiter_t>(iter)); }

kl_value_t kl_list_iterate(kl_value_t obj, void *buf) { return kl_polyiter_open(buf, kl_list_it_next, obj); }

KL_CFUNC_2(kl_list_append_obj, kl_list_append);
KL_CFUNC_1(kl_list_clear_obj, kl_list_clear);
KL_CFUNC_1(kl_list_copy_obj, kl_list_copy);
KL_CFUNC_2(kl_list_count_obj, kl_list_count);
KL_CFUNC_2(kl_list_extend_obj, kl_list_extend);
KL_CFUNC_VAR(kl_list_index_obj, 2, 4, kl_list_index);
KL_CFUNC_3(kl_list_insert_obj, kl_list_insert);
KL_CFUNC_VAR(kl_list_pop_obj, 1, 2, kl_list_pop);
KL_CFUNC_2(kl_list_remove_obj, kl_list_remove);
KL_CFUNC_1(kl_list_reverse_obj, kl_list_reverse);
KL_CFUNC_VAR(kl_list_sort_obj, 1, 1, kl_list_sort);

static constinit const kl_hashmap_slot_t kl_list_member_table[] = {
    {kl_qstr_value(KLQ_append), (kl_value_t)&kl_list_append_obj},
    {kl_qstr_value(KLQ_clear), (kl_value_t)&kl_list_clear_obj},
    {kl_qstr_value(KLQ_copy), (kl_value_t)&kl_list_copy_obj},
    {kl_qstr_value(KLQ_count), (kl_value_t)&kl_list_count_obj},
    {kl_qstr_value(KLQ_extend), (kl_value_t)&kl_list_extend_obj},
    {kl_qstr_value(KLQ_index), (kl_value_t)&kl_list_index_obj},
    {kl_qstr_value(KLQ_insert), (kl_value_t)&kl_list_insert_obj},
    {kl_qstr_value(KLQ_pop), (kl_value_t)&kl_list_pop_obj},
    {kl_qstr_value(KLQ_remove), (kl_value_t)&kl_list_remove_obj},
    {kl_qstr_value(KLQ_reverse), (kl_value_t)&kl_list_reverse_obj},
    {kl_qstr_value(KLQ_sort), (kl_value_t)&kl_list_sort_obj},
};
static constinit const kl_dict_rec_t kl_list_members = KL_CONST_DICT_INIT(kl_list_member_table);

KL_TYPE(kl_type_list, KLQ_list, 0, (construct, kl_list_construct), (print, kl_list_print),
        (unary, kl_list_unary), (binary, kl_list_binary), (subscript, kl_list_subscript),
        (getiter, kl_list_iterate), (members, &kl_list_members));
