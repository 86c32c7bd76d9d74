// Drawing benchmarks, each against a reference doing the same work in the
// same run: full-screen solid fills against memset of the same bytes; a
// full-screen ARGB8888 image and a half-opaque fill against pixman and cairo;
// 50 cards (radius 12, 2 px border, 20 px shadow) against cairo's fill and
// stroke; 1000 anti-aliased lines and 100 arcs through the whole task path
// against cairo strokes. Reports ms per frame, the ratio and the peak heap.
#include <cairo.h>
#include <pixman.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>
#include "bench/bench_time.h"
#include "core/gc.h"
#include "core/state.h"
#include "port/port.h"
#include "toolkit/core/nu_state.h"
#include "toolkit/draw/nu_draw_rect.h"
#include "toolkit/draw/nu_draw_shapes.h"
#include "toolkit/draw/nu_draw_sw_blend.h"

// Each bench function builds a Target, times our drawing with bench_best_ms, times the reference
// on pixels of the same size and format, and hands both to report. Fills and images call the blend
// function directly through the Target's unit, while cards, lines and arcs are queued on its layer
// and drawn by drain. Cards, lines and arcs let cairo draw into the Target's own buffer once our
// rounds are over. The heap peak lives in a file-level variable that note_heap raises, and main
// prints it last.
static const int W = 800, H = 480;


// Highest used size that note_heap has seen; a peak between two of its calls goes unnoticed.
static size_t peak_heap = 0;
static void note_heap() {
    kl_heap_info_t info;
    kl_heap_stats(&info);
    if (info.used > peak_heap) peak_heap = info.used;
}

// A W x H drawing surface with a layer for queued tasks and a unit for direct blend calls. The
// unit points at the layer and clip inside the same object, so a copy would still refer to the
// original. There is no destructor: the bench function has to destroy buf itself.
struct Target {
    nu_draw_buf_t *buf;
    nu_layer_t layer;
    nu_draw_unit_t unit;
    nu_area_t clip;
    // Areas include their last pixel, hence W - 1 and H - 1: 0 to 799 is 800 columns. The structs
    // are zeroed first so that fields not set here start at zero or null.
    explicit Target(nu_color_format_t cf) {
        buf = nu_draw_buf_create(W, H, cf, 0);
        memset(buf->data, 0, buf->data_size);
        memset(&layer, 0, sizeof layer);
        layer.draw_buf = buf;
        layer.color_format = cf;
        layer.buf_area = {0, 0, W - 1, H - 1};
        layer._clip_area = layer.buf_area;
        memset(&unit, 0, sizeof unit);
        clip = layer.buf_area;
        unit.target_layer = &layer;
        unit.clip_area = &clip;
    }
    // Dispatches until the task list is empty. It belongs inside the timed work, since
    // nu_draw_rect, nu_draw_line and nu_draw_arc put tasks on the layer and the round must include
    // drawing them.
    void drain() {
        while (layer.draw_task_head != nullptr) {
            nu_draw_dispatch_wait_for_request();
            nu_display_draw_dispatch_layer(nullptr, &layer);
        }
    }
};

// The ratio is our time over the reference's, so 3 ms against 2 ms prints 1.50 and a value below 1
// means we were faster.
static void report(const char *what, double ours, double ref, const char *ref_name) {
    printf("%-46s %7.3f ms  %-8s %7.3f ms  ratio %.2f\n", what, ours, ref_name, ref, ours / ref);
}

// Both sides write the whole buffer, and memset serves as the bound for plain memory writes. The
// blend is called without tasks, so no queueing cost is mixed in.
static void bench_fills() {
    for (nu_color_format_t cf : {NU_COLOR_FORMAT_ARGB8888, NU_COLOR_FORMAT_RGB565}) {
        Target t(cf);
        nu_draw_sw_blend_dsc_t d = {};
        d.blend_area = &t.layer.buf_area;
        d.color = nu_color_make(10, 200, 30);
        d.opa = 255;
        double ours = bench_best_ms(20, [&] { nu_draw_unit_sw_blend(&t.unit, &d); });
        double ref = bench_best_ms(20, [&] { memset(t.buf->data, 0x5A, t.buf->data_size); });
        report(cf == NU_COLOR_FORMAT_RGB565 ? "solid fill RGB565" : "solid fill ARGB8888", ours, ref, "memset");
        nu_draw_buf_destroy(t.buf);
    }
}

// Everything except RGB565 maps to the 32-bit format without alpha, which suits the two target
// formats bench_images uses.
static pixman_format_code_t pfmt(nu_color_format_t cf) {
    return cf == NU_COLOR_FORMAT_RGB565 ? PIXMAN_r5g6b5 : PIXMAN_x8r8g8b8;
}

