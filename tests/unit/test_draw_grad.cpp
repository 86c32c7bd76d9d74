// Gradient tables, the round gradients and the RGB565 dither.
#include "tests/unit/nu_testutil.h"
#include "toolkit/draw/nu_draw_grad.h"
#include <vector>

class DrawGrad : public NuTest {};

static nu_grad_dsc_t two_stops(uint8_t dir, uint8_t count) {
    nu_grad_dsc_t g = {};
    g.stops[0] = {nu_color_make(0, 0, 0), 0, 0};
    g.stops[1] = {nu_color_make(255, 100, 10), 255, 255};
    g.stops_count = count;
    g.dir = dir;
    return g;
}

TEST_F(DrawGrad, TableEntries) {
    nu_grad_dsc_t g = two_stops(NU_GRAD_DIR_HOR, 2);
    EXPECT_EQ(nu_grad_dsc_gradient_get(&g, 0, 10)->size, 0);
    nu_grad_t *t = nu_grad_dsc_gradient_get(&g, 256, 1);
    ASSERT_EQ(t->size, 256);
    struct Case { int i; uint8_t red, green, opa; };
    // lo = 0, hi = 255: mix = i; each channel (v x mix) x 32897 >> 23; 255 is the last stop.
    const Case cases[] = {{0, 0, 0, 0}, {1, 1, 0, 1}, {128, 128, 50, 128}, {253, 253, 99, 253}, {254, 254, 99, 254},
                          {255, 255, 100, 255}};
    for (const Case &c : cases) {
        EXPECT_EQ(t->color_map[c.i].red, c.red) << c.i;
        EXPECT_EQ(t->color_map[c.i].green, c.green) << c.i;
        EXPECT_EQ(t->opa_map[c.i], c.opa) << c.i;
    }
    nu_grad_gradient_cleanup(t);
    nu_grad_dsc_t none = two_stops(NU_GRAD_DIR_NONE, 2);
    EXPECT_EQ(nu_grad_dsc_gradient_get(&none, 10, 10), nullptr);
    // One stop, no stop and three stops read one and two stops.
    for (uint8_t count : {0, 1, 3}) {
        nu_grad_dsc_t v = two_stops(NU_GRAD_DIR_VER, count);
        nu_grad_t *vt = nu_grad_dsc_gradient_get(&v, 1, 40);
        EXPECT_EQ(vt->size, 40);
        uint8_t want_last = count == 3 ? 255 : 0;
        EXPECT_EQ(vt->color_map[39].red, want_last) << (int)count;
        EXPECT_EQ(vt->color_map[20].red, count == 3 ? 130 : 0) << (int)count;
        nu_grad_gradient_cleanup(vt);
    }
}

TEST_F(DrawGrad, RoundGradients) {
    nu_grad_dsc_t g = two_stops(NU_GRAD_DIR_HOR, 2);
    const int r = 8;
    std::vector<uint8_t> buf(4 * 4 * r * r, 0x5A);
    nu_radial_gradient(buf.data(), r, &g);
    EXPECT_EQ(buf[0], 0x5A);  // corners lie at distance r or more
    uint8_t *centre = &buf[(r * 2 * r + r) * 4];
    EXPECT_EQ(centre[0], 0);  // opacity of the first stop
    // Conical: a twist whose divisor comes out 0 is left out, every index
    // stays inside the table.
    std::vector<uint8_t> a(4 * 4 * r * r), b(4 * 4 * r * r);
    nu_conical_gradient(a.data(), r, &g, 0, 0);
    nu_conical_gradient(b.data(), r, &g, 0, 2000000000);
    EXPECT_EQ(a, b);
    std::vector<uint8_t> big(4 * 400 * 400);
    nu_conical_gradient(big.data(), 200, &g, 3, 7);  // D^4 wraps 32 bits; indices stay in the table
}

TEST_F(DrawGrad, Dither) {
    // XRGB8888: bytes 1, 2, 3 of each pixel move by the tables; byte 0 stays.
    std::vector<uint8_t> px(8 * 8 * 4);
    for (size_t i = 0; i < px.size(); i++) px[i] = (uint8_t)(0x40 + (i & 3));
    nu_rgb565_dither(px.data(), 8, 8, NU_COLOR_FORMAT_XRGB8888);
    EXPECT_EQ(px[0], 0x40);
    EXPECT_EQ(px[1], 0x40);                  // T 5: (0x40 + 5) & 0xF8
    EXPECT_EQ(px[2 * 4 + 1], 0x48);          // T 8 at (2, 0): one step up
    EXPECT_EQ(px[10 * 4 + 2], 0x40);         // middle byte at (2, 1): T 0
    std::vector<uint8_t> top(3, 0xFF);
    nu_rgb565_dither(top.data(), 1, 1, NU_COLOR_FORMAT_RGB888);
    EXPECT_EQ(top[0], 0xF8);                 // T 5 keeps the top step
    std::vector<uint8_t> wrap = {0xF8, 0xFC, 0xF8};
    std::vector<uint8_t> row(3 * 3);
    for (int i = 0; i < 3; i++) memcpy(&row[3 * i], wrap.data(), 3);
    nu_rgb565_dither(row.data(), 3, 1, NU_COLOR_FORMAT_RGB888);
    EXPECT_EQ(row[6], 0x00);                 // T 8 at x 2: the top step wraps to 0
    std::vector<uint8_t> a8(4, 7);
    nu_rgb565_dither(a8.data(), 4, 1, NU_COLOR_FORMAT_A8);
    EXPECT_EQ(a8[0], 7);
}
