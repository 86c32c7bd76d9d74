// The iterator types behind enumerate, filter, map, zip and reversed, the
// getitem iterator, the finalised polymorphic iterator, range and its
// iterator, slice attributes, property, named tuples and attribute tuples.
#include <cstring>
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/iter.h"
#include "core/map.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/number.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"

// ---------------------------------------------------------------------------
// enumerate

struct kl_enumerate_t {
    kl_objhead_t base;
    // Already opened by the constructor, so each step can call kl_iter_next on it directly.
    kl_value_t iter;
    // Number paired with the next item; it moves on only after an item has been obtained.
    kl_int_t index;
};

static constinit const kl_argspec_t kl_enumerate_args[] = {
    {KLQ_iterable, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NULL}},
    {KLQ_start, KL_ARG_OBJ, 0, {.v = kl_small(0)}},
};

// Converts start before it opens the iterable, so a start that fails conversion leaves the
// iterable untouched. The object is allocated last, when both of its fields are ready to be
// stored.
kl_value_t kl_enumerate_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_argval_t v[2];
    kl_args_parse_kwarray(n_pos, n_kw, args, 2, kl_enumerate_args, v);
    kl_int_t start = kl_int_to_word_checked(v[1].v);
    kl_value_t iter = kl_iter_open(v[0].v, nullptr);
    kl_enumerate_t *e = kl_ptr<kl_enumerate_t>(kl_new_instance(sizeof(kl_enumerate_t), &kl_type_enumerate));
    e->iter = iter;
    e->index = start;
    return kl_obj(e);
}

// The next index and item of an enumerate into pair; false when done.
static bool kl_enumerate_step(kl_enumerate_t *e, kl_value_t *pair) {
    // KL_NULL marks the end of iteration. It is tested before pair is written, so at the end both
    // pair and the index keep their old contents.
    kl_value_t item = kl_iter_next(e->iter);
    if (item == KL_NULL) return false;
    pair[0] = kl_int_from_word(e->index);
    pair[1] = item;
    e->index++;
    return true;
}

// Wraps the shared step in a new tuple. kl_iter_next_parts uses the same step without the tuple,
// so both routes advance the same index and iterator.
static kl_value_t kl_enumerate_next(kl_value_t self) {
    kl_value_t pair[2];
    if (!kl_enumerate_step(kl_ptr<kl_enumerate_t>(self), pair)) return KL_NULL;
    return kl_tuple_make(2, pair);
}

KL_TYPE(kl_type_enumerate, KLQ_enumerate, KL_TF_ITER_NEXT, (construct, kl_enumerate_construct),
        (iternext, kl_enumerate_next));

// ---------------------------------------------------------------------------
// filter

struct kl_filter_t {
    kl_objhead_t base;
    kl_value_t fun;         // None: the item's own truth
    kl_value_t iter;
};

// Takes exactly two arguments, the function and then the iterable. The function is stored as
// given; whether it is None is decided at each step.
kl_value_t kl_filter_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(2, 2, false));
    kl_value_t iter = kl_iter_open(args[1], nullptr);
    kl_filter_t *f = kl_ptr<kl_filter_t>(kl_new_instance(sizeof(kl_filter_t), &kl_type_filter));
    f->fun = args[0];
    f->iter = iter;
    return kl_obj(f);
}

// Pulls items until one passes, so a single call may consume many items from the underlying
// iterator, or run it to its end. The item itself is returned, not the result of the test.
static kl_value_t kl_filter_next(kl_value_t self) {
    kl_filter_t *f = kl_ptr<kl_filter_t>(self);
    for (;;) {
        kl_value_t item = kl_iter_next(f->iter);
        if (item == KL_NULL) return KL_NULL;
        kl_value_t test = f->fun == KL_NONE ? item : kl_invoke1(f->fun, item);
        if (kl_value_truth(test)) return item;
    }
}

KL_TYPE(kl_type_filter, KLQ_filter, KL_TF_ITER_NEXT, (construct, kl_filter_construct),
        (iternext, kl_filter_next));

// ---------------------------------------------------------------------------
// map

struct kl_map_t {
    // Number of entries in iters, which is also the number of arguments passed to fun at each
    // step.
    kl_objhead_t base;
    size_t n;
    kl_value_t fun;
    kl_value_t iters[];
};

// At least one iterable is required, so n is at least 1. Without that, kl_map_next would have no
// iterator to tell it to stop and would call the function for ever.
kl_value_t kl_map_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(2, KL_ARGS_MAX_POS, false));
    size_t n = n_pos - 1;
    // One block holds the header and the n iterators, as iters is the open-ended tail of the
    // struct.
    kl_map_t *m = kl_ptr<kl_map_t>(kl_new_instance(sizeof(kl_map_t) + n * sizeof(kl_value_t), &kl_type_map));
    m->n = n;
    m->fun = args[0];
    for (size_t i = 0; i < n; i++) m->iters[i] = kl_iter_open(args[i + 1], nullptr);
    return kl_obj(m);
}

