// Rectangles: the tasks a descriptor becomes, the fill, border and shadow
// executors against cairo, their mirror symmetry, the shadow under a covering
// background, running out of memory in a shadow, and goldens.
#include "tests/unit/nu_testutil.h"
#include "tests/unit/nu_cairo_cov.h"
#include "tests/unit/nu_draw_target.h"
#include "toolkit/draw/nu_draw_image.h"
#include "toolkit/draw/nu_draw_label.h"
#include "toolkit/draw/nu_draw_rect.h"
#include "toolkit/draw/nu_draw_sw_blend.h"
#include "core/gc.h"
#include <vector>

// Follows rectangles from descriptor to pixels. The first tests take the drawing unit away with
// Recorder, so nu_draw_rect() only queues tasks and their order, areas and descriptors can be
// read. The next ones skip the queue and call the fill, border and shadow executors on a target
// buffer, comparing coverage with cairo or checking symmetry and untouched pixels. The memory test
// joins both halves by draining a real layer, and the goldens draw complete cards in two colour
// formats.
class DrawRect : public NuTest {};

// A layer that keeps its tasks: the software unit is taken off for the test.
struct Recorder {
    // The unit list is global state, so it is put back in the destructor, which also runs when a
    // failed ASSERT leaves the test early. While it is empty, nothing can pick up the queued
    // tasks.
    nu_draw_unit_t *saved;
    Recorder() { saved = NU_STATE->draw_info.unit_head, NU_STATE->draw_info.unit_head = nullptr; }
    ~Recorder() { NU_STATE->draw_info.unit_head = saved; }
};

static std::vector<nu_draw_task_t *> tasks_of(nu_layer_t *layer) {
    std::vector<nu_draw_task_t *> v;
    for (nu_draw_task_t *t = layer->draw_task_head; t; t = t->next) v.push_back(t);
    return v;
}

