// Barcode widget: modules to pixels by scale and direction, refusals, and
// the drawn screen read back by zbarimg.
#include "tests/unit/nu_widget_fixture.h"
#include "tests/unit/nu_zbar.h"
#include "toolkit/widgets/nu_barcode.h"
#include <string>
#include <vector>

namespace {

class NuBarcode : public NuWidgetTest {};

std::vector<uint8_t> modules_of(const char *text) {
    // Sized for the longest possible symbol, then cut to the count the encoder returns, so the
    // vector's size is the symbol's width in modules, one byte each.
    std::vector<uint8_t> m(nu_barcode_code128_max_width(text));
    m.resize(nu_barcode_code128_encode_gs1(text, m.data(), m.size()));
    return m;
}

// Red alone is enough for the default colours. A dark colour with red 0x80 would already count as
// light, so the palette checks below read the channels directly.
bool dark(nu_obj_t *b, int32_t x, int32_t y) { return nu_canvas_get_px(b, x, y).red < 128; }

TEST_F(NuBarcode, ModulesByScaleAndDirection) {
    nu_obj_t *b = nu_barcode_create(scr());
    EXPECT_EQ(nu_barcode_get_scale(b), 1);
    nu_barcode_set_scale(b, 0);
    EXPECT_EQ(nu_barcode_get_scale(b), 1) << "0 is stored as 1";
    auto m = modules_of("123456");
    // The digits go in pairs: start, three pairs and check at 11 modules each, a stop of 13 and
    // two quiet zones of 10 give 55 + 13 + 20 = 88.
    ASSERT_EQ(m.size(), 88u);
    for (uint8_t dir : {(uint8_t)NU_DIR_HOR, (uint8_t)NU_DIR_VER})
        for (uint16_t scale : {1, 3}) {
            nu_barcode_set_direction(b, dir);
            nu_barcode_set_scale(b, scale);
            ASSERT_EQ(nu_barcode_update(b, "123456"), NU_RESULT_OK);
            const nu_draw_buf_t *d = nu_canvas_get_draw_buf(b);
            bool hor = dir == NU_DIR_HOR;
            EXPECT_EQ(d->header.w, hor ? 88u * scale : 1u);
            EXPECT_EQ(d->header.h, hor ? 1u : 88u * scale);
            // Pixel p belongs to module p / scale: at scale 3, pixels 3 to 5 show module 1.
            for (uint32_t p = 0; p < 88u * scale; p++)
                ASSERT_EQ(dark(b, hor ? p : 0, hor ? 0 : p), m[p / scale] != 0) << scale << " " << p;
        }
    // The colours are the palette; another direction shows one pixel.
    nu_barcode_set_dark_color(b, nu_color_make(0x80, 0, 0));
    nu_barcode_set_light_color(b, nu_color_make(0xFF, 0xFF, 0xC0));
    EXPECT_EQ(nu_barcode_get_dark_color(b).red, 0x80);
    nu_barcode_set_direction(b, NU_DIR_HOR);
    ASSERT_EQ(nu_barcode_update(b, "AB12"), NU_RESULT_OK);
    // The scale is still 3 from the loop, so the 10-module quiet zone fills pixels 0 to 29 and the
    // first bar starts at 30.
    EXPECT_EQ(nu_canvas_get_px(b, 0, 0).blue, 0xC0) << "quiet zone is light";
    EXPECT_EQ(nu_canvas_get_px(b, 30, 0).red, 0x80) << "start character's first bar";
    nu_barcode_set_direction(b, NU_DIR_ALL);
    ASSERT_EQ(nu_barcode_update(b, "AB12"), NU_RESULT_OK);
    EXPECT_EQ(nu_canvas_get_draw_buf(b)->header.w, 1u);
    EXPECT_EQ(nu_canvas_get_draw_buf(b)->header.h, 1u);
    nu_obj_clean(scr());
}

TEST_F(NuBarcode, RefusalsLeaveCanvas) {
    nu_obj_t *b = nu_barcode_create(scr());
    ASSERT_EQ(nu_barcode_update(b, "keep"), NU_RESULT_OK);
    // Compared after the refusals in the loop: a refused text must neither free nor replace the
    // buffer.
    const nu_draw_buf_t *kept = nu_canvas_get_draw_buf(b);
    // Empty, a byte beyond 127, and a symbol over 65535 pixels long.
    std::string longer(3000, 'x');
    // At 11 modules a letter the long text takes 33055 modules with its frame, which fits at scale
    // 1; doubled to 66110 it passes the limit.
    nu_barcode_set_scale(b, 2);
    for (const char *t : {"", "caf\xC3\xA9", longer.c_str()}) {
        EXPECT_EQ(nu_barcode_update(b, t), NU_RESULT_INVALID) << strlen(t);
        EXPECT_EQ(nu_canvas_get_draw_buf(b), kept);
    }
    EXPECT_EQ(nu_barcode_update(b, nullptr), NU_RESULT_INVALID);
    nu_obj_clean(scr());
}

// The screen as a grey PNG.
std::string write_screen(const nu_draw_buf_t *buf, const std::string &name) {
    uint32_t w = buf->header.w, h = buf->header.h;
    std::vector<uint8_t> px(w * h);
    // Rows start at multiples of the stride, not of the width; the second of a pixel's four bytes
    // is taken as its grey.
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) px[y * w + x] = buf->data[y * buf->header.stride + x * 4 + 1];
    std::string path = nu_zbar_path(name);
    EXPECT_TRUE(nu_zbar_write_png(path, (int)w, (int)h, px));
    return path;
}

// Drawn on the screen, the line tiled over the object: sets A, B and C,
// switches and GS1 texts (zbarimg shows a leading FNC1 as nothing and an
// embedded one as the group separator 0x1D).
TEST_F(NuBarcode, ScreenDecodes) {
    struct {
        // The literals are split because a hex escape takes all the hex digits that follow: \x01AB
        // would be one escape.
        const char *text;
        const char *read;
        uint8_t dir;
    } cases[] = {
        {"\x01" "AB\x1f" "C", "\x01" "AB\x1f" "C", NU_DIR_HOR},
        {"Hello, w0rld", "Hello,w0rld", NU_DIR_HOR},  // update drops spaces
        {"98765432", "98765432", NU_DIR_VER},
        {"ab\x02" "12345678X", "ab\x02" "12345678X", NU_DIR_HOR},
        {"[FNC1]0101234567890128", "0101234567890128", NU_DIR_HOR},
        {"[FNC1]10AB12[FNC1]21XY", "10AB12\x1d" "21XY", NU_DIR_VER},
    };
    open(480, 400);
    int k = 0;
    for (auto &c : cases) {
        nu_obj_t *b = nu_barcode_create(scr());
        nu_barcode_set_direction(b, c.dir);
        nu_barcode_set_scale(b, 2);
        ASSERT_EQ(nu_barcode_update(b, c.text), NU_RESULT_OK) << c.text;
        // Along the bars the canvas is one pixel, so that side is stretched to 40 to give the
        // reader something to scan.
        if (c.dir == NU_DIR_HOR) nu_obj_set_height(b, 40);
        else nu_obj_set_width(b, 40);
        nu_obj_center(b);
        nu_obj_update_layout(scr());
        nu_obj_invalidate(scr());
        refresh();
        std::string name = "barcode_" + std::to_string(k++) + ".png";
        EXPECT_EQ(nu_zbar_read(write_screen(md.disp->buf_1, name)), c.read) << c.text;
        nu_obj_clean(scr());
    }
}

}  // namespace