// Gathers one item from each iterator and then calls the function with them. The shortest iterable
// ends the map: with inputs [1, 2, 3] and [4], the second step takes 2 from the first, finds the
// second finished, and returns KL_NULL with the 2 dropped.
static kl_value_t kl_map_next(kl_value_t self) {
    kl_map_t *m = kl_ptr<kl_map_t>(self);
    // The call's arguments: on the stack for the usual few iterables.
    kl_value_t local[8] = {};
    // Up to 8 values fit in local; a ninth iterable moves the whole array to the heap. The later
    // comparisons with local decide whether there is a block to release, so each return after this
    // point needs one.
    kl_value_t *values = m->n <= 8 ? local : static_cast<kl_value_t *>(kl_mem_alloc(m->n * sizeof(kl_value_t)));
    for (size_t i = 0; i < m->n; i++) {
        values[i] = kl_iter_next(m->iters[i]);
        if (values[i] == KL_NULL) {
            if (values != local) kl_mem_release(values);
            return KL_NULL;
        }
    }
    kl_value_t r = kl_invoke(m->fun, m->n, 0, values);
    if (values != local) kl_mem_release(values);
    return r;
}

KL_TYPE(kl_type_map, KLQ_map, KL_TF_ITER_NEXT, (construct, kl_map_construct), (iternext, kl_map_next));

// ---------------------------------------------------------------------------
// zip

struct kl_zip_t {
    kl_objhead_t base;
    size_t n;
    kl_value_t iters[];
};

// Accepts no iterables at all, in which case n is 0 and kl_zip_next has to handle that itself.
kl_value_t kl_zip_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(0, KL_ARGS_MAX_POS, false));
    kl_zip_t *z = kl_ptr<kl_zip_t>(kl_new_instance(sizeof(kl_zip_t) + n_pos * sizeof(kl_value_t), &kl_type_zip));
    z->n = n_pos;
    for (size_t i = 0; i < n_pos; i++) z->iters[i] = kl_iter_open(args[i], nullptr);
    return kl_obj(z);
}

// The next item of each of a zip's iterators into out; false as soon as one
// is done (the items taken before it are dropped).
static bool kl_zip_step(kl_zip_t *z, kl_value_t *out) {
    for (size_t i = 0; i < z->n; i++) {
        kl_value_t item = kl_iter_next(z->iters[i]);
        if (item == KL_NULL) return false;
        out[i] = item;
    }
    return true;
}

static kl_value_t kl_zip_next(kl_value_t self) {
    kl_zip_t *z = kl_ptr<kl_zip_t>(self);
    // With no iterators kl_zip_step would succeed at once each time, and zip() would yield empty
    // tuples for ever.
    if (z->n == 0) return KL_NULL;
    // The tuple is made first, without items, so that kl_zip_step can write straight into it and
    // no second copy is needed.
    kl_value_t t = kl_tuple_make(z->n, nullptr);
    if (!kl_zip_step(z, kl_ptr<kl_tuple_rec_t>(t)->items)) {
        // The tuple never escaped: give it back at once.
        kl_tuple_release(t);
        return KL_NULL;
    }
    return t;
}

KL_TYPE(kl_type_zip, KLQ_zip, KL_TF_ITER_NEXT, (construct, kl_zip_construct), (iternext, kl_zip_next));

int kl_dict_iter_next_pair(kl_value_t iter, kl_value_t *parts);

// Steps an iterator and unpacks its item directly into parts, avoiding a temporary tuple. For
// enumerate and zip, 1 means parts is filled, 0 means the iterator is done, and -1 means n does
// not match the item's size. The -1 is decided before anything is consumed, so a caller can still
// take the ordinary step.
int kl_iter_next_parts(const kl_type_t *type, kl_value_t iter, size_t n, kl_value_t *parts) {
    if (type == &kl_type_enumerate) {
        if (n != 2) return -1;
        return kl_enumerate_step(kl_ptr<kl_enumerate_t>(iter), parts) ? 1 : 0;
    }
    if (type == &kl_type_zip) {
        kl_zip_t *z = kl_ptr<kl_zip_t>(iter);
        // A zip of three iterators can only be unpacked into three parts. The zero case is refused
        // too, since kl_zip_step would report success without end.
        if (z->n != n || n == 0) return -1;
        // On 0 the leading parts may already have been overwritten, because the items are stored
        // one at a time until an iterator runs out.
        return kl_zip_step(z, parts) ? 1 : 0;
    }
    if (n != 2) return -1;
    // For the remaining types the answer of kl_dict_iter_next_pair is passed on unchanged.
    return kl_dict_iter_next_pair(iter, parts);
}

// ---------------------------------------------------------------------------
// reversed

struct kl_reversed_t {
    kl_objhead_t base;
    kl_value_t seq;
    // Number of items still to give, and so one more than the next index to read.
    size_t remaining;
};

