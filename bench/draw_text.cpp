// Text benchmark: a 1,000-character paragraph wrapped in an 800x480 frame,
// queued as one LABEL task and laid out and drawn by the software unit,
// against pixman compositing the same A8 glyph masks at the same places
// (its glyph cache filled beforehand, so it only composites). Reports ms per
// frame, the ratio, the time of the layout alone and how far the two frames
// differ. BENCH_ROUNDS sets the number of rounds (1000; fewer for profiling).
#include <pixman.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <set>
#include <string>
#include <vector>
#include "bench/nu_bench.h"
#include "toolkit/core/nu_state.h"
#include "toolkit/draw/nu_draw_label.h"

static const int W = 800, H = 480;

// The paragraph: ordinary words with punctuation, cut at 1,000 letters.
static std::string paragraph() {
    static const char *words[] = {"The",    "quick", "brown",   "fox,",  "jumping", "over",  "lazy",   "dogs",
                                  "again,", "made",  "eighty",  "small", "marks",   "in",    "fresh", "snow;",
                                  "then",   "it",    "rested.", "Every", "morning", "Jack", "wrote", "new",
                                  "lines",  "of",    "quaint",  "verse", "(with",   "zeal).", "Why?",   "42"};
    std::string s;
    for (unsigned i = 0; s.size() < 1000; i = (i + 13) % 32) {
        if (!s.empty()) s += ' ';
        s += words[i];
    }
    s.resize(1000);
    return s;
}

struct Frame {
    nu_draw_buf_t *buf;
    nu_layer_t layer;
    Frame() {
        buf = nu_draw_buf_create(W, H, NU_COLOR_FORMAT_XRGB8888, 0);
        memset(&layer, 0, sizeof layer);
        layer.draw_buf = buf;
        layer.color_format = NU_COLOR_FORMAT_XRGB8888;
        layer.buf_area = {0, 0, W - 1, H - 1};
        layer._clip_area = layer.buf_area;
    }
    void clear() { memset(buf->data, 0xFF, buf->data_size); }
    void drain() {
        while (layer.draw_task_head != nullptr) {
            nu_draw_dispatch_wait_for_request();
            nu_display_draw_dispatch_layer(nullptr, &layer);
        }
    }
};

// Every drawn letter's box and A8 mask, as the layout engine hands them out.
struct Glyph {
    uint32_t key;
    nu_area_t box;
    std::vector<uint8_t> mask;
    int32_t stride;
};
static std::vector<Glyph> *recorded;
static void ignore(nu_draw_unit_t *, nu_draw_glyph_dsc_t *, nu_draw_fill_dsc_t *, const nu_area_t *) {}
static void record(nu_draw_unit_t *, nu_draw_glyph_dsc_t *g, nu_draw_fill_dsc_t *, const nu_area_t *) {
    if (g == nullptr || g->format == NU_FONT_GLYPH_FORMAT_NONE || g->glyph_data == nullptr) return;
    const nu_draw_buf_t *b = static_cast<const nu_draw_buf_t *>(g->glyph_data);
    Glyph r;
    r.key = g->g->glyph_index;
    r.box = *g->letter_coords;
    // pixman wants rows of whole 32-bit words.
    uint32_t w = b->header.w, h = b->header.h;
    r.stride = (int32_t)((w + 3) & ~3u);
    r.mask.assign((size_t)r.stride * h, 0);
    for (uint32_t y = 0; y < h; y++) memcpy(&r.mask[y * r.stride], b->data + y * b->header.stride, w);
    recorded->push_back(r);
}

