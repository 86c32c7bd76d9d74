// An infinite roller of 60 options on an 800x480 default-theme screen,
// flicked by a pointer: the frames of its throw (the animation step, the
// invalidation and the partial refresh of one 33 ms timer run) must each
// take under a tenth of the 33 ms period. Reports the mean and the worst
// frame, the frame count and the peak heap of the throw.
#include <cstdio>
#include <string>
#include "bench/nu_bench.h"
#include "toolkit/core/nu_indev.h"
#include "toolkit/core/nu_theme.h"
#include "toolkit/widgets/nu_roller.h"

static const int W = 800, H = 480;

int main() {
    NU_BENCH_RUNTIME_INIT(16u << 20);
    nu_init();
    nu_display_t *d = nu_bench_display(W, H, 10);
    std::string opts;
    for (int i = 0; i < 60; i++) opts += (i ? "\n" : "") + std::string("Option ") + std::to_string(i + 1);
    nu_obj_t *r = nu_roller_create(d->act_scr);
    nu_roller_set_options(r, opts.c_str(), NU_ROLLER_MODE_INFINITE);
    nu_roller_set_visible_row_count(r, 5);
    nu_obj_center(r);
    nu_indev_t *dev = nu_bench_pointer_create(d);
    nu_point_t &point = nu_bench_pointer().point;
    bool &pressed = nu_bench_pointer().pressed;
    nu_refr_now(d);

    double worst = 0, sum = 0;
    int frames = 0, throws = 0;
    size_t before = nu_bench_heap_used(), peak = before;
    for (int round = 0; round < 5; round++) {
        // A fast upward flick: 40 px per 10 ms, then the release.
        nu_obj_update_layout(r);
        point = {(r->coords.x1 + r->coords.x2) / 2, r->coords.y2 - 10};
        pressed = true;
        nu_indev_read(dev);
        for (int i = 0; i < 5; i++) {
            nu_tick_inc(10);
            point.y -= 40;
            nu_indev_read(dev);
        }
        pressed = false;
        nu_tick_inc(10);
        nu_indev_read(dev);
        throws++;
        // Frames until the roller stands still (bounded).
        for (int f = 0; f < 120; f++) {
            nu_tick_inc(33);
            double t0 = bench_now_ms();
            nu_timer_handler();
            double t = bench_now_ms() - t0;
            size_t now = nu_bench_heap_used();
            if (now > peak) peak = now;
            sum += t;
            frames++;
            if (t > worst) worst = t;
            if (nu_anim_count_running() == 0) break;
        }
    }
    printf("roller throw (60 options, infinite): %d frames in %d throws, mean %.3f ms, worst %.3f ms "
           "(target < 3.3 ms, a tenth of 33 ms; worst/target %.3f); peak heap +%zu bytes\n",
           frames, throws, sum / frames, worst, worst / 3.3, peak > before ? peak - before : 0);
    return 0;
}
