// Canvases: pixels by colour format (indexed ones read back by the image
// decoder), bounds, fills, copies, and drawing through a layer.
#include "tests/unit/nu_widget_fixture.h"
#include "toolkit/widgets/nu_canvas.h"
#include "toolkit/draw/nu_draw_label.h"
#include "toolkit/draw/nu_draw_rect.h"
#include "toolkit/draw/nu_draw_shapes.h"
#include "toolkit/draw/nu_image_decoder.h"
#include "toolkit/core/nu_font.h"
#include <vector>

namespace {

// Drives canvases through their public calls on the fixture's screen and checks what lands in
// memory. A test creates a canvas, gives it a byte vector or a draw buffer, writes by pixel, fill,
// copy or layer, and reads back with get_px, from the raw bytes or through the image decoder.
// Giving the canvas new memory comes first in a round, because palette, pixels and bounds all
// belong to that memory. Bytes with a known value, placed behind the buffer or in the padding of
// its lines, reveal writes that go too far. Tests end by clearing the screen, so the next one
// starts without the canvas.
class NuCanvas : public NuWidgetTest {};

// Packs a colour as 0xAARRGGBB so that one comparison covers all channels. The cast on alpha is
// needed: a promoted byte is a signed int, and shifting 128 or more left by 24 would not fit in
// it.
uint32_t argb(nu_color32_t c) { return (uint32_t)c.alpha << 24 | c.red << 16 | c.green << 8 | c.blue; }

TEST_F(NuCanvas, PixelsByFormat) {
    nu_obj_t *c = nu_canvas_create(scr());
    EXPECT_EQ(argb(nu_canvas_get_px(c, 0, 0)), 0u) << "no buffer";
    // Colours are initialised blue first, so {1, 2, 3} reads back as 0x030201. RGB565 loses low
    // bits: red 0x42 is stored as 0x42 >> 3 = 8 and comes back as 8 * 255 / 31 = 65, which is
    // 0x41. ARGB8888 keeps opacity 77 as 0x4D, while the formats without alpha report 255.
    struct {
        nu_color_format_t cf;
        nu_color_t in;
        nu_opa_t opa;
        uint32_t out;
    } cases[] = {
        {NU_COLOR_FORMAT_RGB565, {0, 0, 255}, 255, 0xFFFF0000},  // pure red keeps 255
        {NU_COLOR_FORMAT_RGB565, {0x18, 0x84, 0x42}, 255, 0xFF418518},
        {NU_COLOR_FORMAT_ARGB8888, {1, 2, 3}, 77, 0x4D030201},
        {NU_COLOR_FORMAT_XRGB8888, {1, 2, 3}, 77, 0xFF030201},
        {NU_COLOR_FORMAT_RGB888, {1, 2, 3}, 77, 0xFF030201},
    };
    for (auto &k : cases) {
        std::vector<uint8_t> mem(nu_draw_buf_calc_size(5, 3, k.cf, 0));
        nu_canvas_set_buffer(c, mem.data(), 5, 3, k.cf);
        // (4, 2) is the last pixel of the 5 x 3 buffer, so a wrong stride or pixel size would run
        // past the end of the vector.
        nu_canvas_set_px(c, 4, 2, k.in, k.opa);
        EXPECT_EQ(argb(nu_canvas_get_px(c, 4, 2)), k.out) << k.cf;
        // Alpha is masked off because formats without it read 255 even for a pixel that is still
        // zero.
        EXPECT_EQ(argb(nu_canvas_get_px(c, 3, 2)) & 0xFFFFFF, 0u) << "neighbour untouched";
        // Outside the buffer: no write (the memory is exactly the buffer) and 0 back.
        for (auto p : {nu_point_t{5, 0}, {0, 3}, {-1, 0}, {0, -1}, {1 << 30, 1 << 30}}) {
            // The bounds have to be tested on the coordinates, not on the byte offset. With a
            // stride of 20 and 4 bytes per pixel, x = y = 1 << 30 gives two products that are
            // multiples of 2^32, so a 32-bit offset would wrap to 0 and hit the first pixel.
            nu_canvas_set_px(c, p.x, p.y, k.in, k.opa);
            EXPECT_EQ(argb(nu_canvas_get_px(c, p.x, p.y)), 0u);
        }
    }
    // A8 reads the recolour with the byte as alpha.
    std::vector<uint8_t> a8(nu_draw_buf_calc_size(2, 2, NU_COLOR_FORMAT_A8, 0));
    nu_canvas_set_buffer(c, a8.data(), 2, 2, NU_COLOR_FORMAT_A8);
    nu_obj_set_style_image_recolor(c, nu_color_make(10, 20, 30), 0);
    // The black passed here must not come back: the expected 0x630A141E is the byte 99 (0x63)
    // followed by the recolour 10, 20, 30.
    nu_canvas_set_px(c, 1, 1, nu_color_make(0, 0, 0), 99);
    EXPECT_EQ(argb(nu_canvas_get_px(c, 1, 1)), 0x630A141Eu);
    // Index 3 is y * 2 + x for (1, 1), so the two-pixel lines have no padding.
    EXPECT_EQ(a8[3], 99);
    nu_obj_clean(scr());
}

// Each indexed format keeps its own bits and palette; the decoder sees the
// same pixels as get_px.
TEST_F(NuCanvas, IndexedPixelsReadBackByDecoder) {
    nu_obj_t *c = nu_canvas_create(scr());
    for (nu_color_format_t cf : {NU_COLOR_FORMAT_I1, NU_COLOR_FORMAT_I2, NU_COLOR_FORMAT_I4, NU_COLOR_FORMAT_I8}) {
        SCOPED_TRACE(cf);
        uint32_t bpp = nu_color_format_get_bpp(cf), n = 1u << bpp;
        // A width of 11 makes lines end inside a byte for I1, I2 and I4 (11, 22 and 44 bits),
        // which catches mistakes in rounding the stride.
        const int32_t w = 11, h = 3;
        // The calculated size includes the palette, which sits in front of the pixels. The eight
        // bytes after it are guards.
        std::vector<uint8_t> mem(nu_draw_buf_calc_size(w, h, cf, 0) + 8, 0xA5);
        nu_canvas_set_buffer(c, mem.data(), w, h, cf);
        // The blue byte equals the index, so every entry is distinct even where red and green wrap
        // at 8 bits in I8.
        for (uint32_t i = 0; i < n; i++)
            nu_canvas_set_palette(c, (uint8_t)i, nu_color32_make((uint8_t)(i * 7), (uint8_t)(i * 3 + 1), (uint8_t)i, 255));
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                // The blue byte's bits above the format's are ignored.
                nu_canvas_set_px(c, x, y, nu_color_make(0, 0, (uint8_t)((x * 5 + y) % n | 0x80 * (bpp < 8))), 255);
        // Checked after both palette and pixels are written, as either could overrun.
        for (size_t i = mem.size() - 8; i < mem.size(); i++) EXPECT_EQ(mem[i], 0xA5) << "past the buffer";
        nu_image_decoder_dsc_t dsc;
        ASSERT_EQ(nu_image_decoder_open(&dsc, nu_canvas_get_image(c), nullptr), NU_RESULT_OK);
        // Starting at NU_COORD_MIN tells the decoder that nothing has been decoded yet. Each
        // successful call moves the area on to the next piece, so it must not be reset inside the
        // loop.
        nu_area_t full = {0, 0, w - 1, h - 1}, area = {NU_COORD_MIN, NU_COORD_MIN, NU_COORD_MIN, NU_COORD_MIN};
        std::vector<uint32_t> lines;
        while (nu_image_decoder_get_area(&dsc, &full, &area) == NU_RESULT_OK) {
            ASSERT_EQ(dsc.decoded->header.cf, NU_COLOR_FORMAT_ARGB8888);
            for (int32_t y = 0; y < nu_area_get_height(&area); y++)
                for (int32_t x = 0; x < w; x++) {
                    uint32_t v;
                    // Rows are found by the decoder's own stride, which need not be w * 4. On a
                    // little-endian machine the four bytes load as 0xAARRGGBB, the same layout
                    // argb() gives.
                    memcpy(&v, dsc.decoded->data + y * dsc.decoded->header.stride + x * 4, 4);
                    lines.push_back(v);
                }
        }
        // Stops here if pieces are missing or repeated, since the loop below indexes lines by y *
        // w + x.
        ASSERT_EQ(lines.size(), (size_t)(w * h));
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                // The index without the extra 0x80 that was added when writing: for I2, (10, 2)
                // gives 52 % 4 = 0.
                uint32_t i = (x * 5 + y) % n;
                uint32_t want = argb(nu_color32_make((uint8_t)(i * 7), (uint8_t)(i * 3 + 1), (uint8_t)i, 255));
                EXPECT_EQ(lines[y * w + x], want) << x << "," << y;
                EXPECT_EQ(argb(nu_canvas_get_px(c, x, y)), want);
            }
        nu_image_decoder_close(&dsc);
    }
    // I1: blue 1 sets the bit, 0 clears it.
    std::vector<uint8_t> mem(nu_draw_buf_calc_size(8, 1, NU_COLOR_FORMAT_I1, 0), 0);
    nu_canvas_set_buffer(c, mem.data(), 8, 1, NU_COLOR_FORMAT_I1);
    nu_canvas_set_px(c, 1, 0, nu_color_make(0, 0, 1), 255);
    nu_canvas_set_px(c, 2, 0, nu_color_make(0, 0, 1), 255);
    // Two palette entries of 4 bytes come first, so the pixels start at byte 8. The leftmost pixel
    // is the highest bit: x = 1 is 0x40 and x = 2 is 0x20.
    EXPECT_EQ(mem[8], 0x60);
    nu_canvas_set_px(c, 1, 0, nu_color_make(0, 0, 0), 255);
    EXPECT_EQ(mem[8], 0x20);
    nu_obj_clean(scr());
}