// Blends one random picture onto both target formats at full and half opacity, then does the
// half-opaque fill. The fixed seed gives the same pixels, and so the same mix of alpha values, in
// every run.
static void bench_images() {
    nu_draw_buf_t *src = nu_draw_buf_create(W, H, NU_COLOR_FORMAT_ARGB8888, 0);
    std::mt19937 rng(5);
    for (uint32_t i = 0; i < src->data_size; i++) src->data[i] = (uint8_t)rng();
    // pixman and cairo expect colours already multiplied by alpha, while our blend gets the plain
    // bytes, so the references read a converted copy. Byte 3 of a pixel is its alpha: a colour
    // byte of 200 with alpha 128 becomes 200 * 128 / 255 = 100.
    std::vector<uint8_t> premul(src->data, src->data + src->data_size);
    for (int i = 0; i < W * H; i++)
        for (int c = 0; c < 3; c++) premul[4 * i + c] = (uint8_t)(premul[4 * i + c] * premul[4 * i + 3] / 255);
    for (nu_color_format_t cf : {NU_COLOR_FORMAT_XRGB8888, NU_COLOR_FORMAT_RGB565}) {
        Target t(cf);
        // pixman and cairo share these pixels and take the stride of our buffer, so all three
        // sides walk rows of the same length.
        std::vector<uint8_t> ref_px(t.buf->data_size);
        pixman_image_t *pd = pixman_image_create_bits(pfmt(cf), W, H, (uint32_t *)ref_px.data(), t.buf->header.stride);
        pixman_image_t *ps = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, (uint32_t *)premul.data(), 4 * W);
        cairo_surface_t *cs = cairo_image_surface_create_for_data(
            ref_px.data(), cf == NU_COLOR_FORMAT_RGB565 ? CAIRO_FORMAT_RGB16_565 : CAIRO_FORMAT_RGB24, W, H,
            t.buf->header.stride);
        cairo_surface_t *csrc = cairo_image_surface_create_for_data(premul.data(), CAIRO_FORMAT_ARGB32, W, H, 4 * W);
        cairo_t *cr = cairo_create(cs);
        for (int opa : {255, 128}) {
            nu_draw_sw_blend_dsc_t d = {};
            d.blend_area = &t.layer.buf_area;
            d.src_buf = src->data, d.src_area = &t.layer.buf_area, d.src_stride = 4 * W;
            d.src_color_format = NU_COLOR_FORMAT_ARGB8888;
            d.opa = (uint8_t)opa;
            double ours = bench_best_ms(10, [&] { nu_draw_unit_sw_blend(&t.unit, &d); });
            // pixman channels have 16 bits, and multiplying by 257 stretches 255 to exactly 65535
            // and 128 to 32896. At full opacity no mask is made, which spares pixman a needless
            // multiplication per pixel.
            pixman_color_t mc = {0, 0, 0, (uint16_t)(opa * 257)};
            pixman_image_t *pm = opa == 255 ? nullptr : pixman_image_create_solid_fill(&mc);
            double pix = bench_best_ms(10, [&] { pixman_image_composite32(PIXMAN_OP_OVER, ps, pm, pd, 0, 0, 0, 0, 0, 0, W, H); });
            double cai = bench_best_ms(10, [&] {
                cairo_set_source_surface(cr, csrc, 0, 0);
                if (opa == 255) cairo_paint(cr);
                else cairo_paint_with_alpha(cr, opa / 255.0);
                // Flushing inside the timed part makes sure that any drawing cairo still holds
                // back is counted.
                cairo_surface_flush(cs);
            });
            if (pm) pixman_image_unref(pm);
            char what[80];
            snprintf(what, sizeof what, "ARGB8888 image onto %s, opa %d", cf == NU_COLOR_FORMAT_RGB565 ? "RGB565" : "XRGB8888",
                     opa);
            report(what, ours, pix, "pixman");
            report(what, ours, cai, "cairo");
        }
        nu_draw_sw_blend_dsc_t f = {};
        f.blend_area = &t.layer.buf_area;
        f.color = nu_color_make(200, 30, 60);
        f.opa = 128;
        double ours = bench_best_ms(10, [&] { nu_draw_unit_sw_blend(&t.unit, &f); });
        double cai = bench_best_ms(10, [&] {
            cairo_set_source_rgba(cr, 200 / 255.0, 30 / 255.0, 60 / 255.0, 128 / 255.0);
            cairo_paint(cr);
            cairo_surface_flush(cs);
        });
        // A solid colour is premultiplied too: red is 200 * 128 = 25600 beside an alpha of 128 *
        // 257 = 32896, so no colour channel exceeds alpha.
        pixman_color_t fc = {(uint16_t)(200 * 128), (uint16_t)(30 * 128), (uint16_t)(60 * 128), (uint16_t)(128 * 257)};
        pixman_image_t *solid = pixman_image_create_solid_fill(&fc);
        double pix = bench_best_ms(10, [&] { pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, pd, 0, 0, 0, 0, 0, 0, W, H); });
        pixman_image_unref(solid);
        char what[80];
        snprintf(what, sizeof what, "fill at opa 128 onto %s", cf == NU_COLOR_FORMAT_RGB565 ? "RGB565" : "XRGB8888");
        report(what, ours, pix, "pixman");
        report(what, ours, cai, "cairo");
        // The surfaces and pixman images only borrow the memory of ref_px and premul, so they are
        // released before ref_px goes out of scope at the end of this pass.
        cairo_destroy(cr);
        cairo_surface_destroy(cs);
        cairo_surface_destroy(csrc);
        pixman_image_unref(pd);
        pixman_image_unref(ps);
        nu_draw_buf_destroy(t.buf);
    }
    nu_draw_buf_destroy(src);
}