TEST_F(DrawRect, TaskLists) {
    Recorder rec;
    struct Case {
        const char *name;
        void (*setup)(nu_draw_rect_dsc_t *);
        std::vector<int> types;
    };
    // Tasks are expected in painting order, from the bottom up. A shadow of width 1 counts as
    // visible only when something else, here an offset of 1, moves it out from under the box.
    const Case cases[] = {
        {"nothing visible", [](nu_draw_rect_dsc_t *d) { d->bg_opa = 2; }, {}},
        {"plain fill", [](nu_draw_rect_dsc_t *d) {}, {NU_DRAW_TASK_TYPE_FILL}},
        {"shadow width 1 alone", [](nu_draw_rect_dsc_t *d) { d->shadow_width = 1; }, {NU_DRAW_TASK_TYPE_FILL}},
        {"shadow width 1 moved", [](nu_draw_rect_dsc_t *d) { d->shadow_width = 1, d->shadow_offset_x = 1; },
         {NU_DRAW_TASK_TYPE_BOX_SHADOW, NU_DRAW_TASK_TYPE_FILL}},
        {"post border, outline", [](nu_draw_rect_dsc_t *d) {
             // A post border is not queued by this call, so the single BORDER task expected here
             // is the outline.
             d->border_width = 2, d->border_post = 1, d->outline_width = 1;
         }, {NU_DRAW_TASK_TYPE_FILL, NU_DRAW_TASK_TYPE_BORDER}},
        {"everything", [](nu_draw_rect_dsc_t *d) {
             // The two BORDER tasks are the border and then the outline. The source "x" adds no
             // task of its own.
             d->shadow_width = 5, d->border_width = 2, d->outline_width = 1, d->bg_image_src = "x";
         }, {NU_DRAW_TASK_TYPE_BOX_SHADOW, NU_DRAW_TASK_TYPE_FILL, NU_DRAW_TASK_TYPE_BORDER, NU_DRAW_TASK_TYPE_BORDER}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nu_layer_t layer = {};
        nu_draw_rect_dsc_t d;
        nu_draw_rect_dsc_init(&d);
        c.setup(&d);
        nu_area_t coords = {10, 10, 20, 20};
        nu_draw_rect(&layer, &d, &coords);
        std::vector<int> types;
        for (nu_draw_task_t *t : tasks_of(&layer)) types.push_back(t->type);
        EXPECT_EQ(types, c.types);
    }
}

TEST_F(DrawRect, PartDescriptors) {
    Recorder rec;
    struct Case { nu_grad_dir_t dir; uint8_t stop_opa; bool cover; };
    // The stop opacities count only when there is a gradient: NONE covers although its second stop
    // is 0, VER with a stop of 128 does not cover, and HOR with two opaque stops does.
    const Case covers[] = {{NU_GRAD_DIR_NONE, 0, true}, {NU_GRAD_DIR_VER, 128, false}, {NU_GRAD_DIR_HOR, 255, true}};
    for (const Case &c : covers) {
        nu_layer_t layer = {};
        nu_draw_rect_dsc_t d;
        nu_draw_rect_dsc_init(&d);
        d.shadow_width = 10, d.shadow_spread = 2, d.shadow_offset_y = 3;
        d.bg_grad.dir = c.dir;
        d.bg_grad.stops[0].opa = 255, d.bg_grad.stops[1].opa = c.stop_opa;
        nu_area_t coords = {10, 10, 20, 20};
        nu_draw_rect(&layer, &d, &coords);
        nu_draw_box_shadow_dsc_t *s = nu_draw_task_get_box_shadow_dsc(layer.draw_task_head);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->bg_cover, c.cover) << c.dir;
        EXPECT_EQ(nu_draw_task_get_fill_dsc(layer.draw_task_head), nullptr);
        // The shadow reaches its width plus its spread, 10 + 2 = 12, beyond the box, and the whole
        // area then moves down by the offset of 3. The top is 10 - 12 + 3 = 1, the right edge 32.
        EXPECT_EQ(layer.draw_task_head->_real_area.y1, 10 - 12 + 3);
        EXPECT_EQ(layer.draw_task_head->_real_area.x2, 20 + 12);
        EXPECT_EQ(s->base.dsc_size, sizeof *s);
        EXPECT_EQ(s->base.layer, &layer);
    }
    // Border 2 over the left and top sides shrinks the fill there only.
    nu_layer_t layer = {};
    nu_draw_rect_dsc_t d;
    nu_draw_rect_dsc_init(&d);
    d.border_width = 2, d.radius = 5, d.border_side = NU_BORDER_SIDE_LEFT | NU_BORDER_SIDE_TOP;
    // The second value of radius replaces the 5 set above. The outline's radius of 9 checked below
    // is this 4 plus the pad of 3 and the width of 2.
    d.outline_width = 2, d.outline_pad = 3, d.radius = 4;
    d.base.id1 = 77;
    nu_area_t coords = {10, 10, 20, 20};
    nu_draw_rect(&layer, &d, &coords);
    std::vector<nu_draw_task_t *> t = tasks_of(&layer);
    ASSERT_EQ(t.size(), 3u);
    // The fill gives way by 1 px, not by the whole border width of 2, so it still reaches under
    // the border. The sides without a border keep their edge at 20.
    EXPECT_EQ(t[0]->area.x1, 11);
    EXPECT_EQ(t[0]->area.y1, 11);
    EXPECT_EQ(t[0]->area.x2, 20);
    EXPECT_EQ(t[0]->area.y2, 20);
    nu_draw_border_dsc_t *outline = nu_draw_task_get_border_dsc(t[2]);
    EXPECT_EQ(t[2]->area.x1, 5);
    EXPECT_EQ(t[2]->area.y2, 25);
    EXPECT_EQ(outline->radius, 9);
    // The outline goes all the way round even though the border was limited to two sides.
    EXPECT_EQ(outline->side, NU_BORDER_SIDE_FULL);
    EXPECT_EQ(outline->base.id1, 77u);
}