TEST_F(NuCanvas, FillBackground) {
    nu_obj_t *c = nu_canvas_create(scr());
    nu_color_t col = nu_color_make(0x12, 0x34, 0x56);
    // Opacity matters to ARGB8888 and A8 alone; the other rows pass 0 and still get the full
    // colour. In RGB565, red 0x12 becomes 2 and reads as 2 * 255 / 31 = 16 (0x10), and blue 0x56
    // becomes 10 and reads as 82 (0x52).
    struct {
        nu_color_format_t cf;
        nu_opa_t opa;
        uint32_t px;
    } cases[] = {
        {NU_COLOR_FORMAT_ARGB8888, 0, 0x00123456},  // transparent, colour kept
        {NU_COLOR_FORMAT_ARGB8888, 200, 0xC8123456},
        {NU_COLOR_FORMAT_XRGB8888, 0, 0xFF123456},
        {NU_COLOR_FORMAT_RGB888, 0, 0xFF123456},
        {NU_COLOR_FORMAT_RGB565, 0, 0xFF103452},
        {NU_COLOR_FORMAT_A8, 0x40, 0x40000000},
        {NU_COLOR_FORMAT_I2, 0, 0},
    };
    for (auto &k : cases) {
        const int32_t w = 7, h = 4;
        std::vector<uint8_t> mem(nu_draw_buf_calc_size(w, h, k.cf, 0) + 4, 0xEE);
        nu_canvas_set_buffer(c, mem.data(), w, h, k.cf);
        // The palette lives in the canvas memory, so it can be set only after the buffer. Its
        // alpha of 4 shows that the entry decides the result, not the opacity passed to the fill.
        if (k.cf == NU_COLOR_FORMAT_I2) nu_canvas_set_palette(c, 2, nu_color32_make(1, 2, 3, 4)), k.px = 0x04010203;
        nu_color_t fill = k.cf == NU_COLOR_FORMAT_I2 ? nu_color_make(0, 0, 2) : col;
        nu_canvas_fill_bg(c, fill, k.opa);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                uint32_t got = argb(nu_canvas_get_px(c, x, y));
                // The colour of an A8 pixel comes from the recolour style, so just the alpha byte
                // says anything about the fill.
                if (k.cf == NU_COLOR_FORMAT_A8) got &= 0xFF000000;
                ASSERT_EQ(got, k.px) << k.cf << " at " << x << "," << y;
            }
        for (size_t i = mem.size() - 4; i < mem.size(); i++) EXPECT_EQ(mem[i], 0xEE);
    }
    nu_obj_clean(scr());
}

