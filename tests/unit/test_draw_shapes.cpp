// Lines, arcs, triangles and mask rectangles: row and dash cases, areas,
// coverage against cairo, goldens.
#include "tests/unit/nu_testutil.h"
#include "tests/unit/nu_cairo_cov.h"
#include "tests/unit/nu_draw_target.h"
#include "toolkit/draw/nu_draw_shapes.h"
#include "toolkit/draw/nu_draw_rect.h"
#include "toolkit/draw/nu_draw_sw_blend.h"
#include <vector>

// Renders shapes through the draw task path into off-screen buffers and checks the resulting
// pixels. The line() and arc() helpers fill descriptors, and coverage() runs a drawing callback on
// a cleared buffer and hands back its alpha bytes. Axis-aligned lines are compared as exact pixel
// strings, while skewed lines, arcs and triangles are compared with a cairo rendering by total ink
// and by where the ink lies. Goldens cover colour, gradients and overlap. Draw calls only queue
// tasks, so each test that looks at pixels drains the layer before reading the buffer.
class DrawShapes : public NuTest {};

// Draws through the task path into a transparent ARGB8888 buffer and answers
// the alpha bytes (the coverage of a white shape).
template <typename F>
static std::vector<uint8_t> coverage(int w, int h, F draw) {
    nu_draw_buf_t *b = nu_draw_buf_create(w, h, NU_COLOR_FORMAT_ARGB8888, 0);
    // Untouched pixels must read as alpha 0, since callers take a nonzero byte as drawn by the
    // shape.
    nu_draw_buf_clear(b, nullptr);
    nu_layer_t layer;
    nu_render_layer_init(&layer, b, 0, 0);
    draw(&layer);
    nu_render_drain(&layer);
    std::vector<uint8_t> a(w * h);
    // ARGB8888 lies in memory as B, G, R, A, so offset 3 is alpha. Source rows step by the
    // buffer's own stride, but the result is packed, and callers index it as y * w + x.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) a[y * w + x] = b->data[y * b->header.stride + 4 * x + 3];
    nu_draw_buf_destroy(b);
    return a;
}

// The init call comes first because the fields not set here, such as dashes and round ends, keep
// its defaults until a test changes them.
static nu_draw_line_dsc_t line(int x1, int y1, int x2, int y2, int width) {
    nu_draw_line_dsc_t d;
    nu_draw_line_dsc_init(&d);
    d.p1 = {x1, y1}, d.p2 = {x2, y2}, d.width = width, d.color = nu_color_white();
    return d;
}

// Each case renders a 22 x 10 buffer and turns row y into a string, '#' for nonzero alpha, so
// partial coverage counts as drawn too.
TEST_F(DrawShapes, StraightLineRowsAndDashes) {
    struct Case { nu_draw_line_dsc_t d; const char *row; int y; };
    auto dashed = [](nu_draw_line_dsc_t d, int dw, int gap) { d.dash_width = dw, d.dash_gap = gap; return d; };
    // Lines meant to fill the row end at x 22, one past the buffer, because the end point is left
    // out. For dash 3 and gap 2 the expected horizontal row is four pixels on and two off,
    // repeating every six from x 0; the vertical case further down repeats every five.
    const Case cases[] = {
        {line(10, 5, 20, 5, 1), "..........##########..", 5},  // the right end point is not drawn
        {line(0, 5, 21, 5, 1), "......................", 4},  // width 1 is one row
        {dashed(line(0, 5, 22, 5, 1), 3, 2), "####..####..####..####", 5},
        {dashed(line(0, 5, 22, 5, 1), 5, -5), "######################", 5},  // needs both lengths positive
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> a = coverage(22, 10, [&](nu_layer_t *l) { nu_draw_line(l, &c.d); });
        std::string got;
        for (int x = 0; x < 22; x++) got += a[c.y * 22 + x] ? '#' : '.';
        EXPECT_EQ(got, c.row) << c.d.p1.x << " " << c.d.dash_width;
    }
    // Rows covered by a horizontal line at y 50: width 4 -> 48 .. 51, width 3 -> 49 .. 51.
    for (int width : {3, 4}) {
        std::vector<uint8_t> a = coverage(4, 60, [&](nu_layer_t *l) {
            nu_draw_line_dsc_t d = line(0, 50, 3, 50, width);
            nu_draw_line(l, &d);
        });
        // Column 0 stands for the whole line, and -1 means no row was found. An even width puts
        // its extra row above the line: width 4 has two rows above y 50 and one below, width 3 has
        // one on each side.
        int first = -1, last = -1;
        for (int y = 0; y < 60; y++)
            if (a[y * 4]) last = y, first = first < 0 ? y : first;
        EXPECT_EQ(first, width == 4 ? 48 : 49);
        EXPECT_EQ(last, 51);
    }
    // Vertical dashes count from y1 mod (dash + gap): from y 7, d starts at 2.
    std::vector<uint8_t> v = coverage(3, 20, [&](nu_layer_t *l) {
        nu_draw_line_dsc_t d = line(1, 7, 1, 19, 1);
        d.dash_width = 3, d.dash_gap = 2;
        nu_draw_line(l, &d);
    });
    std::string col;
    // The loop stops before y 19, the undrawn end point, which leaves 12 characters. Rows with y
    // mod 5 equal to 1, 2 or 3 are on: 7 and 8 are drawn, 9 and 10 are gap, 11 to 13 are drawn.
    for (int y = 7; y < 19; y++) col += v[y * 3 + 1] ? '#' : '.';
    EXPECT_EQ(col, "##..###..###");
    // Equal points draw nothing, round ends included.
    std::vector<uint8_t> none = coverage(10, 10, [&](nu_layer_t *l) {
        // Width 4 with both round ends would leave a visible dot if the caps were drawn without a
        // line between them.
        nu_draw_line_dsc_t d = line(5, 5, 5, 5, 4);
        d.round_start = d.round_end = 1;
        nu_draw_line(l, &d);
    });
    for (uint8_t px : none) ASSERT_EQ(px, 0);
}

