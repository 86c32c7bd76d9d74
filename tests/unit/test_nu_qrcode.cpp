// QR-code widget: version and scale choice, refusals, and the flushed
// buffer read back by zbarimg.
#include "tests/unit/nu_widget_fixture.h"
#include "tests/unit/nu_zbar.h"
#include "toolkit/widgets/nu_qrcode.h"
#include <random>
#include <vector>

namespace {

class NuQrcode : public NuWidgetTest {};

bool dark(nu_obj_t *q, int32_t x, int32_t y) {
    nu_color32_t c = nu_canvas_get_px(q, x, y);
    return c.red < 128;
}

// The canvas as a grey PNG with a light border of border pixels.
std::string write_canvas(nu_obj_t *q, const std::string &name, int32_t border) {
    const nu_draw_buf_t *b = nu_canvas_get_draw_buf(q);
    int32_t w = b->header.w, h = b->header.h, side_w = w + 2 * border, side_h = h + 2 * border;
    std::vector<uint8_t> px((size_t)side_w * side_h, 255);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) px[(size_t)(y + border) * side_w + x + border] = nu_canvas_get_px(q, x, y).red;
    std::string path = nu_zbar_path(name);
    EXPECT_TRUE(nu_zbar_write_png(path, side_w, side_h, px));
    return path;
}

TEST_F(NuQrcode, VersionScaleAndMargin) {
    nu_obj_t *q = nu_qrcode_create(scr());
    const nu_draw_buf_t *b = nu_canvas_get_draw_buf(q);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->header.w, 130u);
    EXPECT_EQ(b->header.cf, NU_COLOR_FORMAT_I1);
    EXPECT_EQ(b->data[8], 0xFF) << "filled with the light index before any update";
    // Eleven bytes: version 1 at scale 6 with a 2-pixel margin (version 2 needs 150).
    ASSERT_EQ(nu_qrcode_update(q, "hello world", 11), NU_RESULT_OK);
    EXPECT_FALSE(dark(q, 1, 1));
    EXPECT_TRUE(dark(q, 2, 2));
    EXPECT_TRUE(dark(q, 2 + 41, 2 + 41)) << "finder's last module";
    EXPECT_FALSE(dark(q, 2 + 42, 2)) << "separator";
    EXPECT_FALSE(dark(q, 2 + 21 * 6, 2 + 21 * 6)) << "past the symbol";
    EXPECT_TRUE(dark(q, 2 + 20 * 6 + 5, 2)) << "right finder's last pixel";
    EXPECT_FALSE(dark(q, 2 + 20 * 6 + 6, 2));
    // Two bytes on 40 pixels: raised to version 5, 37 modules with a 1-pixel margin.
    nu_qrcode_set_size(q, 40);
    ASSERT_EQ(nu_qrcode_update(q, "ab", 2), NU_RESULT_OK);
    EXPECT_FALSE(dark(q, 0, 0));
    EXPECT_TRUE(dark(q, 1, 1));
    EXPECT_TRUE(dark(q, 37, 1));
    EXPECT_FALSE(dark(q, 38, 1));
    EXPECT_TRUE(dark(q, 1, 37));
    EXPECT_FALSE(dark(q, 1, 38));
    // The colours become the palette at the next update.
    nu_qrcode_set_dark_color(q, nu_color_make(0, 0, 0x80));
    nu_qrcode_set_light_color(q, nu_color_make(0xF0, 0xF0, 0x20));
    EXPECT_EQ(nu_canvas_get_px(q, 1, 1).red, 0);
    ASSERT_EQ(nu_qrcode_update(q, "ab", 2), NU_RESULT_OK);
    nu_color32_t d = nu_canvas_get_px(q, 1, 1), l = nu_canvas_get_px(q, 0, 0);
    EXPECT_EQ((d.red << 16 | d.green << 8 | d.blue | d.alpha << 24), 0xFF000080);
    EXPECT_EQ((l.red << 16 | l.green << 8 | l.blue | l.alpha << 24), 0xFFF0F020u);
    nu_obj_clean(scr());
}

TEST_F(NuQrcode, Refusals) {
    nu_obj_t *q = nu_qrcode_create(scr());
    nu_qrcode_set_size(q, 400);
    std::vector<uint8_t> big(3919, 'x');
    EXPECT_EQ(nu_qrcode_update(q, big.data(), 3919), NU_RESULT_INVALID);
    // More than version 40-M holds, though within the largest symbol buffer.
    for (uint32_t n : {2332u, 3000u, 3918u}) EXPECT_EQ(nu_qrcode_update(q, big.data(), n), NU_RESULT_INVALID) << n;
    EXPECT_EQ(nu_qrcode_update(q, big.data(), 2331), NU_RESULT_OK);
    // Too narrow for even version 1.
    nu_qrcode_set_size(q, 20);
    EXPECT_EQ(nu_qrcode_update(q, "a", 1), NU_RESULT_INVALID);
    // Buffers swapped in through the canvas: not I1, or less high than wide.
    nu_draw_buf_t *rgb = nu_draw_buf_create(100, 100, NU_COLOR_FORMAT_RGB565, 0);
    nu_canvas_set_draw_buf(q, rgb);
    EXPECT_EQ(nu_qrcode_update(q, "a", 1), NU_RESULT_INVALID);
    nu_draw_buf_t *wide = nu_draw_buf_create(100, 30, NU_COLOR_FORMAT_I1, 0);
    nu_canvas_set_draw_buf(q, wide);
    EXPECT_EQ(nu_qrcode_update(q, "a", 1), NU_RESULT_INVALID);
    nu_draw_buf_t *tall = nu_draw_buf_create(60, 90, NU_COLOR_FORMAT_I1, 0);
    nu_canvas_set_draw_buf(q, tall);
    EXPECT_EQ(nu_qrcode_update(q, "a", 1), NU_RESULT_OK);
    nu_obj_clean(scr());
    nu_draw_buf_destroy(rgb);
    nu_draw_buf_destroy(wide);
    nu_draw_buf_destroy(tall);
}

// Texts and random bytes on canvases whose widths leave odd margins and
// bytes split across symbol modules.
TEST_F(NuQrcode, FlushedSymbolsDecode) {
    nu_obj_t *q = nu_qrcode_create(scr());
    std::mt19937 rng(130);
    struct {
        int32_t size;
        size_t len;
    } cases[] = {{130, 11}, {61, 5}, {203, 100}, {333, 700}, {405, 2331}};
    for (auto &c : cases) {
        std::vector<uint8_t> bytes(c.len);
        for (auto &v : bytes) v = (uint8_t)rng();
        nu_qrcode_set_size(q, c.size);
        ASSERT_EQ(nu_qrcode_update(q, bytes.data(), (uint32_t)bytes.size()), NU_RESULT_OK) << c.size;
        std::string name = "widget" + std::to_string(c.size) + ".png";
        EXPECT_EQ(nu_zbar_read(write_canvas(q, name, 24)), std::string(bytes.begin(), bytes.end())) << name;
    }
    nu_obj_clean(scr());
}

}  // namespace
