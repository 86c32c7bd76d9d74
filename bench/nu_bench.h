// The runtime set-up the toolkit benchmarks' main functions start with, and
// their timing helpers (bench/bench_time.h).
#pragma once

#include <cstdlib>
#include <ctime>
#include "bench/bench_time.h"
#include "core/gc.h"
#include "core/state.h"
#include "port/port.h"

// Sets up threads, the collector's stack mark (in the caller's frame, so the
// caller's locals are scanned) and a heap of the given bytes; a macro for
// that reason.
#define NU_BENCH_RUNTIME_INIT(bytes)                          \
    int nu_bench_stack_top_;                                  \
    kl_threads_setup();                                       \
    kl_cstack_mark(&nu_bench_stack_top_);                     \
    void *nu_bench_heap_ = malloc(bytes);                     \
    if (nu_bench_heap_ == nullptr) return 1;                  \
    kl_heap_init(nu_bench_heap_, (char *)nu_bench_heap_ + (bytes)); \
    kl_runtime_init()

#include "core/nlr.h"

// The heap's block size: what one byte takes.
inline size_t nu_bench_heap_block() {
    static size_t block = 0;
    if (block == 0) {
        kl_heap_info_t a, b;
        kl_heap_stats(&a);
        void *p = kl_mem_alloc(1);
        kl_heap_stats(&b);
        kl_mem_release(p);
        block = b.used - a.used;
    }
    return block;
}

// Whether f finishes without raising when the heap has only `room` bytes
// free, in one run: the largest free run is taken, every other free block
// is filled, and the largest run is given back but for `room` bytes at its
// end. The filling, chained from this frame, is released afterwards.
template <typename F>
inline bool nu_bench_runs_in(size_t room, F f) {
    const size_t block = nu_bench_heap_block();
    kl_port_collect_garbage();
    kl_heap_info_t info;
    kl_heap_stats(&info);
    size_t largest = info.max_free * block;
    void *big = kl_mem_try_alloc(largest);
    void **chain = nullptr;
    for (void **b; (b = static_cast<void **>(kl_mem_try_alloc(block))) != nullptr;) b[0] = chain, chain = b;
    if (big != nullptr) kl_mem_release(big);
    void **rest = largest > room ? static_cast<void **>(kl_mem_try_alloc(largest - room)) : nullptr;
    if (rest != nullptr) rest[0] = chain, chain = rest;
    bool ok = false;
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        f();
        kl_guard_pop();
        ok = true;
    }
    while (chain != nullptr) {
        void **next = static_cast<void **>(chain[0]);
        kl_mem_release(chain);
        chain = next;
    }
    return ok;
}

// The peak heap f takes: the least free room, to a few heap blocks, in which
// it finishes without running out of memory.
template <typename F>
inline size_t nu_bench_heap_need(F f) {
    kl_port_collect_garbage();
    kl_heap_info_t info;
    kl_heap_stats(&info);
    size_t lo = 0, hi = info.max_free * nu_bench_heap_block();
    while (hi - lo > 4 * nu_bench_heap_block()) {
        size_t mid = (lo + hi) / 2;
        if (nu_bench_runs_in(mid, f)) hi = mid;
        else lo = mid;
    }
    return hi;
}