// An object's own __reversed__ takes priority and its result is returned as it is, so the value
// need not be a kl_reversed_t. Otherwise the object is read by length and index, with the length
// taken once here: items appended later are not visited.
kl_value_t kl_reversed_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(1, 1, false));
    kl_value_t seq = args[0];
    kl_value_t pair[2];
    kl_method_find(seq, KLQ___reversed__, pair);
    // The pair holds the callable and its self, the layout that kl_invoke_method expects, with no
    // further arguments.
    if (pair[0] != KL_NULL) return kl_invoke_method(0, 0, pair);
    kl_int_t len = kl_int_to_word_checked(kl_builtins_len(seq));
    kl_reversed_t *r = kl_ptr<kl_reversed_t>(kl_new_instance(sizeof(kl_reversed_t), &kl_type_reversed));
    r->seq = seq;
    r->remaining = len < 0 ? 0 : (size_t)len;
    return kl_obj(r);
}

static kl_value_t kl_reversed_next(kl_value_t self) {
    kl_reversed_t *r = kl_ptr<kl_reversed_t>(self);
    if (r->remaining == 0) return KL_NULL;
    // Lowering the count first turns it into the index: a length of 3 reads 2, 1, 0. It also means
    // that if the subscript raises, the next call goes on to the index below rather than repeating
    // this one.
    r->remaining--;
    // KL_MARK as the value asks for a load rather than a store or delete.
    return kl_value_subscript(r->seq, kl_int_from_uword(r->remaining), KL_MARK);
}

KL_TYPE(kl_type_reversed, KLQ_reversed, KL_TF_ITER_NEXT, (construct, kl_reversed_construct),
        (iternext, kl_reversed_next));

// ---------------------------------------------------------------------------
// The getitem iterator: obj[0], obj[1], ... until IndexError or
// StopIteration. Its last three words are laid out as a method call: the
// callable, its self (or null) and the index argument.

struct kl_getitem_iter_t {
    kl_objhead_t base;
    kl_value_t call[3];     // callable (null once ended), self, index (small int)
};
// One header word and three call words, with no padding. kl_getitem_iter_make can build this
// object in a caller's buffer, so any growth here changes how much that buffer must hold.
static_assert(sizeof(kl_getitem_iter_t) == 4 * sizeof(kl_value_t));

// Calls the stored method with the current index under an exception guard and turns the two
// exceptions that end a sequence into KL_NULL. Once ended it stays ended, even if the object would
// later accept the index.
static kl_value_t kl_getitem_iter_next(kl_value_t self) {
    kl_getitem_iter_t *it = kl_ptr<kl_getitem_iter_t>(self);
    if (it->call[0] == KL_NULL) return KL_NULL;
    kl_guard_t guard;
    // Returns 0 when the guard is set up. An exception raised inside the call comes back to this
    // point with a non-zero result and the exception in guard.value.
    if (kl_guard_push(&guard) == 0) {
        kl_value_t item = kl_invoke_method(1, 0, it->call);
        kl_guard_pop();
        // The index advances only after a successful call, so a call that raises some other
        // exception is tried again with the same index if iteration resumes.
        it->call[2] = kl_int_from_word(kl_small_get(it->call[2]) + 1);
        return item;
    }
    kl_value_t exc = guard.value;
    const kl_type_t *t = kl_type_of(exc);
    // The types are compared exactly, so an instance of a subclass of IndexError or StopIteration
    // is raised again rather than ending the iteration.
    if (t != &kl_type_StopIteration && t != &kl_type_IndexError) kl_unwind(exc);
    // A null callable is the ended state tested at the top of this function.
    it->call[0] = KL_NULL;
    return KL_NULL;
}

KL_TYPE(kl_type_getitem_iter, KLQ_iterator, KL_TF_ITER_NEXT, (iternext, kl_getitem_iter_next));

// pair is the callable and self from a method lookup, copied so the caller's array can go. With a
// buffer the iterator is built in place and must not outlive it; with null it is allocated.
kl_value_t kl_getitem_iter_make(kl_value_t *pair, void *buf) {
    kl_getitem_iter_t *it = buf != nullptr ? static_cast<kl_getitem_iter_t *>(buf) : kl_new<kl_getitem_iter_t>();
    it->base.type = &kl_type_getitem_iter;
    it->call[0] = pair[0];
    it->call[1] = pair[1];
    it->call[2] = kl_small(0);
    return kl_obj(it);
}

// ---------------------------------------------------------------------------
// The polymorphic iterator with a finaliser

kl_value_t kl_polyiter_del(kl_value_t iter) {
    kl_polyiter_final_t *it = kl_ptr<kl_polyiter_final_t>(iter);
    // The finaliser is read and cleared before it is called, so a call back into this function, or
    // an exception from the finaliser, cannot make it run a second time.
    kl_iter_final_fn fin = it->finaliser;
    // Runs once, even when __del__ is also called by hand.
    it->finaliser = nullptr;
    if (fin != nullptr) fin(iter);
    return KL_NONE;
}

static KL_CFUNC_1(kl_polyiter_del_obj, kl_polyiter_del);

