// Toolkit core benchmarks: the timer handler over idle timers against a bare
// walk of a list as long, one handler call running async calls, an animation
// step over 1,000 animations (linear and ease-in-out), text width against a
// loop over a flat table of advances, and the heap the toolkit takes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include "bench/nu_bench.h"
#include "core/gc.h"
#include "core/state.h"
#include "port/port.h"
#include "toolkit/core/nu_binfont.h"
#include "toolkit/core/nu_state.h"
#include "toolkit/core/nu_text.h"

// Times parts of the toolkit and prints each figure as soon as it has it, mostly beside a simpler
// loop run in the same process. After measuring what initialisation takes, main runs the timer,
// async and animation benchmarks, each of which tears the toolkit down and initialises it again,
// so work left by one doesn't slow the next. The text benchmark comes last and keeps the state it
// finds, as it only reads a font. Results are stored in this volatile so that the compiler can't
// drop the timed calls.
static volatile uint32_t sink;

// Reading the period touches every node's memory, and returning the sum keeps the loop from being
// removed as dead code. Kept out of line so it stays a real call.
__attribute__((noinline)) static uint32_t bare_walk(nu_ll_t *ll) {
    uint32_t sum = 0;
    for (void *n = nu_ll_first(ll); n != nullptr; n = nu_ll_next(ll, n)) sum += static_cast<nu_timer_t *>(n)->period;
    return sum;
}

static void bench_timers(int count) {
    nu_deinit();
    nu_init();
    // The period is far longer than the run and nothing in this benchmark advances the tick, so
    // the timers stay idle and the null callback is not reached.
    for (int i = 0; i < count; i++) nu_timer_create(nullptr, 1000000, nullptr);
    nu_ll_t *ll = &NU_STATE->timer_state.timer_ll;
    double handler = best_ns(50, [] { sink = nu_timer_handler(); });
    double walk = best_ns(50, [&] { sink = bare_walk(ll); });
    printf("timer handler, %5d idle timers: %6.2f ns per timer, bare list walk %5.2f ns: ratio %.2f\n", count,
           handler / count, walk / count, handler / walk);
}

static int async_runs;
static void async_fn(void *) { async_runs++; }

static void bench_async() {
    nu_deinit();
    nu_init();
    for (int i = 0; i < 1000; i++) nu_async_call(async_fn, nullptr);
    async_runs = 0;
    // Timed once, not as the best of several rounds: the queued calls are used up by the first
    // handler call.
    double t0 = now_ns();
    nu_timer_handler();
    double t = now_ns() - t0;
    printf("one handler call running %d async calls: %.1f us (%.0f ns each)\n", async_runs, t / 1000, t / async_runs);
}

static int32_t anim_sink;
static void exec_cb(void *, int32_t v) { anim_sink += v; }

static double bench_anims(nu_anim_path_cb_t path, const char *name) {
    nu_deinit();
    nu_init();
    // A separate address for each animation, so no two share a variable and callback pair. Static,
    // because the animations still hold these addresses after the function returns.
    static int vars[1000];
    for (int i = 0; i < 1000; i++) {
        nu_anim_t a;
        nu_anim_init(&a);
        nu_anim_set_var(&a, &vars[i]);
        nu_anim_set_exec_cb(&a, exec_cb);
        nu_anim_set_values(&a, 0, 10000 + i);
        // 50 rounds of 33 advance the tick by 1,650 of this duration, so no animation ends while
        // it is being timed.
        nu_anim_set_duration(&a, 100000000);
        nu_anim_set_path_cb(&a, path);
        nu_anim_start(&a);
    }
    double t = best_ns(50, [] {
        nu_tick_inc(33);
        nu_anim_refr_now();
    });
    // Times are in nanoseconds and the period is 33e6 of them: a step of 330,000 ns prints as
    // 330.0 us and 1.000%.
    printf("animation step, 1000 animations, %-11s: %7.1f us = %.3f%% of the 33 ms period\n", name, t / 1000,
           t / 33e6 * 100);
    return t;
}

__attribute__((noinline)) static int32_t flat_width(const char *txt, size_t len, const uint8_t *adv) {
    int32_t w = 0;
    // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
    for (size_t i = 0; i < len; i++) w += adv[(uint8_t)txt[i]];
    return w;
}

static void bench_text(size_t len) {
    char *txt = static_cast<char *>(malloc(len + 1));
    const char *words = "The quick brown fox jumps over the lazy dog, AV To 0123. ";
    size_t wl = strlen(words);
    for (size_t i = 0; i < len; i++) txt[i] = words[i % wl];
    txt[len] = 0;
    uint8_t adv[256];
    // Each advance is taken with no following letter, so the flat loop leaves out any adjustment
    // between pairs of letters. Bytes outside 32 to 126 count as zero width.
    for (int c = 0; c < 256; c++) adv[c] = (uint8_t)(c < 32 || c > 126 ? 0 : nu_font_get_glyph_width(&nu_font_montserrat_14, c, 0));
    // Long texts get fewer rounds to bound the run time: 1,048,576 bytes run 5 times, 1,024 bytes
    // 2,000 times.
    int rounds = len > 100000 ? 5 : 2000;
    double t = best_ns(rounds, [&] { sink = nu_text_get_width(txt, (uint32_t)len, &nu_font_montserrat_14, 0); });
    double f = best_ns(rounds, [&] { sink = flat_width(txt, len, adv); });
    printf("text width of %7zu bytes: %.2f ns per letter, flat advance table %.2f ns: ratio %.1f\n", len, t / len,
           f / len, t / f);
    free(txt);
}

int main(int argc, char **argv) {
    const size_t size = 8388608;
    NU_BENCH_RUNTIME_INIT(size);

    kl_port_collect_garbage();
    kl_heap_info_t before, after;
    kl_heap_stats(&before);
    nu_init();
    kl_heap_stats(&after);
    printf("heap after nu_init: %zu bytes of %zu\n", after.used - before.used, size);
    size_t font_bytes = 0;
    for (const nu_font_fmt_txt_dsc_t *d : {&nu_font_montserrat_12_dsc, &nu_font_montserrat_14_dsc, &nu_font_montserrat_16_dsc}) {
        // The last glyph's offset plus its own size gives the length of the bitmap table. At 4
        // bits a pixel, rounded up to bytes, a 5 x 7 box is 140 bits, so 18 bytes.
        const nu_font_fmt_txt_glyph_dsc_t &last = d->glyph_dsc[157];
        font_bytes += last.bitmap_index + (last.box_w * last.box_h * 4 + 7) / 8 + 158 * sizeof(nu_font_fmt_txt_glyph_dsc_t) +
                      2 * 158 + 61 * 49;
    }
    printf("built-in fonts: about %zu bytes of constant tables, none on the heap\n", font_bytes);

    bench_timers(1000);
    bench_timers(10000);
    bench_async();
    double lin = bench_anims(nu_anim_path_linear, "linear");
    double ease = bench_anims(nu_anim_path_ease_in_out, "ease-in-out");
    printf("ease-in-out / linear: %.2f\n", ease / lin);
    bench_text(1024);
    bench_text(1 << 20);
    return 0;
}
