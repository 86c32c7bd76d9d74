// The heapq module: a binary min-heap kept in a list, ordered only by `<`.
// Items move by swaps, so the list holds all its items whatever a
// comparison raises; a comparison that changes the list's length stops the
// operation with RuntimeError.
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/qstr.h"

static kl_list_rec_t *kl_heap_list(kl_value_t heap) {
    if (!kl_is_obj(heap) || kl_type_of(heap) != &kl_type_list) kl_throw_type_error(KL_MSG("heap must be a list"));
    return kl_ptr<kl_list_rec_t>(heap);
}

// a < b by the items' own comparison; the list must keep its length.
static bool kl_heap_less(kl_list_rec_t *heap, size_t len, size_t a, size_t b) {
    bool lt = kl_value_truth(kl_apply_binary(KL_BIN_LT, heap->items[a], heap->items[b]));
    if (heap->len != len) kl_throw_msg(&kl_type_RuntimeError, KL_MSG("list changed size during iteration"));
    return lt;
}

static void kl_heap_swap(kl_list_rec_t *heap, size_t a, size_t b) {
    kl_value_t t = heap->items[a];
    heap->items[a] = heap->items[b];
    heap->items[b] = t;
}

// The item at pos moves towards start while it is less than its parent.
static void kl_heap_sift_up(kl_list_rec_t *heap, size_t len, size_t start, size_t pos) {
    while (pos > start) {
        size_t parent = (pos - 1) / 2;
        if (!kl_heap_less(heap, len, pos, parent)) break;
        kl_heap_swap(heap, pos, parent);
        pos = parent;
    }
}

// The item at pos sinks to a leaf along the smaller children (the right one
// on a tie), then rises again as far as it must.
static void kl_heap_sift_down(kl_list_rec_t *heap, size_t len, size_t pos) {
    size_t start = pos;
    for (size_t child; (child = 2 * pos + 1) < len; pos = child) {
        if (child + 1 < len && !kl_heap_less(heap, len, child, child + 1)) child++;
        kl_heap_swap(heap, pos, child);
    }
    kl_heap_sift_up(heap, len, start, pos);
}

static kl_value_t kl_heapq_heappush(kl_value_t heap_obj, kl_value_t item) {
    kl_list_rec_t *heap = kl_heap_list(heap_obj);
    kl_list_push(heap_obj, item);
    kl_heap_sift_up(heap, heap->len, 0, heap->len - 1);
    return KL_NONE;
}

static kl_value_t kl_heapq_heappop(kl_value_t heap_obj) {
    kl_list_rec_t *heap = kl_heap_list(heap_obj);
    if (heap->len == 0) kl_throw_msg(&kl_type_IndexError, KL_MSG("empty heap"));
    size_t len = heap->len - 1;
    kl_value_t result = heap->items[0];
    heap->items[0] = heap->items[len];
    heap->items[len] = KL_NULL;
    heap->len = len;
    if (len != 0) kl_heap_sift_down(heap, len, 0);
    return result;
}

static kl_value_t kl_heapq_heapify(kl_value_t heap_obj) {
    kl_list_rec_t *heap = kl_heap_list(heap_obj);
    size_t len = heap->len;
    for (size_t i = len / 2; i-- > 0;) kl_heap_sift_down(heap, len, i);
    return KL_NONE;
}

static KL_CFUNC_2(kl_heapq_heappush_obj, kl_heapq_heappush);
static KL_CFUNC_1(kl_heapq_heappop_obj, kl_heapq_heappop);
static KL_CFUNC_1(kl_heapq_heapify_obj, kl_heapq_heapify);

static constinit const kl_hashmap_slot_t kl_module_heapq_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_heapq)},
    KL_MEMBER(KLQ_heappush, kl_heapq_heappush_obj),
    KL_MEMBER(KLQ_heappop, kl_heapq_heappop_obj),
    KL_MEMBER(KLQ_heapify, kl_heapq_heapify_obj),
};
extern const kl_module_t kl_module_heapq;
KL_MODULE(kl_module_heapq, kl_module_heapq_table);