static constinit const kl_hashmap_slot_t kl_polyiter_final_member_table[] = {
    KL_MEMBER(KLQ___del__, kl_polyiter_del_obj),
};
static constinit const kl_dict_rec_t kl_polyiter_final_members = KL_CONST_DICT_INIT(kl_polyiter_final_member_table);

KL_TYPE(kl_type_polyiter_final, KLQ_iterator, KL_TF_ITER_NEXT, (iternext, kl_polyiter_next),
        (members, &kl_polyiter_final_members));

// Makes an iterator whose struct may extend kl_polyiter_final_t with fields of its own; size
// covers the whole struct. The caller fills in those extra fields after this returns, and the
// finaliser later receives the iterator itself to reach them.
kl_value_t kl_polyiter_final_make(size_t size, kl_iternext_fn next, kl_iter_final_fn finaliser) {
    // Raises a size that is too small, so that the two function pointers stored below fit.
    if (size < sizeof(kl_polyiter_final_t)) size = sizeof(kl_polyiter_final_t);
    kl_value_t v = kl_new_instance_final(size, &kl_type_polyiter_final);
    kl_polyiter_final_t *it = kl_ptr<kl_polyiter_final_t>(v);
    it->next = next;
    it->finaliser = finaliser;
    return v;
}

// ---------------------------------------------------------------------------
// range
//
// Bounds and step are machine words. Lengths and intermediate products are
// worked out in 128 bits so that no range overflows; a length or a value
// beyond the small-int range becomes a big int through the number layer.

typedef __int128 kl_wide_t;

// Counts the values by dividing the distance by the step, rounded up. range(0, 10, 3) gives (10 +
// 3 - 1) / 3 = 4, for 0, 3, 6, 9; range(10, 0, -3) gives (-10 - 3 + 1) / -3 = 4, for 10, 7, 4, 1.
// Bounds that run against the step give zero or less, which becomes 0. The step must not be zero.
static kl_uint_t kl_range_len_of(kl_int_t start, kl_int_t stop, kl_int_t step) {
    kl_wide_t n;
    if (step > 0) n = ((kl_wide_t)stop - start + step - 1) / step;
    else n = ((kl_wide_t)stop - start + step + 1) / step;
    // The longest range, from the lowest to the highest word with step 1, has one value fewer than
    // the unsigned word can count, so the cast loses nothing.
    return n > 0 ? (kl_uint_t)n : 0;
}

kl_uint_t kl_range_length(const kl_range_t *r) { return kl_range_len_of(r->start, r->stop, r->step); }

static kl_value_t kl_range_new(kl_int_t start, kl_int_t stop, kl_int_t step) {
    kl_range_t *r = kl_ptr<kl_range_t>(kl_new_instance(sizeof(kl_range_t), &kl_type_range));
    r->start = start;
    r->stop = stop;
    r->step = step;
    return kl_obj(r);
}

// With one argument it is the stop; with two or three the first is the start. Start defaults to 0
// and step to 1.
kl_value_t kl_range_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(1, 3, false));
    kl_int_t start = 0, stop, step = 1;
    if (n_pos == 1) {
        stop = kl_int_to_word_checked(args[0]);
    } else {
        start = kl_int_to_word_checked(args[0]);
        stop = kl_int_to_word_checked(args[1]);
        if (n_pos == 3) {
            step = kl_int_to_word_checked(args[2]);
            // Zero must be kept out here because the length and membership code divide by the
            // step.
            if (step == 0) kl_throw_value_error(KL_MSG("range() arg 3 must not be zero"));
        }
    }
    return kl_range_new(start, stop, step);
}

// The start is printed even when it was not given, and the step only when it is not 1: range(5)
// prints as range(0, 5).
static void kl_range_print(const kl_printer_t *p, kl_value_t v, int kind) {
    const kl_range_t *r = kl_ptr<kl_range_t>(v);
    kl_printer_format(p, "range(%ld, %ld", (long)r->start, (long)r->stop);
    if (r->step == 1) kl_print_text(p, ")");
    else kl_printer_format(p, ", %ld)", (long)r->step);
}

static kl_value_t kl_range_unary(int op, kl_value_t v) {
    const kl_range_t *r = kl_ptr<kl_range_t>(v);
    switch (op) {
        case KL_UNARY_BOOL: return kl_bool(kl_range_length(r) > 0);
        // Uses the unsigned conversion because a length may exceed the largest signed word.
        case KL_UNARY_LEN: return kl_int_from_uword(kl_range_length(r));
        default: return KL_NULL;
    }
}

