// Chart frames on an 800x260 default-theme chart filling its display: three
// 100-point line series each given a value and the chart refreshed per
// frame, and one crowded 10,000-point series the same way. Each frame must
// stay under 8 ms. The reference is the refresh of the same chart without
// series in the same run. Reports ms per frame, the ratio to the reference,
// the heap the series hold and the peak heap one frame takes.
#include <cstdio>
#include "bench/nu_bench.h"
#include "toolkit/core/nu_theme.h"
#include "toolkit/widgets/nu_chart.h"

static const int W = 800, H = 260;

static void flush_cb(nu_display_t *disp, const nu_area_t *, uint8_t *) { nu_display_flush_ready(disp); }

// Frames of one value per series and a refresh; ms per frame.
static double frames(nu_display_t *d, nu_obj_t *c, nu_chart_series_t **ser, int n_ser, int n) {
    static uint32_t seed = 1;
    double t0 = bench_now_ms();
    for (int f = 0; f < n; f++) {
        for (int i = 0; i < n_ser; i++) {
            seed = seed * 1103515245u + 12345u;
            nu_chart_set_next_value(c, ser[i], (int32_t)((seed >> 16) % 100));
        }
        nu_refr_now(d);
    }
    return (bench_now_ms() - t0) / n;
}

int main() {
    NU_BENCH_RUNTIME_INIT(32u << 20);
    nu_init();
    nu_display_t *d = nu_bench_display_mode(W, H, H, NU_DISPLAY_RENDER_MODE_DIRECT, flush_cb);
    nu_obj_set_style_pad_all(d->act_scr, 0, 0);
    nu_obj_t *c = nu_chart_create(d->act_scr);
    nu_obj_set_size(c, W, H);
    nu_refr_now(d);
    double empty = bench_best_ms(20, [&] {
        nu_obj_invalidate(c);
        nu_refr_now(d);
    });

    size_t before = nu_bench_heap_used();
    nu_chart_set_point_count(c, 100);
    nu_chart_series_t *ser[3];
    for (int i = 0; i < 3; i++) ser[i] = nu_chart_add_series(c, nu_palette_main((nu_palette_t)(i * 4)), NU_CHART_AXIS_PRIMARY_Y);
    frames(d, c, ser, 3, 100);    // every point gets a value
    size_t series_three = nu_bench_heap_used() - before;
    double three = frames(d, c, ser, 3, 100);
    size_t frame_three = nu_bench_heap_need([&] { frames(d, c, ser, 3, 1); });

    for (int i = 0; i < 3; i++) nu_chart_remove_series(c, ser[i]);
    nu_chart_set_point_count(c, 10000);
    before = nu_bench_heap_used();
    ser[0] = nu_chart_add_series(c, nu_palette_main(NU_PALETTE_RED), NU_CHART_AXIS_PRIMARY_Y);
    for (uint32_t i = 0; i < 10000; i++) nu_chart_set_value_by_id(c, ser[0], i, (int32_t)((i * 37u) % 100));
    size_t series_crowded = nu_bench_heap_used() - before;
    nu_refr_now(d);
    double crowded = frames(d, c, ser, 1, 50);
    size_t frame_crowded = nu_bench_heap_need([&] { frames(d, c, ser, 1, 1); });

    printf("chart 800x260, three 100-point series: %.3f ms per frame (target < 8 ms; empty chart %.3f ms, ratio %.2f); "
           "series %zu bytes, a frame's peak heap %zu bytes\n",
           three, empty, three / empty, series_three, frame_three);
    printf("chart 800x260, one crowded 10000-point series: %.3f ms per frame (target < 8 ms; ratio %.2f); "
           "series %zu bytes, a frame's peak heap %zu bytes\n",
           crowded, crowded / empty, series_crowded, frame_crowded);
    return 0;
}