// A background symbol is a LABEL task centred on the box in the recolour,
// opaque whatever the image opacity; an image an IMAGE task, centred or
// tiled over the box; both carry the rectangle's ids.
TEST_F(DrawRect, BackgroundSymbolsAndImages) {
    Recorder rec;
    static uint32_t px[4 * 2];
    static nu_image_dsc_t img = {};
    img.header.magic = NU_IMAGE_HEADER_MAGIC;
    img.header.cf = NU_COLOR_FORMAT_ARGB8888;
    // Four pixels of 4 bytes give the stride of 16, and two rows of it make up the 32 bytes of px.
    img.header.w = 4, img.header.h = 2, img.header.stride = 16;
    img.data = reinterpret_cast<const uint8_t *>(px), img.data_size = sizeof px;
    nu_area_t coords = {10, 10, 29, 29};
    for (int k = 0; k < 3; k++) {
        nu_layer_t layer = {};
        nu_draw_rect_dsc_t d;
        nu_draw_rect_dsc_init(&d);
        // With the background invisible no fill is queued, so the symbol or image is the first
        // task in the list.
        d.bg_opa = 0, d.base.id1 = 9, d.bg_image_opa = 128;
        d.bg_image_recolor = nu_color_hex(0x112233);
        d.bg_image_src = k == 0 ? static_cast<const void *>("\xEF\x81\x93") : &img;
        d.bg_image_tiled = k == 2;
        nu_draw_rect(&layer, &d, &coords);
        nu_draw_task_t *t = layer.draw_task_head;
        ASSERT_NE(t, nullptr) << k;
        EXPECT_EQ(static_cast<nu_draw_dsc_base_t *>(t->draw_dsc)->id1, 9u);
        if (k == 0) {
            ASSERT_EQ(t->type, NU_DRAW_TASK_TYPE_LABEL);
            nu_draw_label_dsc_t *l = nu_draw_task_get_label_dsc(t);
            EXPECT_EQ(l->opa, 255);
            EXPECT_EQ(nu_color_to_u32(l->color) & 0xFFFFFF, 0x112233u);
            // The box covers 10 .. 29, so its middle is 19.5. The tolerance of 1 leaves room for
            // rounding when the text's size is odd.
            EXPECT_NEAR((t->area.x1 + t->area.x2) / 2.0, 19.5, 1.0);
            EXPECT_NEAR((t->area.y1 + t->area.y2) / 2.0, 19.5, 1.0);
        } else {
            ASSERT_EQ(t->type, NU_DRAW_TASK_TYPE_IMAGE);
            nu_draw_image_dsc_t *i = nu_draw_task_get_image_dsc(t);
            EXPECT_EQ(i->opa, 128);
            EXPECT_EQ(i->tile, k == 2);
            // The 4 x 2 image is centred in a 20 x 20 box: x starts at 10 + (20 - 4) / 2 = 18 and
            // y at 10 + (20 - 2) / 2 = 19. A tiled image keeps the whole box as its area.
            nu_area_t want = k == 2 ? coords : nu_area_t{18, 19, 21, 20};
            EXPECT_EQ(t->area.x1, want.x1) << k;
            EXPECT_EQ(t->area.y1, want.y1) << k;
            EXPECT_EQ(t->area.x2, want.x2) << k;
            EXPECT_EQ(t->area.y2, want.y2) << k;
        }
    }
}

// Coverage of white shapes on a transparent ARGB8888 buffer: the alpha bytes.
static std::vector<uint8_t> alpha_of(const nu_draw_buf_t *b) {
    std::vector<uint8_t> a(b->header.w * b->header.h);
    for (uint32_t y = 0; y < b->header.h; y++)
        for (uint32_t x = 0; x < b->header.w; x++) a[y * b->header.w + x] = b->data[y * b->header.stride + 4 * x + 3];
    return a;
}