// Adds a closed outline clockwise from the top right corner. cairo_arc joins each quarter circle
// to the previous one with a straight side, and closing the path adds the top side. The new
// sub-path prevents a stray line from an earlier current point.
static void rounded(cairo_t *cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Times the cards without and with shadow, samples the heap with all their tasks waiting, then
// lets cairo draw over the same buffer.
static void bench_cards() {
    Target t(NU_COLOR_FORMAT_XRGB8888);
    std::vector<nu_area_t> cards;
    for (int i = 0; i < 50; i++) {
        // The cards fall on a 4 x 4 grid, so card 16 lands on card 0 again and later ones overdraw
        // earlier ones. Card 5 sits at x = 10 + 195 = 205 and y = 10 + 115 = 125; each is 180 x 90
        // pixels.
        int x = 10 + (i % 4) * 195, y = 10 + (i / 4) % 4 * 115;
        cards.push_back({x, y, x + 199 - 20, y + 99 - 10});
    }
    nu_draw_rect_dsc_t d;
    nu_draw_rect_dsc_init(&d);
    d.radius = 12, d.border_width = 2, d.border_color = nu_color_make(20, 80, 200);
    auto draw = [&](bool shadow) {
        d.shadow_width = shadow ? 20 : 0;
        for (const nu_area_t &a : cards) nu_draw_rect(&t.layer, &d, &a);
        t.drain();
    };
    double plain = bench_best_ms(5, [&] { draw(false); });
    double with_shadow = bench_best_ms(5, [&] { draw(true); });
    // The peak: every card's tasks queued before any is drawn.
    nu_draw_unit_t *units = NU_STATE->draw_info.unit_head;
    // With the unit list empty nothing can take a task, so they pile up. The list has to be put
    // back before drain, which relies on the units to empty the queue.
    NU_STATE->draw_info.unit_head = nullptr;
    d.shadow_width = 20;
    for (const nu_area_t &a : cards) nu_draw_rect(&t.layer, &d, &a);
    note_heap();
    NU_STATE->draw_info.unit_head = units;
    t.drain();
    cairo_surface_t *cs = cairo_image_surface_create_for_data(t.buf->data, CAIRO_FORMAT_RGB24, W, H, t.buf->header.stride);
    cairo_t *cr = cairo_create(cs);
    double cai = bench_best_ms(5, [&] {
        for (const nu_area_t &a : cards) {
            // The last pixel belongs to the area, so the size needs the + 1.
            double w = a.x2 - a.x1 + 1, h = a.y2 - a.y1 + 1;
            rounded(cr, a.x1, a.y1, w, h, 12);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_fill(cr);
            // A stroke lies half on each side of its path. Insetting by 1 and using a 2 px line
            // covers exactly the outer two pixels of the card, and the radius shrinks by the same
            // 1 to keep the corners concentric.
            rounded(cr, a.x1 + 1, a.y1 + 1, w - 2, h - 2, 11);
            cairo_set_line_width(cr, 2);
            cairo_set_source_rgb(cr, 0.8, 0.3, 0.1);
            cairo_stroke(cr);
        }
        cairo_surface_flush(cs);
    });
    // Only the time without shadow is compared, because the cairo cards have none. The shadow's
    // share is the extra time over the total: 2 ms plain and 5 ms with shadow give 60%.
    report("50 cards: fill and border", plain, cai, "cairo");
    printf("%-46s %7.3f ms  shadow share %.0f%%\n", "50 cards with 20 px shadow", with_shadow,
           100.0 * (with_shadow - plain) / with_shadow);
    cairo_destroy(cr);
    cairo_surface_destroy(cs);
    nu_draw_buf_destroy(t.buf);
}

// Shapes are generated once, before any timing, so both sides draw the same list and the random
// generator costs neither of them anything.
static void bench_lines_arcs() {
    Target t(NU_COLOR_FORMAT_XRGB8888);
    std::mt19937 rng(7);
    struct L { int x1, y1, x2, y2, w; };
    std::vector<L> lines;
    // Braced lists are evaluated left to right, so the seed fixes each coordinate. Widths run from
    // 1 to 5.
    for (int i = 0; i < 1000; i++)
        lines.push_back({(int)(rng() % W), (int)(rng() % H), (int)(rng() % W), (int)(rng() % H), 1 + (int)(rng() % 5)});
    struct A { int x, y, r, s, e; };
    std::vector<A> arcs;
    // Centres stay 40 px from the edges and radii end at 39, so no arc is clipped: the leftmost
    // reaches x = 40 - 39 = 1.
    for (int i = 0; i < 100; i++)
        arcs.push_back({40 + (int)(rng() % (W - 80)), 40 + (int)(rng() % (H - 80)), 20 + (int)(rng() % 20), (int)(rng() % 360),
                        (int)(rng() % 360)});
    double ours_l = bench_best_ms(5, [&] {
        nu_draw_line_dsc_t d;
        nu_draw_line_dsc_init(&d);
        for (const L &l : lines) {
            d.p1 = {l.x1, l.y1}, d.p2 = {l.x2, l.y2}, d.width = l.w;
            nu_draw_line(&t.layer, &d);
        }
        t.drain();
    });
    double ours_a = bench_best_ms(5, [&] {
        nu_draw_arc_dsc_t d;
        nu_draw_arc_dsc_init(&d);
        d.width = 10;
        for (const A &a : arcs) {
            d.center = {a.x, a.y}, d.radius = (uint16_t)a.r, d.start_angle = a.s, d.end_angle = a.e;
            nu_draw_arc(&t.layer, &d);
        }
        t.drain();
    });
    cairo_surface_t *cs = cairo_image_surface_create_for_data(t.buf->data, CAIRO_FORMAT_RGB24, W, H, t.buf->header.stride);
    cairo_t *cr = cairo_create(cs);
    cairo_set_source_rgb(cr, 0, 0, 0);
    double ref_l = bench_best_ms(5, [&] {
        for (const L &l : lines) {
            cairo_set_line_width(cr, l.w);
            // Half a pixel moves the end points from pixel corners to pixel centres.
            cairo_move_to(cr, l.x1 + 0.5, l.y1 + 0.5);
            cairo_line_to(cr, l.x2 + 0.5, l.y2 + 0.5);
            cairo_stroke(cr);
        }
        cairo_surface_flush(cs);
    });
    double ref_a = bench_best_ms(5, [&] {
        cairo_set_line_width(cr, 10);
        for (const A &a : arcs) {
            cairo_new_sub_path(cr);
            // The 10 px stroke spreads 5 px to each side, so a path at radius - 5 has its outer
            // edge at the radius: 20 gives a ring from 10 to 20. When the end angle is below the
            // start, cairo adds full turns until it is larger.
            cairo_arc(cr, a.x, a.y, a.r - 5, a.s * M_PI / 180, a.e * M_PI / 180);
            cairo_stroke(cr);
        }
        cairo_surface_flush(cs);
    });
    report("1000 lines, width 1-5", ours_l, ref_l, "cairo");
    report("100 arcs, width 10", ours_a, ref_a, "cairo");
    cairo_destroy(cr);
    cairo_surface_destroy(cs);
    nu_draw_buf_destroy(t.buf);
}

// The heap must exist before the runtime and toolkit start, and both must be up before a Target is
// created.
int main() {
    kl_threads_setup();
    int top;
    kl_cstack_mark(&top);
    size_t size = 64u << 20;
    void *heap = malloc(size);
    kl_heap_init(heap, (char *)heap + size);
    kl_runtime_init();
    nu_init();
    // Records the level right after start-up; the only other sample is taken in bench_cards.
    note_heap();
    bench_fills();
    bench_images();
    bench_cards();
    bench_lines_arcs();
    printf("peak heap: %zu bytes (one 800x480 frame buffer at a time, 50 cards' tasks queued at once)\n", peak_heap);
    return 0;
}