TEST_F(NuCanvas, CopyBufferInEveryFormat) {
    nu_obj_t *c = nu_canvas_create(scr());
    for (nu_color_format_t cf : {NU_COLOR_FORMAT_ARGB8888, NU_COLOR_FORMAT_XRGB8888, NU_COLOR_FORMAT_RGB888,
                                 NU_COLOR_FORMAT_RGB565, NU_COLOR_FORMAT_A8, NU_COLOR_FORMAT_I8}) {
        SCOPED_TRACE(cf);
        // The two buffers differ in size, so a copy that used one stride for both would shift its
        // second line.
        nu_draw_buf_t *dst = nu_draw_buf_create(6, 5, cf, 0), *src = nu_draw_buf_create(4, 4, cf, 0);
        nu_memset(dst->data, 0, dst->data_size);
        for (uint32_t i = 0; i < src->data_size; i++) src->data[i] = (uint8_t)(i * 13 + 1);
        nu_canvas_set_draw_buf(c, dst);
        EXPECT_EQ(nu_canvas_get_draw_buf(c), dst);
        EXPECT_EQ(nu_canvas_get_buf(c), dst->unaligned_data);
        // Both areas are 3 x 2 with inclusive ends. Destination (x, y) therefore takes source (x -
        // 1, y + 1), the offset used in the check below.
        nu_area_t to = {2, 1, 4, 2}, from = {1, 2, 3, 3};
        nu_canvas_copy_buf(c, &to, src, &from);
        uint32_t px = (nu_color_format_get_bpp(cf) + 7) / 8;
        for (int32_t y = 0; y < 5; y++)
            for (int32_t x = 0; x < 6; x++) {
                const uint8_t *d = nu_draw_buf_goto_xy(dst, x, y);
                bool in = x >= 2 && x <= 4 && y >= 1 && y <= 2;
                // Pixels outside the target area must keep the zeros set at the start.
                std::vector<uint8_t> want(px, 0);
                if (in) memcpy(want.data(), nu_draw_buf_goto_xy(src, x - 1, y + 1), px);
                EXPECT_EQ(std::vector<uint8_t>(d, d + px), want) << x << "," << y;
            }
        // Another format changes nothing.
        nu_draw_buf_t *other = nu_draw_buf_create(4, 4, cf == NU_COLOR_FORMAT_A8 ? NU_COLOR_FORMAT_RGB565
                                                                                 : NU_COLOR_FORMAT_A8, 0);
        std::vector<uint8_t> before(dst->data, dst->data + dst->data_size);
        nu_canvas_copy_buf(c, &to, other, &from);
        EXPECT_EQ(std::vector<uint8_t>(dst->data, dst->data + dst->data_size), before);
        nu_draw_buf_destroy(other);
        nu_draw_buf_destroy(src);
    }
    nu_obj_clean(scr());
}

