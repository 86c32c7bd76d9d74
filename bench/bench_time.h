// Timing for the native benchmarks: the monotonic clock and the best of
// several rounds, in nanoseconds or milliseconds.
#pragma once

#include <ctime>

inline double now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

template <typename F>
inline double best_ns(int rounds, F f) {
    double best = 1e300;
    for (int r = 0; r < rounds; r++) {
        double t0 = now_ns();
        f();
        double t = now_ns() - t0;
        if (t < best) best = t;
    }
    return best;
}

inline double bench_now_ms() { return now_ns() / 1e6; }

template <typename F>
inline double bench_best_ms(int rounds, F f) {
    return best_ns(rounds, f) / 1e6;
}