TEST_F(DrawRect, FillAndBorderCoverageAgainstCairo) {
    const int W = 90, H = 70;
    struct Case { int radius, border; };
    const Case cases[] = {{0, 0}, {6, 0}, {20, 0}, {NU_RADIUS_CIRCLE, 0}, {0, 3}, {8, 1}, {12, 4}, {30, 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << c.radius << " border " << c.border);
        nu_draw_buf_t *b = nu_draw_buf_create(W, H, NU_COLOR_FORMAT_ARGB8888, 0);
        nu_draw_buf_clear(b, nullptr);
        nu_draw_target_t t;
        nu_draw_target_init(&t, b);
        nu_area_t coords = {5, 4, 84, 63};  // 80 x 60
        // The clamped radius is for the reference only. The executors get the radius as the case
        // gives it, so their own limiting is tested too.
        int r = nu_draw_clamp_radius(c.radius, &coords);
        if (c.border == 0) {
            nu_draw_fill_dsc_t f;
            nu_draw_fill_dsc_init(&f);
            f.radius = c.radius;
            f.color = nu_color_white();
            nu_draw_unit_sw_fill(&t.unit, &f, &coords);
        } else {
            nu_draw_border_dsc_t bd;
            nu_draw_border_dsc_init(&bd);
            bd.radius = c.radius, bd.width = c.border, bd.color = nu_color_white();
            nu_draw_unit_sw_border(&t.unit, &bd, &coords);
        }
        std::vector<uint8_t> ref = cairo_a8(W, H, [&](cairo_t *cr) {
            // Even-odd turns the second, inner rectangle into a hole. With the default winding
            // rule two outlines of the same direction would fill it.
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
            cairo_rounded_rect(cr, 5, 4, 80, 60, r);
            // The inner corner is the outer radius less the border width: 12 - 4 = 8. A square
            // border gives 0 - 3, which is raised to 0.
            if (c.border) cairo_rounded_rect(cr, 5 + c.border, 4 + c.border, 80 - 2 * c.border, 60 - 2 * c.border,
                                             std::max(r - c.border, 0));
            cairo_fill(cr);
        });
        expect_coverage_close(alpha_of(b), ref, W, H, 128);
        nu_draw_buf_destroy(b);
    }
}

// A shape is mirror-symmetric when the buffer equals its left-right and
// top-bottom mirror images.
static void expect_symmetric(const nu_draw_buf_t *b) {
    uint32_t w = b->header.w, h = b->header.h, s = b->header.stride;
    int bad_h = 0, bad_v = 0;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            bad_h += memcmp(b->data + y * s + 4 * x, b->data + y * s + 4 * (w - 1 - x), 3) != 0;
            bad_v += memcmp(b->data + y * s + 4 * x, b->data + (h - 1 - y) * s + 4 * x, 3) != 0;
        }
    EXPECT_EQ(bad_h, 0);
    EXPECT_EQ(bad_v, 0);
}

TEST_F(DrawRect, RoundedShapesAreMirrorSymmetric) {
    // Borders whose core is 49 px wide draw their corner rows whole, 50 px
    // split them; both paths and the fill must be symmetric.
    for (int core : {49, 50}) {
        SCOPED_TRACE(core);
        // For a core of 49 this gives W = 70 and columns 2 .. 71, so the core runs from 12 to 61
        // and x2 - x1 is 49. The buffer's 4 extra columns leave a margin of 2 on each side.
        const int r = 10, W = core + 2 * r + 1;  // core x2 - x1 = W - 1 - 2r
        nu_draw_buf_t *b = nu_draw_buf_create(W + 4, 44, NU_COLOR_FORMAT_XRGB8888, 0);
        memset(b->data, 0, b->data_size);
        nu_draw_target_t t;
        nu_draw_target_init(&t, b);
        nu_area_t coords = {2, 2, 2 + W - 1, 41};
        nu_draw_fill_dsc_t f;
        nu_draw_fill_dsc_init(&f);
        f.radius = r, f.color = nu_color_make(40, 90, 200), f.opa = 200;
        nu_draw_unit_sw_fill(&t.unit, &f, &coords);
        nu_draw_border_dsc_t bd;
        nu_draw_border_dsc_init(&bd);
        bd.radius = r, bd.width = 3, bd.color = nu_color_make(250, 200, 0);
        nu_draw_unit_sw_border(&t.unit, &bd, &coords);
        expect_symmetric(b);
        nu_draw_buf_destroy(b);
    }
}

