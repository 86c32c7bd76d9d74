// The container types: list, tuple, dict and OrderedDict, set and frozenset,
// deque, and the sequence helpers they share with the string and binary
// types (slices, repetition, comparison, index and count).
#pragma once

#include "kelbo.h"
#include "obj.h"

// ---------------------------------------------------------------------------
// Iterators and slices shared by the sequence types

// The polymorphic iterator: any record whose first two words are the type
// `iterator` and its own next function. The iterators of list, tuple and set
// are 4-word buffers {type, next, sequence, position}.
struct kl_polyiter_t {
    kl_objhead_t base;
    kl_iternext_fn next;
    kl_value_t seq;
    size_t pos;
};
static_assert(sizeof(kl_polyiter_t) == 4 * sizeof(kl_value_t));
extern const kl_type_t kl_type_polyiter;
kl_value_t kl_polyiter_next(kl_value_t iter);
// Fills the caller's buffer (or a new heap record when buf is null).
kl_value_t kl_polyiter_open(void *buf, kl_iternext_fn next, kl_value_t seq);
// The next item of a list, tuple or set iterator (the common loop), by its
// own next function at once, as the generic path would reach it.
inline kl_value_t kl_polyiter_step(kl_value_t iter) {
    kl_ctx()->stop_iter_value = KL_NULL;
    return kl_ptr<kl_polyiter_t>(iter)->next(iter);
}

// The next item of a list's iterator, null at the end. The length is
// compared at every step, so items appended while iterating are visited. The
// object of the item after it is fetched into the cache ahead of its turn:
// items made apart from each other lie scattered in the heap, and the loop's
// first touch of each would otherwise wait for memory.
inline kl_value_t kl_list_iter_step(kl_polyiter_t *it) {
    kl_list_rec_t *rec = kl_ptr<kl_list_rec_t>(it->seq);
    size_t pos = it->pos;
    if (pos >= rec->len) return KL_NULL;
    it->pos = pos + 1;
    if (pos + 1 < rec->len && kl_is_obj(rec->items[pos + 1])) {
        const uint8_t *next = kl_ptr<uint8_t>(rec->items[pos + 1]);
        __builtin_prefetch(next);
        __builtin_prefetch(next + 64);
    }
    return rec->items[pos];
}
// The next function of list iterators.
kl_value_t kl_list_it_next(kl_value_t iter);

// The range iterator fits the caller's 4-word buffer. The machine loop
// steps it inline.
struct kl_range_iter_t {
    kl_objhead_t base;
    kl_int_t cur, stop, step;
};
static_assert(sizeof(kl_range_iter_t) == 4 * sizeof(kl_value_t));
extern const kl_type_t kl_type_range_iter;
// The range iterator's next value, or null at the end. A step past the end
// of the word range ends the iteration next time.
inline kl_value_t kl_range_iter_step(kl_range_iter_t *it) {
    kl_int_t cur = it->cur;
    if (it->step > 0 ? cur >= it->stop : cur <= it->stop) return KL_NULL;
    if (__builtin_add_overflow(cur, it->step, &it->cur)) it->cur = it->stop;
    return kl_small_fits(cur) ? kl_small(cur) : kl_int_from_word(cur);
}

// slice objects: the three words as given (None when absent).
struct kl_slice_t {
    kl_objhead_t base;
    kl_value_t start, stop, step;
};
// A slice normalised for a sequence length.
struct kl_bound_slice_t {
    kl_int_t start, stop, step;
};
extern const kl_type_t kl_type_slice;
kl_value_t kl_slice_make(kl_value_t start, kl_value_t stop, kl_value_t step);
void kl_slice_indices(kl_value_t slice, size_t length, kl_bound_slice_t *out);
inline bool kl_is_slice(kl_value_t v) { return kl_is_obj(v) && kl_ptr<kl_objhead_t>(v)->type == &kl_type_slice; }

// ---------------------------------------------------------------------------
// Sequence helpers

void kl_seq_repeat(const void *source, size_t item_size, size_t count, size_t times, void *dest);
bool kl_seq_fast_slice(size_t length, kl_value_t slice, kl_bound_slice_t *out);
kl_value_t kl_seq_extract_slice(const kl_value_t *items, const kl_bound_slice_t *slice);
bool kl_seq_cmp_bytes(int op, const uint8_t *a, size_t a_len, const uint8_t *b, size_t b_len);
bool kl_seq_cmp_objs(int op, const kl_value_t *a, size_t a_len, const kl_value_t *b, size_t b_len);
kl_value_t kl_seq_index_obj(const kl_value_t *items, size_t len, size_t n_args, const kl_value_t *args);
kl_value_t kl_seq_count_obj(const kl_value_t *items, size_t len, kl_value_t value);