// Fills and whole-area copies over lines with and without padding after
// them: the padding is never written, one-byte patterns (white) too.
TEST_F(NuCanvas, FillAndCopyWholeAndPaddedLines) {
    nu_obj_t *c = nu_canvas_create(scr());
    for (nu_color_format_t cf : {NU_COLOR_FORMAT_ARGB8888, NU_COLOR_FORMAT_RGB565, NU_COLOR_FORMAT_RGB888}) {
        for (uint32_t pad : {0u, 4u}) {
            SCOPED_TRACE(std::to_string(cf) + " pad " + std::to_string(pad));
            const uint32_t w = 5, h = 3, px = nu_color_format_get_size(cf), stride = w * px + pad;
            nu_draw_buf_t *dst = nu_draw_buf_create(w, h, cf, stride), *src = nu_draw_buf_create(w, h, cf, stride);
            nu_memset(dst->data, 0xEE, dst->data_size);
            nu_canvas_set_draw_buf(c, dst);
            for (nu_color_t col : {nu_color_make(0x12, 0x34, 0x56), nu_color_make(255, 255, 255)}) {
                nu_canvas_fill_bg(c, col, 255);
                for (uint32_t y = 0; y < h; y++) {
                    for (uint32_t x = 0; x < w; x++)
                        ASSERT_EQ(argb(nu_canvas_get_px(c, x, y)) & 0xFFFFFF,
                                  cf == NU_COLOR_FORMAT_RGB565 && col.red != 255 ? 0x103452u
                                  : (uint32_t)col.red << 16 | col.green << 8 | col.blue);
                    for (uint32_t i = 0; i < pad; i++) ASSERT_EQ(dst->data[y * stride + w * px + i], 0xEE);
                }
            }
            for (uint32_t i = 0; i < src->data_size; i++) src->data[i] = (uint8_t)(i * 7 + 3);
            // The source area is one line taller than the target; the extra line is left out
            // instead of being written below the target.
            nu_area_t all = {0, 0, (int32_t)w - 1, (int32_t)h - 1}, rows = {0, 1, (int32_t)w - 1, 2};
            nu_canvas_copy_buf(c, &rows, src, &all);    // two lines from the top of src to lines 1-2
            for (uint32_t y = 0; y < h; y++)
                for (uint32_t i = 0; i < w * px; i++)
                    ASSERT_EQ(dst->data[y * stride + i], y == 0 ? 0xFF : src->data[(y - 1) * stride + i]);    // white kept
            // Source padding carries the pattern too, so copying by stride would show here: i * 7
            // + 3 first gives 0xEE at i = 253, far past three lines of at most 24 bytes.
            for (uint32_t y = 0; y < h; y++)
                for (uint32_t i = 0; i < pad; i++) ASSERT_EQ(dst->data[y * stride + w * px + i], 0xEE);
            nu_draw_buf_destroy(src);
        }
    }
    nu_obj_clean(scr());
}