TEST_F(DrawRect, CoveredShadowLeavesTheBackgroundAlone) {
    nu_draw_buf_t *b = nu_draw_buf_create(120, 100, NU_COLOR_FORMAT_XRGB8888, 0);
    for (uint32_t i = 0; i < b->data_size; i += 4) memcpy(b->data + i, "\x11\x22\x33\xFF", 4);
    nu_draw_target_t t;
    nu_draw_target_init(&t, b);
    nu_area_t coords = {30, 25, 89, 74};
    nu_draw_box_shadow_dsc_t s;
    nu_draw_box_shadow_dsc_init(&s);
    s.radius = 12, s.width = 20, s.ofs_x = 3, s.ofs_y = 5, s.bg_cover = 1;
    nu_draw_unit_sw_box_shadow(&t.unit, &s, &coords);
    nu_area_t bg = coords;
    // The outermost pixel ring is left out of the check, because the shadow may show through the
    // background's softened edge. What remains is 58 x 48 px less the rounded corners.
    nu_area_increase(&bg, -1, -1);
    int r_bg = nu_draw_clamp_radius(12, &bg), inside = 0, written_inside = 0, written = 0;
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 120; x++) {
            nu_area_t px = {x, y, x, y};
            bool changed = memcmp(b->data + y * b->header.stride + 4 * x, "\x11\x22\x33\xFF", 4) != 0;
            written += changed;
            if (nu_area_is_inside(&px, &bg, r_bg)) inside++, written_inside += changed;
        }
    // These two lower bounds keep the last check from passing for nothing, as it would if no pixel
    // were tested or no shadow drawn.
    EXPECT_GT(inside, 2000);
    EXPECT_GT(written, 2000);
    EXPECT_EQ(written_inside, 0);
    nu_draw_buf_destroy(b);
}

TEST_F(DrawRect, TooWideShadowRaisesMemoryErrorAndDrawingGoesOn) {
    nu_draw_buf_t *b = nu_draw_buf_create(40, 40, NU_COLOR_FORMAT_XRGB8888, 0);
    memset(b->data, 0, b->data_size);
    nu_layer_t layer;
    nu_render_layer_init(&layer, b, 0, 0);
    nu_draw_rect_dsc_t d;
    nu_draw_rect_dsc_init(&d);
    // The invisible background leaves the shadow as the only task, so the error has to come from
    // it.
    d.radius = 5, d.shadow_width = 60000, d.bg_opa = 0;
    nu_area_t coords = {10, 10, 29, 29};
    nu_draw_rect(&layer, &d, &coords);
    kl_value_t exc = raised_by([&] { nu_render_drain(&layer); });
    EXPECT_EQ(raised_type(exc), &kl_type_MemoryError);
    nu_draw_unit_software_t *u = reinterpret_cast<nu_draw_unit_software_t *>(NU_STATE->draw_info.unit_head);
    // The error must leave the unit idle: a task still held here, or task_running still set, would
    // block the drawing that follows.
    EXPECT_EQ(u->task_act, nullptr);
    EXPECT_FALSE(NU_STATE->draw_info.task_running);
    ASSERT_NE(layer.draw_task_head, nullptr);
    // The failed task stays in the list but counts as done, so a later dispatch can remove it and
    // will not try the shadow again.
    EXPECT_EQ(layer.draw_task_head->state, NU_DRAW_TASK_STATE_READY);
    for (int i = 0; i < 4; i++) EXPECT_EQ(NU_STATE->circle_cache[i].used_cnt, 0u);
    kl_port_collect_garbage();
    nu_draw_rect_dsc_init(&d);
    d.radius = 5, d.bg_color = nu_color_make(255, 0, 0);
    nu_draw_rect(&layer, &d, &coords);
    nu_render_drain(&layer);
    // Pixel (20, 20) lies inside the box 10 .. 29 and byte 2 is red. The buffer was cleared to 0,
    // so 255 proves that the second rectangle was drawn.
    EXPECT_EQ(b->data[20 * b->header.stride + 4 * 20 + 2], 255);
    nu_draw_buf_destroy(b);
}

