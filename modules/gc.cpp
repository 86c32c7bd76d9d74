// The gc module: control and statistics of the collected heap.
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/module.h"
#include "core/obj.h"
#include "core/qstr.h"

// Thresholds are counted in heap blocks of this many bytes.

static kl_value_t kl_gc_collect() {
    kl_port_collect_garbage();
    return kl_int_from_uword(kl_heap.collected);
}

static kl_value_t kl_gc_disable() {
    kl_heap.auto_collect = 0;
    return KL_NONE;
}

static kl_value_t kl_gc_enable() {
    kl_heap.auto_collect = 1;
    return KL_NONE;
}

static kl_value_t kl_gc_isenabled() { return kl_bool(kl_heap.auto_collect != 0); }

static kl_value_t kl_gc_mem_free() {
    kl_heap_info_t info;
    kl_heap_stats(&info);
    return kl_int_from_uword(info.free);
}

static kl_value_t kl_gc_mem_alloc() {
    kl_heap_info_t info;
    kl_heap_stats(&info);
    return kl_int_from_uword(info.used);
}

// threshold(): the amount of allocation (bytes, in whole blocks) after which
// a collection runs, -1 for none; threshold(n) sets it (negative: none).
static kl_value_t kl_gc_threshold(size_t n, const kl_value_t *args) {
    if (n == 0) {
        if (kl_heap.alloc_threshold == SIZE_MAX) return kl_small(-1);
        return kl_int_from_uword(kl_heap.alloc_threshold * KL_HEAP_BLOCK);
    }
    kl_int_t amount = kl_value_to_int(args[0]);
    kl_heap.alloc_threshold = amount < 0 ? SIZE_MAX : (size_t)amount / KL_HEAP_BLOCK;
    kl_heap.auto_max = 0;  // a threshold set here stays as set
    return KL_NONE;
}

static KL_CFUNC_0(kl_gc_collect_obj, kl_gc_collect);
static KL_CFUNC_0(kl_gc_disable_obj, kl_gc_disable);
static KL_CFUNC_0(kl_gc_enable_obj, kl_gc_enable);
static KL_CFUNC_0(kl_gc_isenabled_obj, kl_gc_isenabled);
static KL_CFUNC_0(kl_gc_mem_free_obj, kl_gc_mem_free);
static KL_CFUNC_0(kl_gc_mem_alloc_obj, kl_gc_mem_alloc);
static KL_CFUNC_VAR(kl_gc_threshold_obj, 0, 1, kl_gc_threshold);

static constinit const kl_hashmap_slot_t kl_module_gc_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_gc)},
    KL_MEMBER(KLQ_collect, kl_gc_collect_obj),
    KL_MEMBER(KLQ_disable, kl_gc_disable_obj),
    KL_MEMBER(KLQ_enable, kl_gc_enable_obj),
    KL_MEMBER(KLQ_isenabled, kl_gc_isenabled_obj),
    KL_MEMBER(KLQ_mem_free, kl_gc_mem_free_obj),
    KL_MEMBER(KLQ_mem_alloc, kl_gc_mem_alloc_obj),
    KL_MEMBER(KLQ_threshold, kl_gc_threshold_obj),
};
extern const kl_module_t kl_module_gc;
KL_MODULE(kl_module_gc, kl_module_gc_table);
