// Timing for the benchmarks: the monotonic clock and the best of several
// rounds.
#pragma once

#include <ctime>

static inline double bench_now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

template <typename F>
static double bench_best_ms(int rounds, F f) {
    double best = 1e300;
    for (int r = 0; r < rounds; r++) {
        double t0 = bench_now_ms();
        f();
        double t = bench_now_ms() - t0;
        if (t < best) best = t;
    }
    return best;
}