// Membership of a small int is arithmetic; everything else is left to the
// runtime, which walks the range.
static kl_value_t kl_range_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    if (op != KL_BIN_CONTAINS || !kl_is_small(rhs)) return KL_NULL;
    const kl_range_t *r = kl_ptr<kl_range_t>(lhs);
    kl_int_t x = kl_small_get(rhs);
    // The stop is excluded in both directions, so the comparisons swap with the sign of the step.
    bool inside = r->step > 0 ? (x >= r->start && x < r->stop) : (x <= r->start && x > r->stop);
    if (!inside) return KL_FALSE;
    // Taken in 128 bits since the distance between two words can exceed a word. For range(1, 10,
    // 3), 7 gives 6, which 3 divides, so it is a member; 8 gives 7 and is not. The test also works
    // for a negative step, as only a zero remainder matters.
    kl_wide_t d = (kl_wide_t)x - r->start;
    return kl_bool(d % r->step == 0);
}

// The value at position i (0 <= i < length): it lies between the bounds, so
// the wrapping word arithmetic gives it exactly.
static inline kl_int_t kl_range_at(const kl_range_t *r, kl_uint_t i) {
    // The arithmetic is unsigned because signed overflow is undefined. A negative step still works
    // by wrapping: range(10, 0, -3) at position 2 gives 10 - 6 = 4.
    return (kl_int_t)((kl_uint_t)r->start + i * (kl_uint_t)r->step);
}

// A word that a new range keeps: values past the word range are clamped,
// which keeps the range's length (all its values lie within the words).
static kl_int_t kl_range_clamp(kl_wide_t v) {
    if (v > (kl_wide_t)INTPTR_MAX) return INTPTR_MAX;
    if (v < (kl_wide_t)INTPTR_MIN) return INTPTR_MIN;
    return (kl_int_t)v;
}

// A slice gives a new range without visiting any values; an integer gives one value. Stores and
// deletes are declined with KL_NULL, since only KL_MARK means a load.
static kl_value_t kl_range_subscript(kl_value_t obj, kl_value_t index, kl_value_t value) {
    if (value != KL_MARK) return KL_NULL;
    const kl_range_t *r = kl_ptr<kl_range_t>(obj);
    kl_uint_t len = kl_range_length(r);
    if (kl_is_slice(index)) {
        // Slice bounds are signed words: a longer range cannot be sliced.
        if (len > (kl_uint_t)INTPTR_MAX) kl_throw_msg(&kl_type_OverflowError, KL_MSG("range too large"));
        kl_bound_slice_t s;
        kl_slice_indices(index, len, &s);
        // Slice positions are scaled by the range's step and moved by its start. For range(0, 10,
        // 2)[1:4] the step is 2 * 1 = 2, the start 0 + 2 * 1 = 2 and the stop 0 + 2 * 4 = 8, so
        // the result is range(2, 8, 2).
        kl_wide_t step = (kl_wide_t)r->step * s.step;
        if (step > (kl_wide_t)INTPTR_MAX || step < (kl_wide_t)INTPTR_MIN)
            kl_throw_msg(&kl_type_OverflowError, KL_MSG("range step too large"));
        return kl_range_new(kl_range_clamp(r->start + (kl_wide_t)r->step * s.start),
                            kl_range_clamp(r->start + (kl_wide_t)r->step * s.stop), (kl_int_t)step);
    }
    kl_int_t i;
    // Integers convert directly; other objects get a chance to supply an integer before the
    // TypeError is raised.
    if (kl_is_int_obj(index)) i = kl_int_to_word_checked(index);
    else if (!kl_value_to_int_opt(index, &i))
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("%s indices must be integers, not %s"), "range",
                     kl_type_name(index));
    // A negative index counts from the end: in range(0, 10, 3), of length 4, index -1 becomes
    // position 3 and gives 9. The sum is 128 bits wide because the length may not fit in a signed
    // word.
    kl_wide_t pos = i < 0 ? (kl_wide_t)i + len : (kl_wide_t)i;
    if (pos < 0 || pos >= (kl_wide_t)len)
        kl_throw_fmt(&kl_type_IndexError, KL_MSG("%s index out of range"), "range");
    return kl_int_from_word(kl_range_at(r, (kl_uint_t)pos));
}

// A dest[0] that is already set means a store or delete, which is left unanswered. Unknown names
// also leave dest as it was.
static void kl_range_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    if (dest[0] != KL_NULL) return;
    const kl_range_t *r = kl_ptr<kl_range_t>(obj);
    if (attr == KLQ_start) dest[0] = kl_int_from_word(r->start);
    else if (attr == KLQ_stop) dest[0] = kl_int_from_word(r->stop);
    else if (attr == KLQ_step) dest[0] = kl_int_from_word(r->step);
}

static kl_value_t kl_range_it_next(kl_value_t self) { return kl_range_iter_step(kl_ptr<kl_range_iter_t>(self)); }

KL_TYPE(kl_type_range_iter, KLQ_iterator, KL_TF_ITER_NEXT, (iternext, kl_range_it_next));

// Copies the bounds into the iterator, which then needs no reference to the range. The type is set
// by hand because a caller's buffer has not passed through the allocator.
static kl_value_t kl_range_iterate(kl_value_t obj, void *buf) {
    const kl_range_t *r = kl_ptr<kl_range_t>(obj);
    kl_range_iter_t *it = buf != nullptr ? static_cast<kl_range_iter_t *>(buf) : kl_new<kl_range_iter_t>();
    it->base.type = &kl_type_range_iter;
    it->cur = r->start;
    it->stop = r->stop;
    it->step = r->step;
    return kl_obj(it);
}

