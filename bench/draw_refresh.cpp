// Display refresh benchmarks: a full refresh of an 800x480 screen of 20
// default-theme objects (ten shadowed cards with rounded corners and
// borders, each holding a rectangle where text would be), DIRECT with a
// whole-frame buffer and PARTIAL with a tenth of a frame, in XRGB8888 and
// RGB565, flush excluded; then one 100x40 object changed and refreshed.
// The reference is cairo drawing the same cards (fill and stroke, no
// shadow) over the same background in the same run. Reports ms per frame,
// the ratio, the bytes flushed and the peak heap.
#include <cairo.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cmath>
#include "bench/bench_time.h"
#include "core/gc.h"
#include "core/state.h"
#include "port/port.h"
#include "toolkit/core/nu_display.h"
#include "toolkit/core/nu_obj_style.h"
#include "toolkit/core/nu_theme.h"

// main calls run once for each format and buffer mode, and run builds a fresh display, times it
// and deletes it again. The order inside run matters: build fills the card table that cairo_frame
// later reads, and the byte counter is cleared between the full refreshes and the small updates.
// Heap use is sampled by an event callback that stays idle until one extra, untimed refresh. The
// peak is kept across all four runs, so the last line printed gives the highest of them.
static const int W = 800, H = 480;


static size_t peak_heap = 0, base_heap = 0;
static bool measuring = false;    // reading the heap walks it: outside the timed work
// Hooked to the end of the screen's own drawing, when the tasks of the current band have been
// queued. In PARTIAL mode it can run several times per refresh, and the largest value is kept.
static void note_heap(nu_event_t *) {
    if (!measuring) return;
    kl_heap_info_t info;
    kl_heap_stats(&info);
    if (info.used > peak_heap) peak_heap = info.used;
}

static uint64_t flushed_bytes = 0;
// Nothing is sent anywhere: the callback counts the bytes and reports the flush as done at once,
// so the display never waits. A 100x40 area counts 16000 bytes in XRGB8888 and 8000 in RGB565.
static void flush_cb(nu_display_t *disp, const nu_area_t *area, uint8_t *) {
    flushed_bytes += (uint64_t)nu_area_get_size(area) * nu_color_format_get_size((nu_color_format_t)disp->color_format);
    nu_display_flush_ready(disp);
}

struct card_t {
    int x, y, w, h;
};
// Filled by build and read by cairo_frame, so both sides place the cards identically.
static card_t cards[10];

// Returns the rectangle inside the first card, the one object run recolours for the small update.
static nu_obj_t *build(nu_display_t *d) {
    nu_obj_t *scr = d->act_scr;
    nu_obj_t *changed = NULL;
    for (int i = 0; i < 10; i++) {
        // Two rows of five: card 7 gets x = 30 + 2 * 152 = 334 and y = 40 + 220 = 260. The last
        // column ends at 768 and the lower row at 440, inside the screen.
        card_t c = {30 + (i % 5) * 152, 40 + (i / 5) * 220, 130, 180};
        cards[i] = c;
        nu_obj_t *card = nu_obj_create(scr);
        nu_obj_set_pos(card, c.x, c.y);
        nu_obj_set_size(card, c.w, c.h);
        nu_obj_set_style_shadow_width(card, 16, 0);
        nu_obj_set_style_shadow_offset_y(card, 4, 0);
        nu_obj_set_style_shadow_opa(card, 120, 0);
        nu_obj_remove_flag(card, NU_OBJ_FLAG_SCROLLABLE);
        nu_obj_t *text = nu_obj_create(card);
        // Dropping the theme's styles leaves a bare rectangle without border or shadow. Size and
        // background are set afterwards, or they would be removed as well.
        nu_obj_remove_style_all(text);
        nu_obj_set_size(text, 100, 40);
        nu_obj_set_style_bg_opa(text, 255, 0);
        nu_obj_set_style_bg_color(text, nu_theme_get_color_primary(text), 0);
        if (i == 0) changed = text;
    }
    return changed;
}

static double cairo_frame(cairo_t *cr, cairo_surface_t *cs) {
    return bench_best_ms(20, [&] {
        cairo_set_source_rgb(cr, 0x15 / 255.0, 0x17 / 255.0, 0x1A / 255.0);
        cairo_paint(cr);
        for (const card_t &c : cards) {
            double r = 10;
            cairo_new_sub_path(cr);
            cairo_arc(cr, c.x + c.w - r, c.y + r, r, -M_PI / 2, 0);
            cairo_arc(cr, c.x + c.w - r, c.y + c.h - r, r, 0, M_PI / 2);
            cairo_arc(cr, c.x + r, c.y + c.h - r, r, M_PI / 2, M_PI);
            cairo_arc(cr, c.x + r, c.y + r, r, M_PI, 3 * M_PI / 2);
            cairo_close_path(cr);
            cairo_set_source_rgb(cr, 0x28 / 255.0, 0x2B / 255.0, 0x30 / 255.0);
            // The path is kept after the fill so that the stroke can reuse it; the stroke then
            // clears it for the next shape.
            cairo_fill_preserve(cr);
            cairo_set_line_width(cr, 2);
            cairo_set_source_rgb(cr, 0x2F / 255.0, 0x32 / 255.0, 0x37 / 255.0);
            cairo_stroke(cr);
            cairo_rectangle(cr, c.x + 20, c.y + 20, 100, 40);
            cairo_set_source_rgb(cr, 0x21 / 255.0, 0x96 / 255.0, 0xF3 / 255.0);
            cairo_fill(cr);
        }
        cairo_surface_flush(cs);
    });
}

