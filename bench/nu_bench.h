// The runtime set-up the toolkit benchmarks' main functions start with, and
// their timing helpers (bench/bench_time.h).
#pragma once

#include <cstdlib>
#include <ctime>
#include "bench/bench_time.h"
#include "core/gc.h"
#include "core/state.h"
#include "port/port.h"
#include "toolkit/core/nu_theme.h"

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

#include "toolkit/core/nu_indev.h"
#include "toolkit/core/nu_theme.h"

// Bytes of the heap in use (a walk over the heap: not for timed loops);
// after a collection when `collect`.
inline size_t nu_bench_heap_used(bool collect = false) {
    if (collect) kl_port_collect_garbage();
    kl_heap_info_t info;
    kl_heap_stats(&info);
    return info.used;
}

// Pixels the benchmark display has flushed.
inline uint64_t &nu_bench_flushed_px() {
    static uint64_t px;
    return px;
}

inline void nu_bench_flush_cb(nu_display_t *disp, const nu_area_t *area, uint8_t *) {
    nu_bench_flushed_px() += nu_area_get_size(area);
    nu_display_flush_ready(disp);
}

// A w x h XRGB8888 display in the default light theme with a buffer of
// `rows` lines drawn in `mode` and flushed by `flush`.
inline nu_display_t *nu_bench_display_mode(int32_t w, int32_t h, int32_t rows, nu_display_render_mode_t mode,
                                           nu_display_flush_cb_t flush) {
    nu_display_t *d = nu_display_create(w, h);
    nu_display_set_theme(d, nu_theme_default_init(d, nu_palette_main(NU_PALETTE_BLUE),
                                                  nu_palette_main(NU_PALETTE_RED), false, &nu_font_montserrat_14));
    nu_theme_apply(d->act_scr);
    nu_display_set_color_format(d, NU_COLOR_FORMAT_XRGB8888);
    uint32_t size = nu_draw_buf_width_to_stride(w, NU_COLOR_FORMAT_XRGB8888) * rows;
    uint8_t *mem = static_cast<uint8_t *>(aligned_alloc(64, (size + 63) / 64 * 64));
    nu_display_set_buffers(d, mem, NULL, size, mode);
    nu_display_set_flush_cb(d, flush);
    return d;
}

// The same in PARTIAL mode through one buffer of h / parts lines, counting
// the pixels flushed.
inline nu_display_t *nu_bench_display(int32_t w, int32_t h, int32_t parts) {
    return nu_bench_display_mode(w, h, h / parts, NU_DISPLAY_RENDER_MODE_PARTIAL, nu_bench_flush_cb);
}

// A pointer device whose reading the benchmark sets before each read.
struct nu_bench_pointer_t {
    nu_point_t point;
    bool pressed;
};
inline nu_bench_pointer_t &nu_bench_pointer() {
    static nu_bench_pointer_t p;
    return p;
}
inline void nu_bench_pointer_read(nu_indev_t *, nu_indev_data_t *data) {
    data->point = nu_bench_pointer().point;
    data->state = nu_bench_pointer().pressed ? NU_INDEV_STATE_PRESSED : NU_INDEV_STATE_RELEASED;
}
inline nu_indev_t *nu_bench_pointer_create(nu_display_t *d) {
    nu_indev_t *dev = nu_indev_create();
    nu_indev_set_type(dev, NU_INDEV_TYPE_POINTER);
    nu_indev_set_read_cb(dev, nu_bench_pointer_read);
    nu_indev_set_display(dev, d);
    nu_timer_pause(nu_indev_get_read_timer(dev));
    return dev;
}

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