KL_TYPE(kl_type_range, KLQ_range, 0, (construct, kl_range_construct), (print, kl_range_print),
        (unary, kl_range_unary), (binary, kl_range_binary), (attribute, kl_range_attr),
        (subscript, kl_range_subscript), (getiter, kl_range_iterate));

// ---------------------------------------------------------------------------
// slice construction and attributes

// slice(stop) or slice(start, stop[, step]); absent words are None.
kl_value_t kl_slice_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(1, 3, false));
    if (n_pos == 1) return kl_slice_make(KL_NONE, args[0], KL_NONE);
    return kl_slice_make(args[0], args[1], n_pos == 3 ? args[2] : KL_NONE);
}

// Resolves the slice against a given length and returns start, stop and step as a tuple of three
// integers.
static kl_value_t kl_slice_indices_fn(kl_value_t self, kl_value_t length) {
    kl_int_t n = kl_value_to_int(length);
    // Must come before the cast to size_t, where -1 would turn into an enormous length.
    if (n < 0) kl_throw_value_error(KL_MSG("length should not be negative"));
    kl_bound_slice_t s;
    kl_slice_indices(self, (size_t)n, &s);
    kl_value_t items[3] = {kl_int_from_word(s.start), kl_int_from_word(s.stop), kl_int_from_word(s.step)};
    return kl_tuple_make(3, items);
}

static KL_CFUNC_2(kl_slice_indices_obj, kl_slice_indices_fn);

void kl_slice_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    if (dest[0] != KL_NULL) return;
    const kl_slice_t *s = kl_ptr<kl_slice_t>(obj);
    if (attr == KLQ_start) {
        dest[0] = s->start;
    } else if (attr == KLQ_stop) {
        dest[0] = s->stop;
    } else if (attr == KLQ_step) {
        dest[0] = s->step;
    } else if (attr == KLQ_indices) {
        dest[0] = kl_obj(&kl_slice_indices_obj);
        // A method load fills both words, the function and its self, while the plain fields above
        // fill only dest[0].
        dest[1] = obj;
    }
}

// ---------------------------------------------------------------------------
// property

// The getter, setter and deleter are positional only (no name); doc is
// accepted and dropped.
static constinit const kl_argspec_t kl_property_args[] = {
    {KLQ_NULL, KL_ARG_OBJ, 0, {.v = KL_NONE}},
    {KLQ_NULL, KL_ARG_OBJ, 0, {.v = KL_NONE}},
    {KLQ_NULL, KL_ARG_OBJ, 0, {.v = KL_NONE}},
    {KLQ_doc, KL_ARG_OBJ, 0, {.v = KL_NONE}},
};

// Copies the three functions into the new object, so callers can pass an array from their stack.
// The order is getter, setter, deleter, and None stands for one that is absent.
static kl_value_t kl_property_new(const kl_value_t *funcs) {
    kl_property_t *p = kl_ptr<kl_property_t>(kl_new_instance(sizeof(kl_property_t), &kl_type_property));
    memcpy(p->funcs, funcs, sizeof(p->funcs));
    return kl_obj(p);
}

kl_value_t kl_property_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_argval_t v[4];
    kl_args_parse_kwarray(n_pos, n_kw, args, 4, kl_property_args, v);
    kl_value_t funcs[3] = {v[0].v, v[1].v, v[2].v};
    return kl_property_new(funcs);
}

// The pointer leads into the property object itself, so it is usable only while that object is
// alive.
const kl_value_t *kl_property_funcs(kl_value_t property) { return kl_ptr<kl_property_t>(property)->funcs; }

// A copy of the property with function `which` replaced.
static kl_value_t kl_property_with(kl_value_t self, int which, kl_value_t fun) {
    kl_value_t funcs[3];
    memcpy(funcs, kl_property_funcs(self), sizeof(funcs));
    funcs[which] = fun;
    return kl_property_new(funcs);
}
static kl_value_t kl_property_getter(kl_value_t self, kl_value_t f) { return kl_property_with(self, 0, f); }
static kl_value_t kl_property_setter(kl_value_t self, kl_value_t f) { return kl_property_with(self, 1, f); }
static kl_value_t kl_property_deleter(kl_value_t self, kl_value_t f) { return kl_property_with(self, 2, f); }

static KL_CFUNC_2(kl_property_getter_obj, kl_property_getter);
static KL_CFUNC_2(kl_property_setter_obj, kl_property_setter);
static KL_CFUNC_2(kl_property_deleter_obj, kl_property_deleter);

static constinit const kl_hashmap_slot_t kl_property_member_table[] = {
    KL_MEMBER(KLQ_getter, kl_property_getter_obj),
    KL_MEMBER(KLQ_setter, kl_property_setter_obj),
    KL_MEMBER(KLQ_deleter, kl_property_deleter_obj),
};
static constinit const kl_dict_rec_t kl_property_members = KL_CONST_DICT_INIT(kl_property_member_table);