// Containers being printed: a container already being printed further out
// prints as "[...]" (or "{...}"). The frame lives in the printing function's
// stack frame and is also an unwind hook, so a raise while an item prints
// unlinks it again.
struct kl_print_frame_t {
    kl_unwind_hook_t hook;      // first member: the hook record is the frame
    kl_print_frame_t *outer;
    kl_value_t container;
    size_t depth;               // containers open, this one included
};
// Deeper nesting raises RuntimeError: the search for a container in the
// open ones takes time in proportion to the depth.
constexpr size_t KL_PRINT_DEPTH_MAX = 10000;
bool kl_print_enter(kl_print_frame_t *frame, kl_value_t container);
void kl_print_leave(kl_print_frame_t *frame);
// The separators of a print kind: ", " and ": ", or the JSON record's texts.
// JSON has no form for a container that holds itself: ValueError in that
// kind, nothing in the others.
void kl_print_cycle(int kind);
const char *kl_print_item_sep(const kl_printer_t *p, int kind);
const char *kl_print_key_sep(const kl_printer_t *p, int kind);
// Items in repr kind (JSON kind for JSON) separated by the item separator.
void kl_print_items(const kl_printer_t *p, const kl_value_t *items, size_t n, int kind);

// ---------------------------------------------------------------------------
// list

kl_value_t kl_list_new(size_t n);
kl_value_t kl_list_put(kl_value_t list, kl_value_t index, kl_value_t item);
void kl_list_items(kl_value_t list, size_t *len, kl_value_t **items);
void kl_list_set_len(kl_value_t list, size_t len);
void kl_list_extend_iter(kl_value_t list, kl_value_t iterable);
// Appends n items (not the list's own) in one step, growing the array once.
void kl_list_push_n(kl_value_t list, size_t n, const kl_value_t *items);
kl_value_t kl_list_sort(size_t n_args, const kl_value_t *args, kl_hashmap_t *kw);
kl_value_t kl_list_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);
void kl_list_print(const kl_printer_t *printer, kl_value_t obj, int kind);
kl_value_t kl_list_unary(int op, kl_value_t obj);
kl_value_t kl_list_binary(int op, kl_value_t lhs, kl_value_t rhs);
kl_value_t kl_list_subscript(kl_value_t obj, kl_value_t index, kl_value_t value);
kl_value_t kl_list_iterate(kl_value_t obj, void *buf);

// ---------------------------------------------------------------------------
// tuple

void kl_tuple_items(kl_value_t tuple, size_t *len, kl_value_t **items);
void kl_tuple_release(kl_value_t tuple);
kl_value_t kl_tuple_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);
void kl_tuple_print(const kl_printer_t *printer, kl_value_t obj, int kind);
kl_value_t kl_tuple_unary(int op, kl_value_t obj);
kl_value_t kl_tuple_binary(int op, kl_value_t lhs, kl_value_t rhs);
kl_value_t kl_tuple_subscript(kl_value_t obj, kl_value_t index, kl_value_t value);
kl_value_t kl_tuple_iterate(kl_value_t obj, void *buf);

// ---------------------------------------------------------------------------
// dict and OrderedDict

extern const kl_type_t kl_type_OrderedDict, kl_type_dict_view, kl_type_dict_iter;
void kl_dict_setup(kl_dict_rec_t *dict, size_t n);
kl_value_t kl_dict_put(kl_value_t dict, kl_value_t key, kl_value_t value);
kl_value_t kl_dict_fetch(kl_value_t dict, kl_value_t key);
void kl_dict_delete(kl_value_t dict, kl_value_t key);
bool kl_dict_check(kl_value_t obj);
size_t kl_dict_len(kl_value_t dict);
kl_hashmap_slot_t *kl_dict_next_entry(kl_value_t dict, size_t *pos);
// The next item of an enumerate, zip or dict iterator of the given type as
// its n parts, for a loop that unpacks them at once: 1 with parts[0..n)
// set, 0 when the iterator is done, -1 when it makes other items (a zip of
// another number of iterables, a dict's keys or values), which take the
// usual step.
int kl_iter_next_parts(const kl_type_t *type, kl_value_t iter, size_t n, kl_value_t *parts);
kl_value_t kl_dict_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);

// The __getitem__, __setitem__ and __delitem__ methods of dict, and the
// __contains__ method of set and frozenset: they call the type's own slots.
kl_value_t kl_op_getitem(kl_value_t self, kl_value_t key);
kl_value_t kl_op_setitem(kl_value_t self, kl_value_t key, kl_value_t value);
kl_value_t kl_op_delitem(kl_value_t self, kl_value_t key);
kl_value_t kl_op_contains(kl_value_t self, kl_value_t key);

// ---------------------------------------------------------------------------
// set and frozenset

struct kl_set_rec_t {
    kl_objhead_t base;
    kl_hashset_t set;
};
extern const kl_type_t kl_type_set, kl_type_frozenset;
kl_value_t kl_set_make(size_t n, const kl_value_t *items);
kl_value_t kl_set_add_item(kl_value_t set, kl_value_t item);

// ---------------------------------------------------------------------------
// deque

struct kl_deque_t {
    kl_objhead_t base;
    size_t alloc;           // ring size: maximum length + 1
    size_t i_get;           // oldest item
    size_t i_put;           // where the next item goes
    kl_value_t *items;
    uint32_t flags;         // bit 0: IndexError on overflow instead of dropping
};
extern const kl_type_t kl_type_deque;
kl_value_t kl_deque_append(kl_value_t deque, kl_value_t item);
