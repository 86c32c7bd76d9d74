// Calendar month changes on a 320x240 default-theme screen: a full-screen
// calendar with its arrow header steps through 240 months, each change
// (new grid, marks, header label) followed by the refresh that shows it.
// The reference is a full-screen refresh in the same run; the target is a
// tenth of the 33 ms refresh period. Also reports the heap a calendar with
// both headers takes.
#include <cstdio>
#include "bench/nu_bench.h"
#include "toolkit/widgets/nu_calendar.h"

static const int W = 320, H = 240;

static void flush_cb(nu_display_t *disp, const nu_area_t *, uint8_t *) { nu_display_flush_ready(disp); }

int main() {
    NU_BENCH_RUNTIME_INIT(16u << 20);
    nu_init();
    nu_display_t *d = nu_bench_display_mode(W, H, H, NU_DISPLAY_RENDER_MODE_DIRECT, flush_cb);
    nu_refr_now(d);

    size_t before = nu_bench_heap_used(true);
    nu_obj_t *cal = nu_calendar_create(d->act_scr);
    nu_obj_set_size(cal, W, H);
    nu_calendar_header_arrow_create(cal);
    nu_calendar_header_dropdown_create(cal);
    static nu_calendar_date_t dates[] = {{2024, 1, 9}, {2024, 1, 20}};
    nu_calendar_set_highlighted_dates(cal, dates, 2);
    nu_refr_now(d);
    size_t with_cal = nu_bench_heap_used(true);

    double full = bench_best_ms(20, [&] {
        nu_obj_invalidate(d->act_scr);
        nu_refr_now(d);
    });
    const int changes = 240;
    double best = 1e9;
    for (int round = 0; round < 5; round++) {
        double t0 = bench_now_ms();
        for (int i = 0; i < changes; i++) {
            nu_calendar_set_showed_date(cal, 2000 + (uint32_t)i / 12, 1 + (uint32_t)i % 12);
            nu_refr_now(d);
        }
        double per = (bench_now_ms() - t0) / changes;
        if (per < best) best = per;
    }
    printf("calendar month change with its redraw %.3f ms (target <= 3.3 ms; full %dx%d refresh %.3f ms, ratio %.2f)\n",
           best, W, H, full, best / full);
    printf("heap of a calendar with both headers: %zu bytes\n", with_cal - before);
    return 0;
}