KL_TYPE(kl_type_property, KLQ_property, 0, (construct, kl_property_construct),
        (members, &kl_property_members));

// ---------------------------------------------------------------------------
// Tuples with field names: named tuples and attribute tuples

// The index of a field name, or -1.
static kl_int_t kl_field_find(const kl_qstr_t *fields, size_t n, kl_qstr_t name) {
    for (size_t i = 0; i < n; i++) {
        if (fields[i] == name) return (kl_int_t)i;
    }
    return -1;
}

// A load from a tuple with field names: a field gives its item, any other
// name the tuple's own methods.
static void kl_fields_load(kl_value_t obj, const kl_qstr_t *fields, kl_qstr_t attr, kl_value_t *dest) {
    const kl_tuple_rec_t *t = kl_ptr<kl_tuple_rec_t>(obj);
    // Fields are searched before methods, so a field that shares its name with a tuple method
    // hides that method.
    kl_int_t i = kl_field_find(fields, t->len, attr);
    if (i >= 0) {
        dest[0] = t->items[i];
        return;
    }
    const kl_dict_rec_t *members = static_cast<const kl_dict_rec_t *>(KL_TYPE_SLOT(&kl_type_tuple, members));
    if (members == nullptr) return;
    // The lookup only searches the table, which is why the const can be cast away. When nothing
    // matches, dest stays null.
    kl_hashmap_slot_t *slot =
        kl_hashmap_find(const_cast<kl_hashmap_t *>(&members->map), kl_qstr_value(attr), KL_SEEK_FIND);
    if (slot != nullptr) kl_bind_member(obj, &kl_type_tuple, slot->value, dest);
}

// "(" then name=repr for each field, separated by ", ", then ")".
static void kl_fields_print(const kl_printer_t *p, kl_value_t obj, const kl_qstr_t *fields) {
    const kl_tuple_rec_t *t = kl_ptr<kl_tuple_rec_t>(obj);
    kl_print_text(p, "(");
    for (size_t i = 0; i < t->len; i++) {
        if (i > 0) kl_print_text(p, ", ");
        kl_printer_format(p, "%q=", fields[i]);
        kl_value_print(p, t->items[i], KL_PRINT_REPR);
    }
    kl_print_text(p, ")");
}

// Attribute tuples

static inline const kl_qstr_t *kl_attrtuple_fields(kl_value_t obj) {
    const kl_attrtuple_t *t = kl_ptr<kl_attrtuple_t>(obj);
    // The field-name pointer sits in one extra slot after the last item. len does not count it, so
    // code that walks the tuple by its length never takes it for an item.
    return reinterpret_cast<const kl_qstr_t *>(t->items[t->len]);
}

// The items are copied but the field names are not: only their address is kept, so that array must
// outlive the tuple and hold at least n names.
kl_value_t kl_attrtuple_make(size_t n, const kl_qstr_t *fields, const kl_value_t *items) {
    // The n + 1 leaves room for the extra slot holding the names.
    kl_value_t v = kl_new_instance(sizeof(kl_attrtuple_t) + (n + 1) * sizeof(kl_value_t), &kl_type_attrtuple);
    kl_attrtuple_t *t = kl_ptr<kl_attrtuple_t>(v);
    t->len = n;
    // The check lets an empty tuple be made with a null items pointer.
    if (n != 0) memcpy(t->items, items, n * sizeof(kl_value_t));
    t->items[n] = reinterpret_cast<kl_value_t>(fields);
    return v;
}

void kl_attrtuple_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    // Stores and deletes are refused: the runtime raises AttributeError.
    if (dest[0] != KL_NULL) return;
    kl_fields_load(obj, kl_attrtuple_fields(obj), attr, dest);
}

void kl_attrtuple_print(const kl_printer_t *p, kl_value_t obj, int kind) {
    kl_fields_print(p, obj, kl_attrtuple_fields(obj));
}

KL_TYPE(kl_type_attrtuple, KLQ_tuple, KL_TF_EQ_ANY_TYPE, (print, kl_attrtuple_print), (unary, kl_tuple_unary),
        (binary, kl_tuple_binary), (attribute, kl_attrtuple_attr), (subscript, kl_tuple_subscript),
        (getiter, kl_tuple_iterate), (base, &kl_type_tuple));

// Named tuples

static inline const kl_namedtuple_type_t *kl_namedtuple_class(kl_value_t obj) {
    // The class record starts with the type object, so an instance's type pointer is also a
    // pointer to its class record. This holds only for instances made by a named-tuple class.
    return reinterpret_cast<const kl_namedtuple_type_t *>(kl_type_of(obj));
}

