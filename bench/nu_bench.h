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
