// Timing helpers of the toolkit benchmarks, and the runtime set-up their
// main functions start with.
#pragma once

#include <cstdlib>
#include <ctime>
#include "core/gc.h"
#include "core/state.h"
#include "port/port.h"

inline double nu_bench_now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

// The fastest of rounds runs of f, in milliseconds.
template <typename F>
double nu_bench_best_ms(int rounds, F f) {
    double best = 1e300;
    for (int r = 0; r < rounds; r++) {
        double t0 = nu_bench_now_ms();
        f();
        double t = nu_bench_now_ms() - t0;
        if (t < best) best = t;
    }
    return best;
}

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
