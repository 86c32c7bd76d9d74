// Chart frames on an 800x260 default-theme chart filling its display: three
// 100-point line series each given a value and the chart refreshed per
// frame, and one crowded 10,000-point series the same way. Each frame must
// stay under 8 ms. The reference is the refresh of the same chart without
// series in the same run. Reports ms per frame, the ratio to the reference,
// and the peak heap the series and frames add.
#include <cstdio>
#include "bench/nu_bench.h"
#include "toolkit/core/nu_theme.h"
#include "toolkit/widgets/nu_chart.h"

static const int W = 800, H = 260;

static void flush_cb(nu_display_t *disp, const nu_area_t *, uint8_t *) { nu_display_flush_ready(disp); }

static size_t heap_used() {
    kl_heap_info_t info;
    kl_heap_stats(&info);
    return info.used;
}

// Frames of one value per series and a refresh; ms per frame. With `peak`
// the heap in use is sampled after each frame (outside a timed run).
static double frames(nu_display_t *d, nu_obj_t *c, nu_chart_series_t **ser, int n_ser, int n, size_t *peak) {
    static uint32_t seed = 1;
    double t0 = bench_now_ms();
    for (int f = 0; f < n; f++) {
        for (int i = 0; i < n_ser; i++) {
            seed = seed * 1103515245u + 12345u;
            nu_chart_set_next_value(c, ser[i], (int32_t)((seed >> 16) % 100));
        }
        nu_refr_now(d);
        if (peak == nullptr) continue;
        size_t now = heap_used();
        if (now > *peak) *peak = now;
    }
    return (bench_now_ms() - t0) / n;
}

int main() {
    NU_BENCH_RUNTIME_INIT(32u << 20);
    nu_init();
    nu_display_t *d = nu_display_create(W, H);
    nu_display_set_theme(d, nu_theme_default_init(d, nu_palette_main(NU_PALETTE_BLUE),
                                                  nu_palette_main(NU_PALETTE_RED), false, &nu_font_montserrat_14));
    nu_theme_apply(d->act_scr);
    nu_display_set_color_format(d, NU_COLOR_FORMAT_XRGB8888);
    uint32_t size = nu_draw_buf_width_to_stride(W, NU_COLOR_FORMAT_XRGB8888) * H;
    uint8_t *mem = static_cast<uint8_t *>(aligned_alloc(64, (size + 63) / 64 * 64));
    nu_display_set_buffers(d, mem, NULL, size, NU_DISPLAY_RENDER_MODE_DIRECT);
    nu_display_set_flush_cb(d, flush_cb);
    nu_obj_set_style_pad_all(d->act_scr, 0, 0);
    nu_obj_t *c = nu_chart_create(d->act_scr);
    nu_obj_set_size(c, W, H);
    nu_refr_now(d);
    double empty = bench_best_ms(20, [&] {
        nu_obj_invalidate(c);
        nu_refr_now(d);
    });

    size_t before = heap_used(), peak = before;
    nu_chart_set_point_count(c, 100);
    nu_chart_series_t *ser[3];
    for (int i = 0; i < 3; i++) ser[i] = nu_chart_add_series(c, nu_palette_main((nu_palette_t)(i * 4)), NU_CHART_AXIS_PRIMARY_Y);
    for (int i = 0; i < 100; i++) frames(d, c, ser, 3, 1, &peak);    // fill every point
    double three = frames(d, c, ser, 3, 100, nullptr);
    frames(d, c, ser, 3, 10, &peak);
    size_t peak_three = peak - before;

    for (int i = 0; i < 3; i++) nu_chart_remove_series(c, ser[i]);
    nu_chart_set_point_count(c, 10000);
    ser[0] = nu_chart_add_series(c, nu_palette_main(NU_PALETTE_RED), NU_CHART_AXIS_PRIMARY_Y);
    for (uint32_t i = 0; i < 10000; i++) nu_chart_set_value_by_id(c, ser[0], i, (int32_t)((i * 37u) % 100));
    nu_refr_now(d);
    double crowded = frames(d, c, ser, 1, 50, nullptr);
    frames(d, c, ser, 1, 5, &peak);

    printf("chart 800x260, three 100-point series: %.3f ms per frame (target < 8 ms; empty chart %.3f ms, ratio %.2f); "
           "heap +%zu bytes\n",
           three, empty, three / empty, peak_three);
    printf("chart 800x260, one crowded 10000-point series: %.3f ms per frame (target < 8 ms; ratio %.2f); "
           "peak heap +%zu bytes\n",
           crowded, crowded / empty, peak > before ? peak - before : 0);
    return 0;
}