int main() {
    NU_BENCH_RUNTIME_INIT(32u << 20);
    nu_init();
    std::string text = paragraph();
    nu_color_t ink = nu_color_make(20, 40, 90);
    nu_draw_label_dsc_t dsc;
    nu_draw_label_dsc_init(&dsc);
    dsc.text = text.c_str();
    dsc.color = ink;
    nu_area_t coords = {10, 10, W - 11, H - 11};

    // Both sides draw over the same frame again and again: the cost of a
    // blend does not depend on what is under it.
    Frame ours;
    ours.clear();
    int rounds = getenv("BENCH_ROUNDS") ? atoi(getenv("BENCH_ROUNDS")) : 1000;
    double t_ours = bench_best_ms(rounds, [&] {
        nu_draw_label(&ours.layer, &dsc, &coords);
        ours.drain();
    });

    // The same masks at the same places, for pixman.
    std::vector<Glyph> glyphs;
    recorded = &glyphs;
    nu_draw_unit_t unit;
    memset(&unit, 0, sizeof unit);
    nu_area_t clip = ours.layer.buf_area;
    unit.target_layer = &ours.layer;
    unit.clip_area = &clip;
    nu_draw_unit_label_iterate_characters(&unit, &dsc, &coords, record);
    recorded = nullptr;
    // The layout alone: every letter looked up and unpacked, nothing blended.
    double t_layout = bench_best_ms(rounds, [&] { nu_draw_unit_label_iterate_characters(&unit, &dsc, &coords, ignore); });

    pixman_glyph_cache_t *cache = pixman_glyph_cache_create();
    std::vector<pixman_glyph_t> placed;
    pixman_glyph_cache_freeze(cache);
    for (Glyph &g : glyphs) {
        const void *found = pixman_glyph_cache_lookup(cache, nullptr, (void *)(uintptr_t)(g.key + 1));
        if (found == nullptr) {
            pixman_image_t *m = pixman_image_create_bits(PIXMAN_a8, nu_area_get_width(&g.box),
                                                         nu_area_get_height(&g.box),
                                                         reinterpret_cast<uint32_t *>(g.mask.data()), g.stride);
            found = pixman_glyph_cache_insert(cache, nullptr, (void *)(uintptr_t)(g.key + 1), 0, 0, m);
            pixman_image_unref(m);
        }
        placed.push_back({g.box.x1, g.box.y1, found});
    }
    pixman_glyph_cache_thaw(cache);

    std::vector<uint32_t> ref_px(W * H);
    pixman_image_t *dest = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, ref_px.data(), W * 4);
    pixman_color_t pc = {(uint16_t)(ink.red * 257), (uint16_t)(ink.green * 257), (uint16_t)(ink.blue * 257), 0xFFFF};
    pixman_image_t *src = pixman_image_create_solid_fill(&pc);
    memset(ref_px.data(), 0xFF, ref_px.size() * 4);
    double t_ref = bench_best_ms(rounds, [&] {
        pixman_composite_glyphs_no_mask(PIXMAN_OP_OVER, src, dest, 0, 0, 0, 0, cache, (int)placed.size(),
                                        placed.data());
    });

    // How far single frames differ (rounding of the blend only).
    memset(ref_px.data(), 0xFF, ref_px.size() * 4);
    pixman_composite_glyphs_no_mask(PIXMAN_OP_OVER, src, dest, 0, 0, 0, 0, cache, (int)placed.size(), placed.data());
    ours.clear();
    nu_draw_label(&ours.layer, &dsc, &coords);
    ours.drain();
    int max_diff = 0;
    long differing = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const uint8_t *a = ours.buf->data + y * ours.buf->header.stride + 4 * x;
            const uint8_t *b = reinterpret_cast<const uint8_t *>(&ref_px[y * W + x]);
            int d = 0;
            for (int c = 0; c < 3; c++) d = std::max(d, std::abs(a[c] - b[c]));
            if (d > 0) differing++;
            max_diff = std::max(max_diff, d);
        }

    std::set<uint32_t> distinct;
    for (const Glyph &g : glyphs) distinct.insert(g.key);
    printf("text: %zu letters, %zu glyphs drawn from %zu distinct masks, wrapped in %d px\n", text.size(),
           glyphs.size(), distinct.size(), nu_area_get_width(&coords));
    printf("%-46s %7.3f ms  %-8s %7.3f ms  ratio %.2f\n", "1000-letter paragraph, XRGB8888", t_ours, "pixman",
           t_ref, t_ours / t_ref);
    printf("of which laying out and unpacking the letters: %.3f ms\n", t_layout);
    printf("frames differ in %ld pixels, by at most %d per channel\n", differing, max_diff);
    pixman_image_unref(src);
    pixman_image_unref(dest);
    pixman_glyph_cache_destroy(cache);
    return 0;
}
