// deque: a ring buffer with a maximum length fixed at construction. It is
// full when one more item would make i_put reach i_get; appending to a full
// deque drops the item at the other end, or raises IndexError when flag
// bit 0 asks for it.
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/msg.h"
#include "core/qstr.h"
#include "core/runtime.h"

// Stores items in a ring of alloc slots, one of which stays free, so that equal indices mean empty
// and never full. Both indices move modulo alloc, and alloc is added before a subtraction because
// size_t can't go below zero. The constructor and extend feed items through kl_deque_append, so
// one overflow rule covers them all. A slot whose item leaves is set to KL_NULL, so the ring
// doesn't keep a removed item alive.
static inline kl_deque_t *kl_deque_rec(kl_value_t v) { return kl_ptr<kl_deque_t>(v); }

// With alloc 5, i_get 3 and i_put 1, the result is (1 + 5 - 3) % 5 = 3 items, in slots 3, 4 and 0.
static inline size_t kl_deque_length(const kl_deque_t *d) { return (d->i_put + d->alloc - d->i_get) % d->alloc; }

kl_value_t kl_deque_append(kl_value_t deque, kl_value_t item) {
    kl_deque_t *d = kl_deque_rec(deque);
    size_t put = (d->i_put + 1) % d->alloc;
    if (put == d->i_get) {
        // Raised before any change, so a refused append leaves the deque as it was.
        if (d->flags & 1) kl_throw_msg(&kl_type_IndexError, "full");
        // The free slot takes the item and the oldest item's slot becomes the free one. With alloc
        // 3, i_get 0, i_put 2 and items a, b, c goes into slot 2, i_put becomes 0 and i_get 1,
        // leaving b, c. With a maximum length of 0, both slots are the same, so clearing after
        // storing keeps the deque empty.
        d->items[d->i_put] = item;
        d->i_put = put;
        // The oldest item is dropped.
        d->items[d->i_get] = KL_NULL;
        d->i_get = (d->i_get + 1) % d->alloc;
        return KL_NONE;
    }
    d->items[d->i_put] = item;
    d->i_put = put;
    return KL_NONE;
}

static kl_value_t kl_deque_appendleft(kl_value_t deque, kl_value_t item) {
    kl_deque_t *d = kl_deque_rec(deque);
    size_t get = (d->i_get + d->alloc - 1) % d->alloc;
    if (get == d->i_put) {
        if (d->flags & 1) kl_throw_msg(&kl_type_IndexError, "full");
        // The newest item is dropped.
        d->items[get] = item;
        d->i_get = get;
        // The newest item's slot becomes the free one. With alloc 3, i_get 0, i_put 2 and items a,
        // b, x goes into slot 2, then i_put steps back to 1 and b is cleared, leaving x, a.
        d->i_put = (d->i_put + d->alloc - 1) % d->alloc;
        d->items[d->i_put] = KL_NULL;
        return KL_NONE;
    }
    d->items[get] = item;
    d->i_get = get;
    return KL_NONE;
}

static kl_value_t kl_deque_extend(kl_value_t deque, kl_value_t iterable) {
    kl_value_t buf[4];
    kl_value_t iter = kl_iter_open(iterable, buf);
    // Items go in singly: an iterable longer than the limit leaves its last items, or raises
    // midway with the earlier ones already stored.
    for (kl_value_t item; (item = kl_iter_next(iter)) != KL_NULL;) kl_deque_append(deque, item);
    __asm__ volatile("" : : "r"(iter), "r"(iterable) : "memory");
    return KL_NONE;
}

static void kl_deque_check_nonempty(const kl_deque_t *d) {
    if (d->i_get == d->i_put) kl_throw_msg(&kl_type_IndexError, KL_MSG("empty deque"));
}

static kl_value_t kl_deque_pop(kl_value_t deque) {
    kl_deque_t *d = kl_deque_rec(deque);
    kl_deque_check_nonempty(d);
    // i_put is one past the newest item, so it steps back before the read; popleft reads first,
    // since i_get is on the oldest item.
    d->i_put = (d->i_put + d->alloc - 1) % d->alloc;
    kl_value_t item = d->items[d->i_put];
    d->items[d->i_put] = KL_NULL;
    return item;
}

static kl_value_t kl_deque_popleft(kl_value_t deque) {
    kl_deque_t *d = kl_deque_rec(deque);
    kl_deque_check_nonempty(d);
    kl_value_t item = d->items[d->i_get];
    d->items[d->i_get] = KL_NULL;
    d->i_get = (d->i_get + 1) % d->alloc;
    return item;
}

