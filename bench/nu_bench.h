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

#include "toolkit/core/nu_theme.h"

// A w x h display in the default light theme drawing in PARTIAL mode into a
// buffer of a tenth of the frame, flushed by flush_cb.
inline nu_display_t *nu_bench_display(int32_t w, int32_t h, nu_display_flush_cb_t flush_cb) {
    nu_display_t *d = nu_display_create(w, h);
    nu_display_set_theme(d, nu_theme_default_init(d, nu_palette_main(NU_PALETTE_BLUE),
                                                  nu_palette_main(NU_PALETTE_RED), false, &nu_font_montserrat_14));
    nu_theme_apply(d->act_scr);
    nu_display_set_color_format(d, NU_COLOR_FORMAT_XRGB8888);
    uint32_t size = nu_draw_buf_width_to_stride(w, NU_COLOR_FORMAT_XRGB8888) * (h / 10);
    uint8_t *mem = static_cast<uint8_t *>(aligned_alloc(64, (size + 63) / 64 * 64));
    nu_display_set_buffers(d, mem, NULL, size, NU_DISPLAY_RENDER_MODE_PARTIAL);
    nu_display_set_flush_cb(d, flush_cb);
    return d;
}
