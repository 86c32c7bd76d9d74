// Software masks: results of the line, angle, radius, fade and map masks,
// the circle cache's sharing and temporary entries, and the coverage of
// rounded rectangles against cairo.
#include "tests/unit/nu_testutil.h"
#include "tests/unit/nu_cairo_cov.h"
#include "toolkit/draw/nu_draw_sw_mask.h"
#include <vector>

class DrawMask : public NuTest {};

// Applies one mask over a w x h area whose top-left is (x0, y0).
static std::vector<uint8_t> render_mask(void *param, int x0, int y0, int w, int h,
                                        std::vector<nu_draw_sw_mask_res_t> *results = nullptr) {
    void *list[2] = {param, nullptr};
    std::vector<uint8_t> out(w * h);
    for (int y = 0; y < h; y++) {
        uint8_t *line = &out[y * w];
        memset(line, 255, w);
        nu_draw_sw_mask_res_t r = nu_draw_sw_mask_apply(list, line, x0, y0 + y, w);
        if (r == NU_DRAW_SW_MASK_RES_TRANSP) memset(line, 0, w);
        if (results) results->push_back(r);
    }
    return out;
}

TEST_F(DrawMask, OpaMix) {
    EXPECT_EQ(nu_sw_mask_opa_mix(200, 253), 200);
    EXPECT_EQ(nu_sw_mask_opa_mix(200, 2), 0);
    for (uint32_t a = 0; a < 256; a += 5)
        for (uint32_t b = 3; b < 253; b += 7) ASSERT_EQ(nu_sw_mask_opa_mix(a, b), a * b / 255);
}

TEST_F(DrawMask, HorizontalAndVerticalLines) {
    struct Case { int x1, y1, x2, y2; nu_draw_sw_mask_line_side_t side; int y; nu_draw_sw_mask_res_t want; };
    const Case cases[] = {
        {0, 5, 10, 5, NU_DRAW_SW_MASK_LINE_SIDE_LEFT, 0, NU_DRAW_SW_MASK_RES_FULL_COVER},
        {0, 5, 10, 5, NU_DRAW_SW_MASK_LINE_SIDE_RIGHT, 9, NU_DRAW_SW_MASK_RES_FULL_COVER},
        {0, 5, 10, 5, NU_DRAW_SW_MASK_LINE_SIDE_TOP, 4, NU_DRAW_SW_MASK_RES_FULL_COVER},
        {0, 5, 10, 5, NU_DRAW_SW_MASK_LINE_SIDE_TOP, 5, NU_DRAW_SW_MASK_RES_TRANSP},
        // BOTTOM with equal y lies one row higher: row 5 is kept.
        {0, 5, 10, 5, NU_DRAW_SW_MASK_LINE_SIDE_BOTTOM, 5, NU_DRAW_SW_MASK_RES_FULL_COVER},
        {0, 5, 10, 5, NU_DRAW_SW_MASK_LINE_SIDE_BOTTOM, 4, NU_DRAW_SW_MASK_RES_TRANSP},
        {4, 0, 4, 10, NU_DRAW_SW_MASK_LINE_SIDE_TOP, 3, NU_DRAW_SW_MASK_RES_FULL_COVER},
        {4, 0, 4, 10, NU_DRAW_SW_MASK_LINE_SIDE_LEFT, 3, NU_DRAW_SW_MASK_RES_CHANGED},
        {4, 0, 4, 10, NU_DRAW_SW_MASK_LINE_SIDE_RIGHT, 3, NU_DRAW_SW_MASK_RES_CHANGED},
    };
    for (const Case &c : cases) {
        nu_draw_sw_mask_line_param_t p;
        nu_draw_sw_mask_line_points_init(&p, c.x1, c.y1, c.x2, c.y2, c.side);
        uint8_t line[10];
        memset(line, 255, 10);
        void *list[2] = {&p, nullptr};
        EXPECT_EQ(nu_draw_sw_mask_apply(list, line, 0, c.y, 10), c.want) << c.side << " " << c.y;
        if (c.want == NU_DRAW_SW_MASK_RES_CHANGED) {
            // A vertical line at x = 4: LEFT keeps 0 .. 3, RIGHT keeps 4 .. 9.
            bool left = c.side == NU_DRAW_SW_MASK_LINE_SIDE_LEFT;
            for (int x = 0; x < 10; x++) EXPECT_EQ(line[x], (x < 4) == left ? 255 : 0) << x;
        }
    }
}

