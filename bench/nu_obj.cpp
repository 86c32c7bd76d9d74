// Toolkit object benchmarks: creating and deleting plain objects on one
// screen, style lookups (local, inherited five parents up, unset), and flex
// relayout of a wrapping row with growing children; heap use of each.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include "bench/nu_bench.h"
#include "core/gc.h"
#include "core/state.h"
#include "port/port.h"
#include "toolkit/core/nu_scroll.h"

// Times toolkit work in nanoseconds, with fresh_display tearing the toolkit down, building it
// again and collecting garbage before each benchmark, so that one run's leftovers don't weigh on
// the next. Heap figures are differences from a baseline read after a collection. main must call
// nu_init first, because fresh_display opens with nu_deinit.
static nu_display_t *fresh_display() {
    nu_deinit();
    nu_init();
    kl_port_collect_garbage();
    return nu_display_create(800, 480);
}

// Objects live in a heap array so that the collector sees them.
static double create_delete(int n, bool local_style, size_t *bytes_per_obj) {
    nu_display_t *d = fresh_display();
    nu_obj_t *scr = d->act_scr;
    nu_obj_t **objs = static_cast<nu_obj_t **>(nu_malloc(n * sizeof(nu_obj_t *)));
    // The array is allocated before the baseline is read, so the per-object bytes leave it out.
    kl_port_collect_garbage();
    size_t before = nu_bench_heap_used();
    double t0 = now_ns();
    for (int i = 0; i < n; i++) {
        objs[i] = nu_obj_create(scr);
        if (local_style) nu_obj_set_style_bg_opa(objs[i], 100, 0);
    }
    double t1 = now_ns();
    // Collects outside both timed spans, so garbage counts neither as object bytes nor as time.
    kl_port_collect_garbage();
    *bytes_per_obj = (nu_bench_heap_used() - before) / n;
    double t2 = now_ns();
    for (int i = n - 1; i >= 0; i--) nu_obj_delete(objs[i]);
    double t3 = now_ns();
    nu_free(objs);
    return (t1 - t0 + t3 - t2) / n;
}

// Volatile stores keep the compiler from dropping lookups whose results go unused.
static volatile int32_t sink;

static void bench_lookups() {
    nu_display_t *d = fresh_display();
    nu_obj_t *o = d->act_scr;
    nu_obj_set_style_text_letter_space(o, 3, 0);
    // Leaves o at the deepest of five nested objects, five levels below the screen's letter
    // spacing.
    for (int i = 0; i < 5; i++) o = nu_obj_create(o);
    nu_obj_set_style_radius(o, 7, 0);
    const int n = 1000000;
    double local = best_ns(5, [o] { for (int i = 0; i < n; i++) sink = nu_obj_get_style_radius(o, 0); }) / n;
    double inh = best_ns(5, [o] { for (int i = 0; i < n; i++) sink = nu_obj_get_style_text_letter_space(o, 0); }) / n;
    double unset = best_ns(5, [o] { for (int i = 0; i < n; i++) sink = nu_obj_get_style_bg_opa(o, 0); }) / n;
    // With 10 ns local and 60 ns inherited, a level costs (60 - 10) / 10 / 5 = 1.00 local lookups.
    printf("style lookup: local %.1f ns, inherited 5 up %.1f ns (%.2f local lookups per level), unset %.1f ns "
           "(unset / local %.2f)\n",
           local, inh, (inh - local) / local / 5, unset, unset / local);
}

static void bench_flex(int n) {
    nu_display_t *d = fresh_display();
    nu_obj_t *c = nu_obj_create(d->act_scr);
    nu_obj_set_size(c, 790, 470);
    nu_obj_set_flex_flow(c, NU_FLEX_FLOW_ROW_WRAP);
    nu_obj_set_style_pad_gap(c, 2, 0);
    for (int i = 0; i < n; i++) {
        nu_obj_t *k = nu_obj_create(c);
        nu_obj_set_size(k, 20 + i % 7, 10);
        // Grow factors run 1, 3, 2 for children 0, 5 and 10, then repeat.
        if (i % 5 == 0) nu_obj_set_flex_grow(k, 1 + i % 3);
    }
    nu_obj_update_layout(c);
    kl_port_collect_garbage();
    size_t before = nu_bench_heap_used();
    size_t peak = 0;
    double t = best_ns(20, [&] {
        nu_obj_mark_layout_as_dirty(c);
        nu_obj_update_layout(c);
        size_t u = nu_bench_heap_used();
        if (u > peak) peak = u;
    });
    // A peak under the baseline prints 0, since the unsigned difference would wrap.
    printf("flex relayout, ROW_WRAP of %5d children: %.3f ms per relayout, %.1f ns per child, peak heap +%zu bytes\n",
           n, t / 1e6, t / n, peak > before ? peak - before : 0);
}

int main() {
    NU_BENCH_RUNTIME_INIT(8388608);
    nu_init();

    size_t b1, b2, b3;
    double t1 = create_delete(1000, false, &b1);
    // A ratio near 1 against the first run means the cost per object doesn't grow with their
    // number.
    double t2 = create_delete(10000, false, &b2);
    double t3 = create_delete(10000, true, &b3);
    printf("create+delete plain objects: %.0f ns per object at 1,000, %.0f ns at 10,000 (ratio %.2f); "
           "%zu bytes per object, %zu with a local style (%.0f ns per object)\n",
           t1, t2, t2 / t1, b2, b3, t3);
    bench_lookups();
    bench_flex(1000);
    bench_flex(10000);
    return 0;
}
