// Typing into a text area on an 800x480 default-theme screen: a full-screen
// text area holding 4 KiB, then 32 KiB, of wrapped words takes one letter in
// the middle of its text, and the refresh that shows it. Each edit measures
// the text again, so the time grows with the text; the target for 4 KiB is a
// tenth of the 33 ms refresh period. Also reports the heap the text area
// holds and the peak heap of one typed letter.
#include <cstdio>
#include <string>
#include "bench/nu_bench.h"
#include "toolkit/widgets/nu_textarea.h"

static const int W = 800, H = 480;

static void flush_cb(nu_display_t *disp, const nu_area_t *, uint8_t *) { nu_display_flush_ready(disp); }

// Words of 2 to 9 letters separated by spaces, `bytes` long.
static std::string words(size_t bytes) {
    std::string s;
    uint32_t seed = 12345;
    while (s.size() < bytes) {
        seed = seed * 1103515245u + 12345u;
        size_t n = 2 + (seed >> 16) % 8;
        for (size_t i = 0; i < n && s.size() < bytes; i++) s += (char)('a' + (seed >> (i + 3)) % 26);
        if (s.size() < bytes) s += ' ';
    }
    return s;
}

int main() {
    NU_BENCH_RUNTIME_INIT(32u << 20);
    nu_init();
    nu_display_t *d = nu_bench_display_mode(W, H, H / 10, NU_DISPLAY_RENDER_MODE_PARTIAL, flush_cb);
    double ms[2] = {0, 0};
    const size_t sizes[2] = {4096, 32768};
    for (int k = 0; k < 2; k++) {
        size_t before = nu_bench_heap_used(true);
        nu_obj_t *ta = nu_textarea_create(d->act_scr);
        nu_obj_set_size(ta, W, H);
        std::string text = words(sizes[k]);
        nu_textarea_set_text(ta, text.c_str());
        nu_textarea_set_cursor_pos(ta, (int32_t)(sizes[k] / 2));
        nu_refr_now(d);
        size_t held = nu_bench_heap_used(true) - before;
        const int letters = k == 0 ? 200 : 40;
        double best = 1e9;
        for (int round = 0; round < 3; round++) {
            double t0 = bench_now_ms();
            for (int i = 0; i < letters; i++) {
                nu_textarea_add_char(ta, 'a' + (uint32_t)i % 26);
                nu_refr_now(d);
            }
            double per = (bench_now_ms() - t0) / letters;
            if (per < best) best = per;
        }
        size_t peak = nu_bench_heap_need([&] {
            nu_textarea_add_char(ta, 'x');
            nu_refr_now(d);
        });
        ms[k] = best;
        printf("one letter typed into %zu bytes of wrapped text with its refresh: %.3f ms%s; "
               "text area holds %zu bytes, a letter's peak heap %zu bytes\n",
               sizes[k], best, k == 0 ? " (target <= 3.3 ms)" : "", held, peak);
        nu_obj_delete(ta);
    }
    printf("32 KiB against 4 KiB: %.1fx the time for 8x the text\n", ms[1] / ms[0]);
    return 0;
}