TEST_F(DrawMask, SlopedLinesKeepTheirSide) {
    // Lines through the 64 x 64 square at many slopes: LEFT and RIGHT of the
    // same line add up to full coverage within rounding, and the half-plane
    // matches cairo's.
    const int W = 64, H = 64;
    const int ends[][4] = {{0, 0, 63, 20}, {10, 0, 50, 63}, {60, 0, 5, 63}, {0, 50, 63, 10}, {32, 0, 33, 63},
                           {0, 30, 63, 33}, {5, 5, 40, 60}};
    for (const auto &e : ends) {
        SCOPED_TRACE(testing::Message() << e[0] << "," << e[1] << " " << e[2] << "," << e[3]);
        nu_draw_sw_mask_line_param_t l, r;
        nu_draw_sw_mask_line_points_init(&l, e[0], e[1], e[2], e[3], NU_DRAW_SW_MASK_LINE_SIDE_LEFT);
        nu_draw_sw_mask_line_points_init(&r, e[0], e[1], e[2], e[3], NU_DRAW_SW_MASK_LINE_SIDE_RIGHT);
        std::vector<uint8_t> ml = render_mask(&l, 0, 0, W, H), mr = render_mask(&r, 0, 0, W, H);
        int worst = 0;
        for (int i = 0; i < W * H; i++) worst = std::max(worst, abs(ml[i] + mr[i] - 255));
        EXPECT_LE(worst, 80);
        // The reference: the part of the square left of the directed line
        // from the upper to the lower point, its pixel centres at + 0.5.
        double ax = e[0], ay = e[1], bx = e[2], by = e[3];
        if (ay > by) std::swap(ax, bx), std::swap(ay, by);
        std::vector<uint8_t> ref = cairo_a8(W, H, [&](cairo_t *cr) {
            double dx = bx - ax, dy = by - ay, k = 1000;
            cairo_move_to(cr, ax - dx * k, ay - dy * k);
            cairo_line_to(cr, bx + dx * k, by + dy * k);
            cairo_line_to(cr, -1e5, by + dy * k);
            cairo_line_to(cr, -1e5, ay - dy * k);
            cairo_close_path(cr);
            cairo_fill(cr);
        });
        expect_coverage_close(ml, ref, W, H, 160);
    }
}

TEST_F(DrawMask, RadiusMaskAgainstCairo) {
    const int W = 60, H = 50;
    const int radii[] = {1, 3, 8, 15, 24};
    for (int r : radii) {
        SCOPED_TRACE(r);
        nu_area_t rect = {5, 2, 54, 47};
        nu_draw_sw_mask_radius_param_t p;
        nu_draw_sw_mask_radius_param_init(&p, &rect, r, false);
        EXPECT_EQ(p.circle != nullptr, r > 0);
        std::vector<uint8_t> ours = render_mask(&p, 0, 0, W, H);
        int used = p.cfg.radius;  // 24 is limited to half the height, 23
        nu_draw_sw_mask_free_param(&p);
        std::vector<uint8_t> ref = cairo_a8(W, H, [&](cairo_t *cr) {
            cairo_rounded_rect(cr, 5, 2, 50, 46, used);
            cairo_fill(cr);
        });
        expect_coverage_close(ours, ref, W, H, 128);
        // The outer mask is the complement.
        nu_draw_sw_mask_radius_param_init(&p, &rect, r, true);
        std::vector<uint8_t> out = render_mask(&p, 0, 0, W, H);
        nu_draw_sw_mask_free_param(&p);
        int worst = 0;
        for (int i = 0; i < W * H; i++) worst = std::max(worst, abs(ours[i] + out[i] - 255));
        EXPECT_LE(worst, 2);
    }
}

TEST_F(DrawMask, CircleCacheSharesAndLendsTemporaries) {
    nu_area_t rect = {0, 0, 99, 99};
    nu_draw_sw_mask_radius_param_t p[6];
    nu_draw_sw_mask_radius_param_init(&p[0], &rect, 0, false);
    EXPECT_EQ(p[0].circle, nullptr);
    nu_draw_sw_mask_free_param(&p[0]);
    nu_draw_sw_mask_radius_param_init(&p[0], &rect, 1, false);
    EXPECT_EQ(p[0].circle->cir_opa[0], 180);
    const int radii[] = {1, 5, 20, 32, 40, 5};
    for (int i = 1; i < 6; i++) nu_draw_sw_mask_radius_param_init(&p[i], &rect, radii[i], false);
    EXPECT_EQ(p[5].circle, p[1].circle);        // radius 5 is shared
    EXPECT_EQ(p[1].circle->used_cnt, 2u);
    EXPECT_EQ(p[4].circle->life, -1);            // all four in use: a temporary
    EXPECT_FALSE(p[4].circle >= NU_STATE->circle_cache && p[4].circle < NU_STATE->circle_cache + 4);
    EXPECT_EQ(p[3].circle->life, 2);             // 32 / 16
    for (int i = 0; i < 6; i++) nu_draw_sw_mask_free_param(&p[i]);
    for (int i = 0; i < 4; i++) EXPECT_EQ(NU_STATE->circle_cache[i].used_cnt, 0u);
    nu_draw_sw_mask_radius_param_init(&p[0], &rect, 300, false);  // limited to half the side
    EXPECT_EQ(p[0].cfg.radius, 50);
    nu_draw_sw_mask_free_param(&p[0]);
    nu_draw_sw_mask_circle_cache_clear();
    for (int i = 0; i < 4; i++) EXPECT_EQ(NU_STATE->circle_cache[i].buf, nullptr);
}

