// Slider drag steps on an 800x480 default-theme screen (a grid of cards and
// a 300 px slider) in PARTIAL mode with a tenth of a frame: each step moves
// a pointer by 3 px, reads it (events, value change, invalidation) and
// refreshes. The reference is the same full-screen refresh in the same run:
// a step must cost well under 1 ms and flush no more than the slider's area
// grown by its extra draw size. Reports ms per step, the ratio to a full
// refresh, the pixels flushed against that area, and the peak heap.
#include <cstdio>
#include "bench/nu_bench.h"
#include "toolkit/core/nu_indev.h"
#include "toolkit/core/nu_theme.h"
#include "toolkit/widgets/nu_slider.h"

static const int W = 800, H = 480;

int main() {
    NU_BENCH_RUNTIME_INIT(16u << 20);
    nu_init();
    nu_display_t *d = nu_bench_display(W, H, 10);
    for (int i = 0; i < 8; i++) {
        nu_obj_t *card = nu_obj_create(d->act_scr);
        nu_obj_set_pos(card, 20 + (i % 4) * 195, 20 + (i / 4) * 150);
        nu_obj_set_size(card, 175, 130);
    }
    nu_obj_t *s = nu_slider_create(d->act_scr);
    nu_obj_set_pos(s, 250, 400);
    nu_obj_set_size(s, 300, 12);
    nu_indev_t *dev = nu_bench_pointer_create(d);
    nu_point_t &point = nu_bench_pointer().point;
    bool &pressed = nu_bench_pointer().pressed;
    uint64_t &flushed_px = nu_bench_flushed_px();
    nu_refr_now(d);

    double full = bench_best_ms(20, [&] {
        nu_obj_invalidate(d->act_scr);
        nu_refr_now(d);
    });

    // Press on the knob and pass the scroll limit, then time the steps.
    point = {250, 406};
    pressed = true;
    nu_indev_read(dev);
    for (int i = 0; i < 5; i++) {
        point.x += 3;
        nu_tick_inc(5);
        nu_indev_read(dev);
    }
    nu_refr_now(d);
    size_t before = nu_bench_heap_used(), peak = before;
    const int steps = 90;
    flushed_px = 0;
    double t0 = bench_now_ms();
    for (int i = 0; i < steps; i++) {
        point.x += 3;
        nu_tick_inc(5);
        nu_indev_read(dev);
        nu_refr_now(d);
    }
    double per_step = (bench_now_ms() - t0) / steps;
    uint64_t per_step_px = flushed_px / steps;
    point.x += 3;
    nu_indev_read(dev);
    size_t now = nu_bench_heap_used();
    if (now > peak) peak = now;
    int32_t ext = nu_obj_get_ext_draw_size(s);
    nu_area_t a = s->coords;
    nu_area_increase(&a, ext, ext);
    printf("slider drag step %.3f ms (target < 1 ms; full 800x480 refresh %.3f ms, ratio %.3f), value %d\n", per_step,
           full, per_step / full, nu_bar_get_value(s));
    printf("flushed %llu px per step against the slider's %u px with its extra draw size %d (ratio %.2f); "
           "heap +%zu bytes\n",
           (unsigned long long)per_step_px, nu_area_get_size(&a), ext, (double)per_step_px / nu_area_get_size(&a),
           peak > before ? peak - before : 0);
    pressed = false;
    nu_indev_read(dev);
    return 0;
}
