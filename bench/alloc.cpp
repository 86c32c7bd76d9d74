// Allocation microbenchmark: one million small objects allocated and dropped
// on the default 8 MiB heap, so the heap fills up and collects on its own;
// then full collections of a heap full of one-block garbage, timed one by one.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include "core/gc.h"
#include "core/state.h"
#include "port/port.h"

static double now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

// Allocations of 16 to 64 bytes; each object points at the previous one for
// a short while, so marking has a little work when a collection hits.
__attribute__((noinline)) static size_t churn(size_t count, size_t *collections) {
    void **prev = nullptr;
    size_t failed = 0;
    size_t before = kl_heap.alloc_amount;
    for (size_t i = 0; i < count; i++) {
        void **p = static_cast<void **>(kl_mem_try_alloc(16 + (i % 4) * 16));
        if (p == nullptr) {
            failed++;
            continue;
        }
        if (i % 8 != 0) p[1] = prev;
        prev = p;
        // The count since the last collection only drops when one ran.
        if (kl_heap.alloc_amount < before) ++*collections;
        before = kl_heap.alloc_amount;
    }
    return failed;
}

__attribute__((noinline)) static void fill_with_garbage() {
    while (kl_mem_try_alloc(32) != nullptr) {
    }
}

int main() {
    kl_threads_setup();
    int top;
    kl_cstack_mark(&top);
    size_t size = 8388608;
    void *heap = malloc(size);
    if (heap == nullptr) return 1;
    kl_heap_init(heap, (char *)heap + size);
    kl_runtime_init();

    const size_t count = 1000000;
    size_t collections = 0;
    double t0 = now_ns();
    size_t failed = churn(count, &collections);
    double t1 = now_ns();
    printf("alloc: %zu objects, %.1f ns per allocation (collections included), %zu collections, %zu failed\n",
           count, (t1 - t0) / (double)count, collections, failed);

    // Full collections over a full heap: each frees every one-block object.
    const int rounds = 10;
    double total = 0;
    size_t freed = 0;
    kl_heap.auto_collect = 0;
    for (int r = 0; r < rounds; r++) {
        fill_with_garbage();
        double c0 = now_ns();
        kl_port_collect_garbage();
        total += now_ns() - c0;
        freed += kl_heap.collected;
    }
    kl_heap.auto_collect = 1;
    printf("collect: %.0f ns per collection of a full heap (%zu objects freed each)\n", total / rounds,
           freed / rounds);
    return 0;
}