// Edge pixels may differ from cairo's, so the test compares the summed alpha, a measure of area,
// and then checks separately that the ink lies in the right place.
TEST_F(DrawShapes, SkewedLinesAgainstCairo) {
    const int W = 80, H = 70;
    struct Case { int x1, y1, x2, y2, width; bool round; };
    const Case cases[] = {{10, 10, 70, 30, 1, false}, {10, 10, 70, 60, 3, false}, {40, 5, 30, 65, 5, false},
                          {70, 12, 8, 50, 2, false},  {10, 60, 70, 15, 4, true},  {15, 10, 60, 55, 9, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2 << " w " << c.width);
        std::vector<uint8_t> ours = coverage(W, H, [&](nu_layer_t *l) {
            nu_draw_line_dsc_t d = line(c.x1, c.y1, c.x2, c.y2, c.width);
            d.round_start = d.round_end = c.round;
            nu_draw_line(l, &d);
        });
        std::vector<uint8_t> ref = cairo_a8(W, H, [&](cairo_t *cr) {
            cairo_set_line_width(cr, c.width);
            cairo_set_line_cap(cr, c.round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
            // Whole cairo coordinates fall on pixel corners. The half pixel moves both ends to
            // pixel centres, where the toolkit's integer points are taken to lie.
            cairo_move_to(cr, c.x1 + 0.5, c.y1 + 0.5);
            cairo_line_to(cr, c.x2 + 0.5, c.y2 + 0.5);
            cairo_stroke(cr);
        });
        long so = 0, sr = 0;
        for (int i = 0; i < W * H; i++) so += ours[i], sr += ref[i];
        // The slope-corrected thickness is rounded to whole pixels (w = m >> 7),
        // which loses up to half a pixel on thin lines: the total within 20%,
        // and no pixel drawn more than two pixels from the reference's ink.
        EXPECT_NEAR((double)so, (double)sr, 0.20 * sr);
        // Counts drawn pixels with no reference ink in the 5 x 5 block around them. This looks one
        // way only: ink missing from our line shows up just in the total above.
        int far = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                if (!ours[y * W + x]) continue;
                bool near = false;
                for (int dy = -2; dy <= 2 && !near; dy++)
                    for (int dx = -2; dx <= 2 && !near; dx++) {
                        int xx = x + dx, yy = y + dy;
                        // The bounds tests must come before the lookup, because the block reaches
                        // outside the buffer for pixels near its border.
                        near = xx >= 0 && yy >= 0 && xx < W && yy < H && ref[yy * W + xx] > 0;
                    }
                far += !near;
            }
        EXPECT_EQ(far, 0);
    }
}