TEST_F(DrawRect, EmptiedShadowCoreDrawsNothing) {
    nu_draw_buf_t *b = nu_draw_buf_create(40, 40, NU_COLOR_FORMAT_XRGB8888, 0);
    memset(b->data, 0, b->data_size);
    nu_draw_target_t t;
    nu_draw_target_init(&t, b);
    nu_area_t coords = {10, 10, 19, 19};
    nu_draw_box_shadow_dsc_t s;
    nu_draw_box_shadow_dsc_init(&s);
    // A spread of -8 takes 8 px from each side of a 10 px box, which leaves a size of -6.
    s.radius = 4, s.width = 6, s.spread = -8;
    nu_draw_unit_sw_box_shadow(&t.unit, &s, &coords);
    for (uint32_t i = 0; i < b->data_size; i++) ASSERT_EQ(b->data[i], 0);
    nu_draw_buf_destroy(b);
}

// ---- goldens ----

static void draw_cards(nu_layer_t *layer) {
    nu_draw_rect_dsc_t d;
    // The descriptor is captured by reference, so each card uses the fields as they stand at that
    // moment, including those left from the card before.
    auto card = [&](int x, int y, int w, int h) {
        nu_area_t a = {x, y, x + w - 1, y + h - 1};
        nu_draw_rect(layer, &d, &a);
    };
    // A card with radius, border, outline and shadow; then one whose
    // background does not cover, so the shadow shows through it.
    nu_draw_rect_dsc_init(&d);
    d.radius = 10, d.bg_color = nu_color_make(250, 250, 255);
    d.border_width = 2, d.border_color = nu_color_make(30, 120, 220);
    d.outline_width = 2, d.outline_pad = 2, d.outline_color = nu_color_make(250, 160, 20);
    d.shadow_width = 16, d.shadow_offset_x = 4, d.shadow_offset_y = 6, d.shadow_opa = 160;
    card(14, 12, 70, 44);
    d.bg_opa = 140;
    card(106, 12, 70, 44);
    // Gradients: horizontal and vertical.
    nu_draw_rect_dsc_init(&d);
    d.radius = 8;
    d.bg_grad.dir = NU_GRAD_DIR_HOR;
    d.bg_grad.stops[0] = {nu_color_make(255, 40, 40), 255, 0};
    d.bg_grad.stops[1] = {nu_color_make(40, 40, 255), 255, 255};
    card(10, 76, 60, 34);
    d.bg_grad.dir = NU_GRAD_DIR_VER;
    d.bg_grad.stops[1].opa = 60;
    card(78, 76, 40, 34);
    // Partial border sides and a very thick border.
    nu_draw_rect_dsc_init(&d);
    d.radius = 6, d.bg_color = nu_color_make(220, 255, 220);
    d.border_width = 3, d.border_side = NU_BORDER_SIDE_TOP | NU_BORDER_SIDE_LEFT, d.border_color = nu_color_make(0, 120, 0);
    card(128, 76, 24, 34);
    // Two borders of 14 leave a core only 2 px wide in a card of 30. The width also exceeds the
    // radius of 12, so the inner corners are square.
    d.border_width = 14, d.border_side = NU_BORDER_SIDE_FULL, d.radius = 12, d.border_color = nu_color_make(120, 0, 160);
    card(158, 76, 30, 34);
}

class DrawRectGolden : public NuTest, public ::testing::WithParamInterface<nu_color_format_t> {};

TEST_P(DrawRectGolden, Cards) {
    // Each format has its own stored picture. A format added to the list below would be compared
    // with the XRGB8888 one unless it gets a name here.
    std::string name = GetParam() == NU_COLOR_FORMAT_RGB565 ? "rect_cards_rgb565" : "rect_cards_xrgb8888";
    EXPECT_EQ(nu_render_golden_run(GetParam(), 196, 120, nu_color_make(200, 205, 215), draw_cards, name), "");
}
INSTANTIATE_TEST_SUITE_P(Formats, DrawRectGolden, ::testing::Values(NU_COLOR_FORMAT_XRGB8888, NU_COLOR_FORMAT_RGB565));