TEST_F(DrawMask, AngleSectors) {
    // Coverage of sectors around (32, 32) against cairo pie slices.
    const int W = 64, H = 64;
    const int sectors[][2] = {{0, 359}, {90, 90}, {170, 10}, {350, 190}, {30, 120}, {200, 300}, {45, 270}};
    for (const auto &s : sectors) {
        SCOPED_TRACE(testing::Message() << s[0] << " to " << s[1]);
        nu_draw_sw_mask_angle_param_t p;
        nu_draw_sw_mask_angle_init(&p, 32, 32, s[0], s[1]);
        std::vector<uint8_t> ours = render_mask(&p, 0, 0, W, H);
        std::vector<uint8_t> ref = cairo_a8(W, H, [&](cairo_t *cr) {
            if (s[0] == s[1]) return;
            cairo_move_to(cr, 32, 32);
            cairo_arc(cr, 32, 32, 200, s[0] * M_PI / 180, s[1] * M_PI / 180);
            cairo_close_path(cr);
            cairo_fill(cr);
        });
        long diff = 0, total = 0;
        for (int i = 0; i < W * H; i++) diff += abs(ours[i] - ref[i]), total += ref[i];
        // Along the two edges at most a pixel column may differ per row.
        EXPECT_LE(diff, 2L * 255 * H + total / 50);
    }
}

TEST_F(DrawMask, FadeAndMap) {
    nu_area_t c = {2, 0, 5, 9};
    nu_draw_sw_mask_fade_param_t f;
    nu_draw_sw_mask_fade_init(&f, &c, 255, 2, 0, 7);  // fades downwards
    std::vector<uint8_t> m = render_mask(&f, 0, 0, 8, 10);
    EXPECT_EQ(m[0 * 8 + 3], 255);
    EXPECT_EQ(m[0 * 8 + 0], 255);  // left of the columns
    EXPECT_EQ(m[9 * 8 + 3], 0);
    // Row 4: 255 + ((2 x -255) >> 8) / 6 = 255 + (-2 / 6) = 255.
    EXPECT_EQ(m[4 * 8 + 3], 255);
    // Row 6: 255 + ((4 x -255) >> 8) / 6 = 255 + (-4 / 6) = 255; the ramp is in the high bits only.
    EXPECT_GE(m[4 * 8 + 3], m[7 * 8 + 3]);
    const uint8_t map[4] = {0, 100, 200, 255};
    nu_area_t mc = {3, 3, 4, 4};
    nu_draw_sw_mask_map_param_t mp;
    nu_draw_sw_mask_map_init(&mp, &mc, map);
    std::vector<uint8_t> mm = render_mask(&mp, 2, 3, 4, 2);
    const uint8_t want[8] = {255, 0, 100, 255, 255, 200, 255, 255};
    EXPECT_EQ(memcmp(mm.data(), want, 8), 0);
}

TEST_F(DrawMask, ApplyStopsAtTransparent) {
    nu_draw_sw_mask_line_param_t a, b;
    nu_draw_sw_mask_line_points_init(&a, 4, 0, 4, 10, NU_DRAW_SW_MASK_LINE_SIDE_LEFT);  // changes the line
    nu_draw_sw_mask_line_points_init(&b, 0, 5, 10, 5, NU_DRAW_SW_MASK_LINE_SIDE_TOP);   // row 5: nothing
    void *list[3] = {&a, &b, nullptr};
    uint8_t line[10];
    memset(line, 255, 10);
    EXPECT_EQ(nu_draw_sw_mask_apply(list, line, 0, 5, 10), NU_DRAW_SW_MASK_RES_TRANSP);
    void *empty[1] = {nullptr};
    EXPECT_EQ(nu_draw_sw_mask_apply(empty, line, 0, 5, 10), NU_DRAW_SW_MASK_RES_FULL_COVER);
}