static void run(nu_color_format_t cf, uint32_t mode, const char *cf_name) {
    nu_display_t *d = nu_display_create(W, H);
    nu_display_set_color_format(d, cf);
    uint32_t stride = nu_draw_buf_width_to_stride(W, cf);
    // PARTIAL gets 480 / 10 = 48 rows, so a full refresh has to be drawn and flushed in several
    // bands.
    uint32_t rows = mode == NU_DISPLAY_RENDER_MODE_PARTIAL ? H / 10 : H;
    uint32_t size = stride * rows;
    // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 100
    // bytes would become 128.
    uint8_t *mem = static_cast<uint8_t *>(aligned_alloc(64, (size + 63) / 64 * 64));
    nu_display_set_buffers(d, mem, NULL, size, mode);
    nu_display_set_flush_cb(d, flush_cb);
    nu_obj_t *changed = build(d);
    nu_obj_add_event_cb(d->act_scr, note_heap, NU_EVENT_DRAW_POST_END, NULL);
    // The first refresh runs untimed, so one-time work such as the initial layout stays out of the
    // results.
    nu_refr_now(d);
    double full = bench_best_ms(30, [&] {
        // Without marking the whole screen as changed, later rounds would find nothing to redraw.
        nu_obj_invalidate(d->act_scr);
        nu_refr_now(d);
    });
    int flip = 0;
    flushed_bytes = 0;
    double upd = bench_best_ms(200, [&] {
        // The colour alternates, red first, so every round makes a real change.
        nu_obj_set_style_bg_color(changed, flip++ & 1 ? nu_color_hex(0x2196F3) : nu_color_hex(0xF44336), 0);
        nu_refr_now(d);
    });
    // The divisor has to match the 200 rounds above. The counter was cleared just before them, so
    // full refreshes are not included.
    uint64_t per_update = flushed_bytes / 200;
    // Sampling is switched on for this one refresh only, which no timer covers.
    measuring = true;
    nu_obj_invalidate(d->act_scr);
    nu_refr_now(d);
    measuring = false;

    cairo_format_t cfmt = cf == NU_COLOR_FORMAT_RGB565 ? CAIRO_FORMAT_RGB16_565 : CAIRO_FORMAT_RGB24;
    cairo_surface_t *cs = cairo_image_surface_create(cfmt, W, H);
    cairo_t *cr = cairo_create(cs);
    double ref = cairo_frame(cr, cs);
    cairo_destroy(cr);
    cairo_surface_destroy(cs);

    printf("%-8s %-8s full refresh %7.3f ms/frame (cairo cards %6.3f ms, ratio %5.2f; target < 8 ms)\n", cf_name,
           mode == NU_DISPLAY_RENDER_MODE_PARTIAL ? "PARTIAL" : "DIRECT", full, ref, full / ref);
    printf("%-8s %-8s one 100x40 update %7.3f ms (%.3f of a full refresh; target < 0.05), %llu bytes flushed\n",
           cf_name, mode == NU_DISPLAY_RENDER_MODE_PARTIAL ? "PARTIAL" : "DIRECT", upd, upd / full,
           (unsigned long long)per_update);
    // The display goes first because it still refers to the buffer freed next.
    nu_display_delete(d);
    free(mem);
}

int main() {
    kl_threads_setup();
    int top;
    kl_cstack_mark(&top);
    size_t size = 64u << 20;
    void *heap = malloc(size);
    kl_heap_init(heap, (char *)heap + size);
    kl_runtime_init();
    nu_init();
    kl_heap_info_t info;
    kl_heap_stats(&info);
    // Read after the toolkit has started but before the first display, so the difference printed
    // at the end covers displays, objects and queued tasks. The pixel buffers come from
    // aligned_alloc and are not part of it.
    base_heap = info.used;
    run(NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_DIRECT, "XRGB8888");
    run(NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_PARTIAL, "XRGB8888");
    run(NU_COLOR_FORMAT_RGB565, NU_DISPLAY_RENDER_MODE_DIRECT, "RGB565");
    run(NU_COLOR_FORMAT_RGB565, NU_DISPLAY_RENDER_MODE_PARTIAL, "RGB565");
    printf("peak heap while a band's tasks are queued: %zu bytes above the %zu in use before any display existed\n",
           peak_heap - base_heap, base_heap);
    return 0;
}