// Angles run clockwise from the right, as y grows downwards, so 0 to 90 fills the quarter with
// positive x and y. Round ends widen the area by half the width plus one: width 10 gives 10 / 2 +
// 1 = 6, hence -6 and 106.
TEST_F(DrawShapes, ArcArea) {
    struct Case { int start, end, width; bool rounded; nu_area_t want; };
    const Case cases[] = {
        {0, 90, 10, false, {0, 0, 100, 100}},
        {0, 90, 10, true, {-6, -6, 106, 106}},
        {0, 360, 10, false, {-100, -100, 100, 100}},
        {370, 400, 10, false, {0, 0, 0, 0}},  // reduced to 10 .. 40 and computed in quarter 0
    };
    for (const Case &c : cases) {
        nu_area_t a = {0, 0, 0, 0};
        nu_draw_arc_get_area(0, 0, 100, c.start, c.end, c.width, c.rounded, &a);
        // This case has no fixed numbers; its want entry is never read. The area must equal the
        // one for 10 to 40 degrees, which shows that angles above 360 are reduced first.
        if (c.start == 370) {
            nu_area_t b;
            nu_draw_arc_get_area(0, 0, 100, 10, 40, c.width, c.rounded, &b);
            EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
            continue;
        }
        EXPECT_EQ(a.x1, c.want.x1) << c.start << " " << c.rounded;
        EXPECT_EQ(a.y1, c.want.y1);
        EXPECT_EQ(a.x2, c.want.x2);
        EXPECT_EQ(a.y2, c.want.y2);
    }
    nu_area_t q30;
    // The arc from 270 to 30 passes through 0 degrees, so its right edge is the full radius, 50 +
    // 40, plus 8 / 2 + 1 = 5 for the round end.
    nu_draw_arc_get_area(50, 50, 40, 270, 30, 8, true, &q30);
    EXPECT_EQ(q30.x2, 50 + 40 + 5);
}

// The radius r is the outer edge and the width w grows inwards from it, which the cairo reference
// below has to allow for.
static nu_draw_arc_dsc_t arc(int cx, int cy, int r, int w, int start, int end) {
    nu_draw_arc_dsc_t d;
    nu_draw_arc_dsc_init(&d);
    d.center = {cx, cy}, d.radius = (uint16_t)r, d.width = w, d.start_angle = start, d.end_angle = end;
    d.color = nu_color_white();
    return d;
}

