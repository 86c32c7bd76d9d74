// Tables of 5 columns on an 800x480 default-theme screen: a 2000-row table
// scrolled to its middle costs only its visible rows to redraw, against a
// 200-row table scrolled to its middle in the same run (target <= 1.2x);
// filling the 10000 cells with set_cell_value, timed per cell; and the heap
// a filled cell takes, against its 25 + text bytes rounded up to whole
// 32-byte blocks plus its pointer; and the heap the run holds at its peak.
#include <cstdio>
#include <cstring>
#include "bench/nu_bench.h"
#include "toolkit/core/nu_scroll.h"
#include "toolkit/core/nu_theme.h"
#include "toolkit/widgets/nu_table.h"

static const int W = 800, H = 480, COLS = 5;

static void cell_text(char *buf, uint32_t r, uint32_t c) { snprintf(buf, 16, "r%uc%u", r, c); }

// A table of `rows` rows filled with texts, scrolled to its middle; the
// time per set_cell_value and the heap the filled cells took come back.
static nu_obj_t *make_table(nu_obj_t *scr, uint32_t rows, double *per_cell_us, size_t *fill_heap) {
    nu_obj_t *t = nu_table_create(scr);
    nu_obj_set_size(t, W, H);
    nu_table_set_column_count(t, COLS);
    for (int c = 0; c < COLS; c++) nu_table_set_column_width(t, c, W / COLS - 4);
    nu_table_set_row_count(t, rows);
    char buf[16];
    kl_port_collect_garbage();
    size_t base = nu_bench_heap_used();
    double t0 = bench_now_ms();
    for (uint32_t r = 0; r < rows; r++)
        for (uint32_t c = 0; c < COLS; c++) {
            cell_text(buf, r, c);
            nu_table_set_cell_value(t, r, c, buf);
        }
    *per_cell_us = (bench_now_ms() - t0) * 1000.0 / (rows * COLS);
    kl_port_collect_garbage();
    *fill_heap = nu_bench_heap_used() - base;
    nu_obj_update_layout(t);
    int32_t h = 0;
    const nu_table_t *tb = reinterpret_cast<const nu_table_t *>(t);
    for (uint32_t r = 0; r < rows; r++) h += tb->row_h[r];
    nu_obj_scroll_to_y(t, h / 2, false);
    return t;
}

int main() {
    NU_BENCH_RUNTIME_INIT(16u << 20);
    nu_init();
    nu_display_t *d = nu_bench_display(W, H, 1);

    double small_cell_us, big_cell_us;
    size_t small_heap, used;
    nu_obj_t *small = make_table(d->act_scr, 200, &small_cell_us, &small_heap);
    nu_obj_t *big = make_table(d->act_scr, 2000, &big_cell_us, &used);
    kl_port_collect_garbage();
    size_t peak = nu_bench_heap_used();    // both tables filled: the most the run holds
    // Redraws of one table with the other hidden, the two interleaved so a
    // busy machine slows both alike; the best of each counts.
    double t_small = 1e300, t_big = 1e300;
    for (int round = 0; round < 60; round++) {
        for (nu_obj_t *t : {small, big}) {
            nu_obj_add_flag(t == small ? big : small, NU_OBJ_FLAG_HIDDEN);
            nu_obj_remove_flag(t, NU_OBJ_FLAG_HIDDEN);
            nu_refr_now(d);
            double ms = bench_best_ms(1, [&] {
                nu_obj_invalidate(d->act_scr);
                nu_refr_now(d);
            });
            double &best = t == small ? t_small : t_big;
            if (ms < best) best = ms;
        }
    }
    size_t redraw_need = nu_bench_heap_need([&] {
        nu_obj_invalidate(d->act_scr);
        nu_refr_now(d);
    });
    uint32_t cells = 2000 * COLS;
    // The allowance: each cell's 25 + text bytes in whole 32-byte blocks (its
    // pointer is in the cell array, made with the rows).
    size_t allowed = 0;
    char buf[16];
    for (uint32_t r = 0; r < 2000; r++)
        for (uint32_t c = 0; c < COLS; c++) {
            cell_text(buf, r, c);
            allowed += (25 + strlen(buf) + 31) / 32 * 32;
        }
    printf("table 2000x%d scrolled to the middle: redraw %.3f ms, 200-row table %.3f ms, ratio %.3f (target <= 1.2); "
           "peak heap of a redraw %zu bytes\n",
           COLS, t_big, t_small, t_big / t_small, redraw_need);
    printf("set_cell_value %.3f us per cell (200 rows %.3f us); heap of the filled cells %.1f bytes per cell "
           "against %.1f allowed (ratio %.3f, target <= 1), plus %zu bytes of cell pointers; "
           "peak heap %zu bytes\n",
           big_cell_us, small_cell_us, (double)used / cells, (double)allowed / cells, (double)used / allowed,
           cells * sizeof(void *), peak);
    nu_obj_delete(big);
    nu_obj_delete(small);
    return 0;
}