// What every named-tuple class starts as: a tuple with its own
// construction, printing and attributes.
static constinit const kl_namedtuple_type_t kl_namedtuple_template = {
    {&kl_type_type},
    KL_TF_EQ_ANY_TYPE,
    KLQ_NULL,
    kl_slot_order({KL_SLOT_construct, KL_SLOT_print, KL_SLOT_unary, KL_SLOT_binary, KL_SLOT_attribute,
                   KL_SLOT_subscript, KL_SLOT_iterate, KL_SLOT_base}),
    {{.construct = kl_namedtuple_construct}, {.print = kl_namedtuple_print}, {.unary = kl_tuple_unary},
     {.binary = kl_tuple_binary}, {.attribute = kl_namedtuple_attr}, {.subscript = kl_tuple_subscript},
     {.getiter = kl_tuple_iterate}, {.base = &kl_type_tuple}},
    0,
    {},
};

// Builds a new class at run time by copying the template and appending the field names to it. The
// names come from a list or tuple of strings, or from one string split into words, so "x y" and
// ["x", "y"] give the same fields.
kl_value_t kl_namedtuple_make(kl_value_t name, kl_value_t fields) {
    kl_qstr_t qname = kl_str_to_qstr(name);
    if (kl_is_str(fields)) {
        kl_value_t call[2];
        kl_method_get(fields, KLQ_split, call);
        fields = kl_invoke_method(0, 0, call);
    }
    size_t n;
    kl_value_t *items;
    kl_value_items(fields, &n, &items);
    // The field names follow the fixed part of the record in the same block, so the size grows
    // with n.
    kl_namedtuple_type_t *cls =
        static_cast<kl_namedtuple_type_t *>(kl_mem_alloc(sizeof(kl_namedtuple_type_t) + n * sizeof(kl_qstr_t)));
    // Only the fixed part comes from the template; the name, the field count and the names
    // themselves are filled in below.
    memcpy(cls, &kl_namedtuple_template, sizeof(kl_namedtuple_type_t));
    cls->name = (uint16_t)qname;
    cls->n_fields = n;
    for (size_t i = 0; i < n; i++) {
        if (!kl_is_str(items[i])) kl_throw_type_error(KL_MSG("field names must be strings"));
        cls->fields[i] = kl_str_to_qstr(items[i]);
    }
    // The list or tuple of names stays alive until its items are interned.
    __asm__ volatile("" : : "r"(fields) : "memory");
    return kl_obj(cls);
}

// Fills the items by position first and then by keyword. Each field must be given exactly once, as
// there are no defaults.
kl_value_t kl_namedtuple_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    const kl_namedtuple_type_t *cls = reinterpret_cast<const kl_namedtuple_type_t *>(type);
    size_t n = cls->n_fields;
    // Checked before any copying, since more positional arguments than fields would write past the
    // tuple. Together with the duplicate test below, an exact total also proves that no field is
    // left out: with three fields, one positional and two distinct keywords must fill the rest.
    if (n_pos + n_kw != n)
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("%q() takes %lu positional arguments but %lu were given"),
                     (kl_qstr_t)cls->name, (unsigned long)n, (unsigned long)(n_pos + n_kw));
    // The instance carries the class it was called on as its type, which is how printing and
    // attribute loads find the field names again.
    kl_value_t v = kl_new_instance(sizeof(kl_tuple_rec_t) + n * sizeof(kl_value_t), type);
    kl_tuple_rec_t *t = kl_ptr<kl_tuple_rec_t>(v);
    t->len = n;
    if (n_pos != 0) memcpy(t->items, args, n_pos * sizeof(kl_value_t));
    // Keyword arguments follow the positional ones as alternating names and values, so the second
    // one is at kw[2] and kw[3].
    const kl_value_t *kw = args + n_pos;
    for (size_t k = 0; k < n_kw; k++) {
        kl_qstr_t name = kl_str_to_qstr(kw[2 * k]);
        kl_int_t i = kl_field_find(cls->fields, n, name);
        if (i < 0) kl_throw_fmt(&kl_type_TypeError, KL_MSG("unexpected keyword argument '%q'"), name);
        // Relies on the items of a new instance starting as KL_NULL. A filled slot means the field
        // was already given, either by position or by an earlier keyword.
        if (t->items[i] != KL_NULL)
            kl_throw_fmt(&kl_type_TypeError, KL_MSG("function got multiple values for argument '%q'"), name);
        t->items[i] = kw[2 * k + 1];
    }
    return v;
}

// For a class named Point this gives a result such as Point(x=1, y=2).
void kl_namedtuple_print(const kl_printer_t *p, kl_value_t obj, int kind) {
    kl_print_text(p, kl_qstr_text(kl_namedtuple_class(obj)->name));
    kl_fields_print(p, obj, kl_namedtuple_class(obj)->fields);
}

void kl_namedtuple_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    // Stores and deletes raise here with their own message, whereas attribute tuples leave the
    // error to the runtime.
    if (dest[0] != KL_NULL) kl_throw_msg(&kl_type_AttributeError, KL_MSG("can't set attribute"));
    kl_fields_load(obj, kl_namedtuple_class(obj)->fields, attr, dest);
}