TEST_F(DrawShapes, ArcsAgainstCairo) {
    const int W = 80, H = 80;
    struct Case { int w, start, end; bool rounded; };
    const Case cases[] = {{10, 0, 360, false}, {10, 30, 200, false}, {6, 300, 60, false}, {50, 0, 120, false},
                          {12, 20, 250, true}, {10, 370, 400, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " to " << c.end << " width " << c.w);
        std::vector<uint8_t> ours = coverage(W, H, [&](nu_layer_t *l) {
            nu_draw_arc_dsc_t d = arc(40, 40, 35, c.w, c.start, c.end);
            d.rounded = c.rounded;
            nu_draw_arc(l, &d);
        });
        // A width beyond the radius is expected to fill the sector to the centre. Width 50 becomes
        // 35, and cairo then strokes at radius 17.5, covering 0 to 35.
        int w = std::min(c.w, 35);
        std::vector<uint8_t> ref = cairo_a8(W, H, [&](cairo_t *cr) {
            double a0 = (c.start % 360) * M_PI / 180, a1 = (c.end % 360) * M_PI / 180;
            // Both ends of a full circle reduce to the same angle, so the end is set one turn
            // further on. A wrapping arc such as 300 to 60 needs no such help, since cairo_arc
            // raises a smaller end angle by whole turns.
            if (c.end == c.start + 360) a1 = a0 + 2 * M_PI;
            cairo_set_line_width(cr, w);
            cairo_set_line_cap(cr, c.rounded ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
            // Cairo centres a stroke on its path, so the path runs half a width inside the outer
            // radius: width 10 strokes at radius 30 and covers 25 to 35.
            cairo_arc(cr, 40, 40, 35 - w / 2.0, a0, a1);
            cairo_stroke(cr);
        });
        long so = 0, sr = 0, diff = 0;
        for (int i = 0; i < W * H; i++) so += ours[i], sr += ref[i], diff += abs(ours[i] - ref[i]);
        // The 255 allows one fully covered pixel on top of the 3%. Equal totals could still hide a
        // shifted arc, so the next check sums the differences pixel by pixel.
        EXPECT_NEAR((double)so, (double)sr, 0.03 * sr + 255);
        EXPECT_LE(diff, sr / 8 + 4 * 255);  // differences only along the edges
    }
    // A negative or zero width draws nothing.
    nu_layer_t layer = {};
    nu_draw_arc_dsc_t d = arc(40, 40, 35, -5, 0, 90);
    nu_draw_arc(&layer, &d);
    EXPECT_EQ(layer.draw_task_head, nullptr);
    // The width is made valid again so that only the image source can keep the task from being
    // queued.
    d.width = 5, d.img_src = "image";  // image fills come with the decoders
    nu_draw_arc(&layer, &d);
    EXPECT_EQ(layer.draw_task_head, nullptr);
}

TEST_F(DrawShapes, TrianglesAgainstCairo) {
    const int W = 70, H = 60;
    const nu_point_t tris[][3] = {{{10, 5}, {10, 50}, {60, 30}},  // a vertical side
                                  {{12, 5}, {9, 50}, {60, 30}},
                                  {{5, 50}, {65, 50}, {35, 4}},   // flat bottom
                                  {{35, 55}, {5, 8}, {64, 20}}};
    for (const auto &p : tris) {
        SCOPED_TRACE(testing::Message() << p[0].x << "," << p[0].y);
        std::vector<uint8_t> ours = coverage(W, H, [&](nu_layer_t *l) {
            nu_draw_triangle_dsc_t d;
            nu_draw_triangle_dsc_init(&d);
            memcpy(d.p, p, sizeof d.p);
            nu_draw_triangle(l, &d);
        });
        std::vector<uint8_t> ref = cairo_a8(W, H, [&](cairo_t *cr) {
            // Corners go to cairo without the half pixel used for lines: a filled outline is
            // compared at whole coordinates, on pixel corners.
            cairo_move_to(cr, p[0].x, p[0].y);
            cairo_line_to(cr, p[1].x, p[1].y);
            cairo_line_to(cr, p[2].x, p[2].y);
            cairo_close_path(cr);
            cairo_fill(cr);
        });
        long so = 0, sr = 0, diff = 0;
        for (int i = 0; i < W * H; i++) so += ours[i], sr += ref[i], diff += abs(ours[i] - ref[i]);
        EXPECT_NEAR((double)so, (double)sr, 0.04 * sr);
        EXPECT_LE(diff, sr / 10);
    }
    // The same three points in any order give the same coverage.
    auto tri = [&](nu_point_t a, nu_point_t b, nu_point_t c) {
        return coverage(W, H, [&](nu_layer_t *l) {
            nu_draw_triangle_dsc_t d;
            nu_draw_triangle_dsc_init(&d);
            d.p[0] = a, d.p[1] = b, d.p[2] = c;
            nu_draw_triangle(l, &d);
        });
    };
    // Swapping the first and last points also reverses the winding direction. The vectors must
    // match byte for byte, with no tolerance.
    EXPECT_EQ(tri({10, 5}, {10, 50}, {60, 30}), tri({60, 30}, {10, 50}, {10, 5}));
}

TEST_F(DrawShapes, MaskRectangle) {
    // Only layers with alpha get a task; only ARGB8888 pixels are changed.
    nu_draw_mask_rect_dsc_t m;
    nu_draw_mask_rect_dsc_init(&m);
    // Both corners are inclusive: columns 4 to 11 and rows 3 to 8, or 8 x 6 pixels.
    m.area = {4, 3, 11, 8};
    for (nu_color_format_t cf : {NU_COLOR_FORMAT_RGB565, NU_COLOR_FORMAT_XRGB8888}) {
        nu_layer_t l = {};
        l.color_format = cf;
        nu_draw_mask_rect(&l, &m);
        EXPECT_EQ(l.draw_task_head, nullptr);
    }
    nu_draw_buf_t *a8 = nu_draw_buf_create(16, 12, NU_COLOR_FORMAT_A8, 0);
    memset(a8->data, 0x77, a8->data_size);
    nu_layer_t l8;
    nu_render_layer_init(&l8, a8, 0, 0);
    nu_draw_mask_rect(&l8, &m);
    // Checked before the drain, while the task is still in the queue. An A8 layer does get a task,
    // but running it must leave the 0x77 pattern untouched.
    EXPECT_NE(l8.draw_task_head, nullptr);
    nu_render_drain(&l8);
    for (uint32_t i = 0; i < a8->data_size; i++) ASSERT_EQ(a8->data[i], 0x77);
    nu_draw_buf_destroy(a8);

    nu_draw_buf_t *b = nu_draw_buf_create(16, 12, NU_COLOR_FORMAT_ARGB8888, 0);
    memset(b->data, 0x80, b->data_size);
    nu_layer_t l;
    nu_render_layer_init(&l, b, 0, 0);
    nu_draw_mask_rect(&l, &m);
    nu_render_drain(&l);
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 16; x++) {
            bool in = x >= 4 && x <= 11 && y >= 3 && y <= 8;
            uint32_t v;
            // The 64 is 16 pixels of 4 bytes with no row padding, so it has to change along with
            // the buffer width. Outside the rectangle all four channels must be 0, not just alpha.
            memcpy(&v, b->data + y * 64 + 4 * x, 4);
            ASSERT_EQ(v, in ? 0x80808080u : 0u) << x << "," << y;
        }
    nu_draw_buf_destroy(b);
}