// Sizes the image header cannot hold, or whose byte count would wrap, are
// refused before the canvas takes the memory.
TEST_F(NuCanvas, OversizedBufferRefused) {
    nu_obj_t *c = nu_canvas_create(scr());
    uint8_t mem[16];
    // 20000 x 2 has modest sides but lines of 80000 bytes. 16000 x 65000 has lines of 64000 bytes
    // but 4160000000 bytes in total, more than a signed 32-bit count holds.
    for (auto wh : {std::pair<int32_t, int32_t>{70000, 1}, {1, 70000}, {20000, 2}, {16000, 65000}})
        EXPECT_EQ(nu_check_message([&] { nu_canvas_set_buffer(c, mem, wh.first, wh.second, NU_COLOR_FORMAT_ARGB8888); }),
                  "toolkit check failed: canvas too large")
            << wh.first << "x" << wh.second;
    EXPECT_EQ(nu_canvas_get_draw_buf(c), nullptr);
    nu_obj_clean(scr());
}

// A rectangle, an arc, a line and a text drawn through a layer outside any
// refresh; the canvas then shows on the screen.
TEST_F(NuCanvas, DrawThroughLayer) {
    nu_obj_t *c = nu_canvas_create(scr());
    nu_obj_center(c);
    std::vector<uint8_t> mem(nu_draw_buf_calc_size(120, 80, NU_COLOR_FORMAT_ARGB8888, 0));
    nu_canvas_set_buffer(c, mem.data(), 120, 80, NU_COLOR_FORMAT_ARGB8888);
    nu_canvas_fill_bg(c, nu_color_make(0xE0, 0xF0, 0xFF), 255);
    nu_layer_t layer;
    nu_canvas_init_layer(c, &layer);
    // Layer areas have inclusive ends, so 120 x 80 pixels end at 119 and 79.
    EXPECT_EQ(layer.buf_area.x2, 119);
    EXPECT_EQ(layer._clip_area.y2, 79);
    nu_draw_rect_dsc_t r;
    nu_draw_rect_dsc_init(&r);
    r.bg_color = nu_color_make(0x30, 0x80, 0xD0);
    r.radius = 6;
    r.border_width = 2;
    r.border_color = nu_color_make(0, 0, 0x60);
    nu_area_t ra = {6, 6, 50, 40};
    nu_draw_rect(&layer, &r, &ra);
    nu_draw_arc_dsc_t a;
    nu_draw_arc_dsc_init(&a);
    a.color = nu_color_make(0xE0, 0x30, 0x30);
    a.width = 6;
    a.center = {88, 26};
    a.radius = 20;
    a.start_angle = 0;
    a.end_angle = 270;
    nu_draw_arc(&layer, &a);
    nu_draw_line_dsc_t l;
    nu_draw_line_dsc_init(&l);
    l.color = nu_color_make(0x20, 0xA0, 0x40);
    l.width = 3;
    l.p1 = {4, 74};
    l.p2 = {115, 48};
    nu_draw_line(&layer, &l);
    nu_draw_label_dsc_t t;
    nu_draw_label_dsc_init(&t);
    t.text = "Canvas";
    t.font = &nu_font_montserrat_14;
    t.color = nu_color_make(0, 0, 0);
    nu_area_t ta = {8, 46, 100, 64};
    nu_draw_label(&layer, &t, &ta);
    // The draw calls queue tasks on the layer; finishing it carries them out and empties the list,
    // so it has to precede any look at the pixels.
    nu_canvas_finish_layer(c, &layer);
    EXPECT_EQ(layer.draw_task_head, nullptr);
    EXPECT_EQ(nu_render_compare_golden(nu_canvas_get_draw_buf(c), "canvas_layer"), "");
    EXPECT_EQ(golden("canvas_screen"), "");
    nu_obj_clean(scr());
}

}  // namespace