static kl_value_t kl_deque_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(2, 3, false));
    kl_int_t maxlen = kl_value_to_int(args[1]);
    if (maxlen < 0) kl_throw(kl_exc_make(&kl_type_ValueError));
    // Keeps the byte count below from wrapping: maxlen + 1 slots still fit in SIZE_MAX bytes.
    if ((kl_uint_t)maxlen >= SIZE_MAX / sizeof(kl_value_t)) kl_throw_no_memory(SIZE_MAX);
    kl_deque_t *d = kl_ptr<kl_deque_t>(kl_new_instance(sizeof(kl_deque_t), type));
    d->alloc = (size_t)maxlen + 1;
    d->i_get = 0;
    d->i_put = 0;
    d->items = static_cast<kl_value_t *>(kl_mem_alloc_zero(d->alloc * sizeof(kl_value_t)));
    d->flags = n_pos > 2 ? (uint32_t)kl_value_to_int(args[2]) : 0;
    kl_value_t deque = kl_obj(d);
    // Comes last because appending needs alloc, both indices, items and flags. The limit holds
    // from the start: items 1, 2, 3 with a maximum of 2 leave 2, 3.
    kl_deque_extend(deque, args[0]);
    return deque;
}

static kl_value_t kl_deque_unary(int op, kl_value_t v) {
    size_t len = kl_deque_length(kl_deque_rec(v));
    switch (op) {
        case KL_UNARY_BOOL: return kl_bool(len != 0);
        case KL_UNARY_LEN: return kl_small((kl_int_t)len);
        default: return KL_NULL;
    }
}

static kl_value_t kl_deque_subscript(kl_value_t obj, kl_value_t index, kl_value_t value) {
    if (value == KL_NULL) return KL_NULL;   // deleting by index is not supported
    kl_deque_t *d = kl_deque_rec(obj);
    size_t i = kl_value_index(kl_type_of(obj), kl_deque_length(d), index, false);
    // The index counts from the oldest item: with alloc 5 and i_get 3, index 2 is slot 0.
    size_t slot = (d->i_get + i) % d->alloc;
    // value selects the operation: KL_MARK reads, and what remains here is an item to store.
    if (value == KL_MARK) return d->items[slot];
    d->items[slot] = value;
    return KL_NONE;
}

// Walks from i_get to i_put without a copy; a change while iterating is not
// detected, but the position stays inside the ring.
static kl_value_t kl_deque_it_next(kl_value_t iter) {
    kl_polyiter_t *it = kl_ptr<kl_polyiter_t>(iter);
    kl_deque_t *d = kl_deque_rec(it->seq);
    if (it->pos >= d->alloc) it->pos %= d->alloc;
    // i_put is read afresh at each step, so an item appended during the loop is visited too.
    if (it->pos == d->i_put) return KL_NULL;
    kl_value_t item = d->items[it->pos];
    it->pos = (it->pos + 1) % d->alloc;
    return item;
}

static kl_value_t kl_deque_iterate(kl_value_t obj, void *buf) {
    kl_value_t iter = kl_polyiter_open(buf, kl_deque_it_next, obj);
    // pos is a slot of the ring here, not a distance from the front, so it starts at i_get once
    // the iterator record exists.
    kl_ptr<kl_polyiter_t>(iter)->pos = kl_deque_rec(obj)->i_get;
    return iter;
}

KL_CFUNC_2(kl_deque_append_obj, kl_deque_append);
KL_CFUNC_2(kl_deque_appendleft_obj, kl_deque_appendleft);
KL_CFUNC_2(kl_deque_extend_obj, kl_deque_extend);
KL_CFUNC_1(kl_deque_pop_obj, kl_deque_pop);
KL_CFUNC_1(kl_deque_popleft_obj, kl_deque_popleft);

static constinit const kl_hashmap_slot_t kl_deque_member_table[] = {
    {kl_qstr_value(KLQ_append), (kl_value_t)&kl_deque_append_obj},
    {kl_qstr_value(KLQ_appendleft), (kl_value_t)&kl_deque_appendleft_obj},
    {kl_qstr_value(KLQ_extend), (kl_value_t)&kl_deque_extend_obj},
    {kl_qstr_value(KLQ_pop), (kl_value_t)&kl_deque_pop_obj},
    {kl_qstr_value(KLQ_popleft), (kl_value_t)&kl_deque_popleft_obj},
};
static constinit const kl_dict_rec_t kl_deque_members = KL_CONST_DICT_INIT(kl_deque_member_table);

// The named methods are reached through members, while length, truth, d[i] and iteration have
// slots of their own.
KL_TYPE(kl_type_deque, KLQ_deque, 0, (construct, kl_deque_construct), (unary, kl_deque_unary),
        (subscript, kl_deque_subscript), (getiter, kl_deque_iterate), (members, &kl_deque_members));