// ---- goldens ----

static void draw_shapes(nu_layer_t *l) {
    // One scene for both golden formats. Order matters where shapes overlap, as later ones cover
    // earlier ones, and each new line() or arc() result drops the dash and round settings of the
    // shape before.
    nu_draw_line_dsc_t d = line(8, 10, 120, 10, 2);
    d.color = nu_color_make(20, 60, 160), d.dash_width = 6, d.dash_gap = 4;
    nu_draw_line(l, &d);
    d = line(8, 28, 70, 70, 7);
    d.color = nu_color_make(200, 40, 40), d.round_start = d.round_end = 1;
    nu_draw_line(l, &d);
    d = line(20, 80, 110, 40, 3);
    d.color = nu_color_make(10, 140, 60);
    nu_draw_line(l, &d);
    nu_draw_arc_dsc_t a = arc(150, 40, 28, 6, 0, 360);
    a.color = nu_color_make(120, 120, 130);
    nu_draw_arc(l, &a);
    // From 135 through 0 to 45 is 270 degrees, which leaves the gap at the bottom. It shares the
    // grey ring's outer radius but is 2 pixels wider, so it covers the ring there and reaches
    // further in.
    a = arc(150, 40, 28, 8, 135, 45);
    a.color = nu_color_make(240, 140, 0), a.rounded = 1;
    nu_draw_arc(l, &a);
    nu_draw_triangle_dsc_t t;
    nu_draw_triangle_dsc_init(&t);
    t.p[0] = {120, 110}, t.p[1] = {190, 110}, t.p[2] = {150, 74};
    t.bg_grad.dir = NU_GRAD_DIR_VER;
    t.bg_grad.stops[0] = {nu_color_make(250, 220, 40), 255, 0};
    t.bg_grad.stops[1] = {nu_color_make(140, 20, 180), 255, 255};
    nu_draw_triangle(l, &t);
}

class DrawShapesGolden : public NuTest, public ::testing::WithParamInterface<nu_color_format_t> {};

TEST_P(DrawShapesGolden, LinesArcsTriangle) {
    // Any format other than RGB565 gets the xrgb8888 name, so a further format in the list below
    // needs its own branch here.
    std::string name = GetParam() == NU_COLOR_FORMAT_RGB565 ? "shapes_rgb565" : "shapes_xrgb8888";
    EXPECT_EQ(nu_render_golden_run(GetParam(), 196, 120, nu_color_make(250, 250, 245), draw_shapes, name), "");
}
INSTANTIATE_TEST_SUITE_P(Formats, DrawShapesGolden, ::testing::Values(NU_COLOR_FORMAT_XRGB8888, NU_COLOR_FORMAT_RGB565));

TEST_F(DrawShapes, MaskRectangleGolden) {
    // A striped ARGB8888 layer cut to a rounded rectangle.
    nu_draw_buf_t *b = nu_draw_buf_create(64, 48, NU_COLOR_FORMAT_ARGB8888, 0);
    nu_layer_t l;
    nu_render_layer_init(&l, b, 0, 0);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) {
            uint8_t *p = b->data + y * b->header.stride + 4 * x;
            // Diagonal bands 6 pixels wide: x + y from 0 to 5 gives the first colour, 6 to 11 the
            // second. The loop writes every pixel, so the buffer needs no clearing, and alpha 255
            // leaves all transparency to the mask.
            bool stripe = ((x + y) / 6) & 1;
            p[0] = stripe ? 200 : 30, p[1] = stripe ? 80 : 160, p[2] = stripe ? 20 : 220, p[3] = 255;
        }
    nu_draw_mask_rect_dsc_t m;
    nu_draw_mask_rect_dsc_init(&m);
    // Leaves 6 columns at each side and 5 rows at top and bottom outside the mask.
    m.area = {6, 5, 57, 42};
    m.radius = 14;
    nu_draw_mask_rect(&l, &m);
    nu_render_drain(&l);
    EXPECT_EQ(nu_render_compare_golden(b, "mask_rect_argb8888"), "");
    nu_draw_buf_destroy(b);
}
