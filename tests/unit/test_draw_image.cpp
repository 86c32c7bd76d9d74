// Image and layer drawing: own-format images drawn from files and memory
// against their source pixels, tiling, recolouring, LAYER tasks, and the
// transformation against ImageMagick's exact turns and doublings and
// pixman's bilinear rotation.
#include "tests/unit/nu_testutil.h"
#include "tests/unit/nu_render.h"
#include "tests/unit/nu_memdisp.h"
#include "tests/unit/image_fixture.h"
#include "toolkit/draw/nu_draw_image.h"
#include "toolkit/draw/nu_draw_rect.h"
#include "toolkit/draw/nu_draw_sw_blend.h"
#include <pixman.h>
#include <cmath>
#include <cstring>
#include <vector>

class DrawImage : public NuImageTest {};

// A w x h buffer of format cf, cleared to zero.
static nu_draw_buf_t *blank(int32_t w, int32_t h, nu_color_format_t cf) {
    nu_draw_buf_t *b = nu_draw_buf_create(w, h, cf, 0);
    nu_draw_buf_clear(b, nullptr);
    return b;
}

// Draws `dsc` over `coords` into the buffer through the task path; the
// layer's clip is the buffer, or `clip` when given.
static void draw_into(nu_draw_buf_t *b, const nu_draw_image_dsc_t *dsc, const nu_area_t &coords,
                      const nu_area_t *clip = nullptr) {
    nu_layer_t layer;
    nu_render_layer_init(&layer, b, 0, 0);
    if (clip != nullptr) layer._clip_area = *clip;
    nu_draw_image(&layer, dsc, &coords);
    nu_render_drain(&layer);
}

static nu_draw_image_dsc_t image_dsc(const void *src) {
    nu_draw_image_dsc_t d;
    nu_draw_image_dsc_init(&d);
    d.src = src;
    return d;
}

// An own-format file's bytes as an in-memory descriptor (header, then data).
struct mem_image_t {
    std::string bytes;
    nu_image_dsc_t dsc;
};
static void mem_image(mem_image_t *m, const std::string &file) {
    m->bytes = file;
    memset(&m->dsc, 0, sizeof m->dsc);
    memcpy(&m->dsc.header, m->bytes.data(), 12);
    m->dsc.data = reinterpret_cast<const uint8_t *>(m->bytes.data()) + 12;
    m->dsc.data_size = (uint32_t)m->bytes.size() - 12;
}

static std::string pixels(const nu_draw_buf_t *b, int32_t x, int32_t y, int32_t w, int32_t h) {
    uint32_t size = nu_color_format_get_size((nu_color_format_t)b->header.cf);
    std::string out;
    for (int32_t r = y; r < y + h; r++)
        out.append(reinterpret_cast<const char *>(b->data) + r * b->header.stride + x * size, w * size);
    return out;
}

TEST_F(DrawImage, OwnFormatsFromFileAndMemoryDrawTheirSourcePixels) {
    // The fixtures are 13 x 7. Each is drawn at (3, 2) into a 20 x 12 buffer
    // of the format its pixels land in unchanged, and compared with what the
    // tools wrote; nothing outside the image is touched.
    const int W = 13, H = 7;
    struct Case { const char *name; nu_color_format_t dest; };
    const Case cases[] = {
        {"RGB888", NU_COLOR_FORMAT_RGB888},     {"XRGB8888", NU_COLOR_FORMAT_XRGB8888},
        {"ARGB8888", NU_COLOR_FORMAT_ARGB8888}, {"RGB565", NU_COLOR_FORMAT_RGB565},
        {"RGB565A8", NU_COLOR_FORMAT_ARGB8888}, {"I1", NU_COLOR_FORMAT_ARGB8888},
        {"I2", NU_COLOR_FORMAT_ARGB8888},       {"I4", NU_COLOR_FORMAT_ARGB8888},
        {"I8", NU_COLOR_FORMAT_ARGB8888},       {"A1", NU_COLOR_FORMAT_ARGB8888},
        {"A2", NU_COLOR_FORMAT_ARGB8888},       {"A4", NU_COLOR_FORMAT_ARGB8888},
        {"A8", NU_COLOR_FORMAT_ARGB8888},
    };
    const nu_color_t tint = nu_color_make(0x20, 0x90, 0xE0);
    for (const Case &c : cases) {
        std::string name = std::string("own_") + c.name;
        std::string file = image_fixture(name + ".bin"), expect = image_fixture(name + ".expect");
        ASSERT_FALSE(file.empty()) << name;
        // The expected drawing of the decoder's bytes in the destination format.
        std::string want;
        uint32_t dsize = nu_color_format_get_size(c.dest);
        bool alpha_only = c.name[0] == 'A' && c.name[1] != 'R';
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                if (alpha_only) {
                    uint32_t line = (uint32_t)expect.size() / H;
                    want += {(char)tint.blue, (char)tint.green, (char)tint.red, expect[y * line + x]};
                } else if (std::string(c.name) == "RGB565A8") {
                    const uint8_t *l = reinterpret_cast<const uint8_t *>(expect.data()) + y * W * 3;
                    uint32_t v = l[2 * x] | l[2 * x + 1] << 8;
                    want += {(char)(((v & 31) * 2106) >> 8), (char)((((v >> 5) & 63) * 1037) >> 8),
                             (char)((((v >> 11) & 31) * 2106) >> 8), (char)l[2 * W + x]};
                } else {
                    want += expect.substr((y * W + x) * dsize, dsize);
                }
            }
        mem_image_t mem;
        mem_image(&mem, file);
        put(name + ".bin", file);
        std::string path = "I:/" + name + ".bin";
        for (const void *src : {(const void *)path.c_str(), (const void *)&mem.dsc}) {
            nu_draw_buf_t *b = blank(20, 12, c.dest);
            nu_draw_image_dsc_t d = image_dsc(src);
            d.recolor = tint;
            draw_into(b, &d, {3, 2, 3 + W - 1, 2 + H - 1});
            EXPECT_EQ(pixels(b, 3, 2, W, H), want) << name << (src == &mem.dsc ? " from memory" : " from file");
            std::string all = pixels(b, 0, 0, 20, 12);
            size_t changed = 0;
            for (int y = 0; y < 12; y++)
                for (int x = 0; x < 20; x++) {
                    bool inside = x >= 3 && x < 3 + W && y >= 2 && y < 2 + H;
                    if (!inside && all.substr((y * 20 + x) * dsize, dsize) != std::string(dsize, '\0')) changed++;
                }
            EXPECT_EQ(changed, 0u) << name;
            nu_draw_buf_destroy(b);
        }
    }
}

// An ARGB8888 image in memory of w x h with the given pixels.
struct argb_image_t {
    std::vector<uint32_t> px;
    nu_image_dsc_t dsc;
};
static void argb_image(argb_image_t *m, int32_t w, int32_t h, std::vector<uint32_t> px) {
    m->px = std::move(px);
    memset(&m->dsc, 0, sizeof m->dsc);
    m->dsc.header.magic = NU_IMAGE_HEADER_MAGIC;
    m->dsc.header.cf = NU_COLOR_FORMAT_ARGB8888;
    m->dsc.header.w = (uint16_t)w;
    m->dsc.header.h = (uint16_t)h;
    m->dsc.header.stride = (uint16_t)(w * 4);
    m->dsc.data = reinterpret_cast<const uint8_t *>(m->px.data());
    m->dsc.data_size = (uint32_t)(m->px.size() * 4);
}

static uint32_t px32(const nu_draw_buf_t *b, int32_t x, int32_t y) {
    uint32_t v;
    memcpy(&v, b->data + y * b->header.stride + 4 * x, 4);
    return v;
}

TEST_F(DrawImage, QueuingAndTransformedAreas) {
    // Untransformed, the area is the image's own; turned, the bounding box
    // of the turned corners, less one on the far sides.
    nu_area_t a;
    nu_point_t pivot = {0, 0};
    nu_draw_image_calc_transformed_area(&a, 100, 50, 0, 256, 256, &pivot);
    EXPECT_EQ(nu_area_text(a), "(0,0)-(99,49)");
    nu_draw_image_calc_transformed_area(&a, 100, 50, 900, 256, 256, &pivot);
    EXPECT_EQ(nu_area_text(a), "(-50,0)-(-1,99)");
    nu_draw_image_calc_transformed_area(&a, 100, 50, 0, 512, 256, &pivot);
    EXPECT_EQ(nu_area_text(a), "(0,0)-(199,49)");
    argb_image_t img;
    argb_image(&img, 2, 2, {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u});
    nu_draw_buf_t *b = blank(4, 4, NU_COLOR_FORMAT_ARGB8888);
    nu_layer_t layer;
    nu_render_layer_init(&layer, b, 0, 0);
    nu_draw_image_dsc_t d = image_dsc(&img.dsc);
    nu_area_t coords = {1, 1, 2, 2};
    d.opa = 2;    // invisible: not queued
    nu_draw_image(&layer, &d, &coords);
    EXPECT_EQ(layer.draw_task_head, nullptr);
    d.opa = 255;
    nu_image_dsc_t no_data = img.dsc;
    no_data.data = nullptr;    // no decoder takes it: not queued
    d.src = &no_data;
    nu_draw_image(&layer, &d, &coords);
    EXPECT_EQ(layer.draw_task_head, nullptr);
    d.src = &img.dsc;
    nu_draw_image(&layer, &d, &coords);
    ASSERT_NE(layer.draw_task_head, nullptr);
    EXPECT_EQ(nu_area_text(layer.draw_task_head->_real_area), nu_area_text(coords));
    EXPECT_EQ(nu_draw_task_get_image_dsc(layer.draw_task_head)->header.w, 2u);
    EXPECT_EQ(layer.draw_task_head->preferred_draw_unit_id, 1);
    nu_render_drain(&layer);
    // A skewed image is not claimed, and still drawn (without the skew).
    d.skew_x = 10;
    nu_draw_image(&layer, &d, &coords);
    EXPECT_EQ(layer.draw_task_head->preferred_draw_unit_id, 0);
    EXPECT_EQ(layer.draw_task_head->preference_score, 100);
    nu_render_drain(&layer);
    EXPECT_EQ(px32(b, 1, 1), 0xFF000000u);
    nu_draw_buf_destroy(b);
}

TEST_F(DrawImage, TilesRepeatFromTheCoordinatesOverTheClip) {
    // A 16 x 16 image whose pixels name their position, tiled over a 40 x 20
    // clip: tiles at x offsets 0, 16, 32 and y offsets 0, 16, cut by the clip.
    std::vector<uint32_t> px;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) px.push_back(0xFF000000u | (uint32_t)(y << 8 | x));
    argb_image_t img;
    argb_image(&img, 16, 16, px);
    nu_draw_buf_t *b = blank(48, 30, NU_COLOR_FORMAT_ARGB8888);
    nu_draw_image_dsc_t d = image_dsc(&img.dsc);
    d.tile = 1;
    nu_area_t clip = {4, 3, 43, 22};
    draw_into(b, &d, {4, 3, 19, 18}, &clip);
    int wrong = 0;
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 48; x++) {
            bool in = x >= clip.x1 && x <= clip.x2 && y >= clip.y1 && y <= clip.y2;
            uint32_t want = in ? 0xFF000000u | (uint32_t)(((y - 3) % 16) << 8 | (x - 4) % 16) : 0;
            if (px32(b, x, y) != want) wrong++;
        }
    EXPECT_EQ(wrong, 0);
    nu_draw_buf_destroy(b);
}

TEST_F(DrawImage, TiledFileImagesDecodeEachTileLineByLine) {
    // The same picture tiled from a file (decoded a line per call, every
    // tile anew) and from memory (decoded once) draws the same pixels.
    std::string file = image_fixture("own_ARGB8888.bin");
    put("t.bin", file);
    mem_image_t mem;
    mem_image(&mem, file);
    nu_area_t clip = {2, 1, 40, 20};
    std::string got[2];
    const void *srcs[2] = {"I:/t.bin", &mem.dsc};
    for (int i = 0; i < 2; i++) {
        nu_draw_buf_t *b = blank(44, 24, NU_COLOR_FORMAT_ARGB8888);
        nu_draw_image_dsc_t d = image_dsc(srcs[i]);
        d.tile = 1;
        draw_into(b, &d, {2, 1, 14, 7}, &clip);
        got[i] = pixels(b, 0, 0, 44, 24);
        nu_draw_buf_destroy(b);
    }
    EXPECT_EQ(got[0], got[1]);
    // The tile at (28, 15) shows the picture's top-left pixel.
    EXPECT_EQ(got[0].substr((15 * 44 + 28) * 4, 4), image_fixture("own_ARGB8888.expect").substr(0, 4));
}

TEST_F(DrawImage, RotatedImagesDecodedLineByLineMatchWholeOnes) {
    // Files, and indexed images from memory, are decoded a line at a time; a
    // turned and scaled one samples the whole picture, so it must draw what
    // the same picture decoded at once draws. The whole-decoded reference is
    // the same bytes in memory, or for the indexed image its expanded colours.
    const int W = 13, H = 7;
    std::string i4 = image_fixture("own_I4.expect");
    ASSERT_EQ(i4.size(), (size_t)W * H * 4);
    std::vector<uint32_t> i4px(W * H);
    memcpy(i4px.data(), i4.data(), i4.size());
    argb_image_t expanded;
    argb_image(&expanded, W, H, i4px);
    for (const char *fmt : {"ARGB8888", "RGB888", "RGB565A8", "I4"}) {
        std::string name = std::string("own_") + fmt;
        std::string file = image_fixture(name + ".bin");
        put(name + ".bin", file);
        std::string path = "I:/" + name + ".bin";
        mem_image_t mem;
        mem_image(&mem, file);
        bool indexed = fmt[0] == 'I';
        const void *reference = indexed ? (const void *)&expanded.dsc : (const void *)&mem.dsc;
        std::vector<const void *> pieces = {path.c_str()};
        if (indexed) pieces.push_back(&mem.dsc);
        auto draw = [&](const void *src) {
            nu_draw_buf_t *b = blank(40, 32, NU_COLOR_FORMAT_ARGB8888);
            nu_draw_image_dsc_t d = image_dsc(src);
            d.rotation = 300;
            d.scale_x = 300;
            d.scale_y = 380;
            d.pivot = {6, 3};
            draw_into(b, &d, {12, 12, 12 + W - 1, 12 + H - 1});
            std::string out = pixels(b, 0, 0, 40, 32);
            nu_draw_buf_destroy(b);
            return out;
        };
        std::string want = draw(reference);
        EXPECT_NE(want, std::string(want.size(), '\0')) << name;
        for (const void *src : pieces) EXPECT_EQ(draw(src), want) << name << (src == &mem.dsc ? " memory" : " file");
    }
}

TEST_F(DrawImage, BitmapMaskCentredOnTheImage) {
    // A 2 x 1 mask (255, 100) centred on a 4 x 1 opaque white image: the
    // outer pixels are masked out, the middle two take the mask's values.
    argb_image_t img;
    argb_image(&img, 4, 1, std::vector<uint32_t>(4, 0xFFFFFFFFu));
    uint8_t m[2] = {255, 100};
    nu_image_dsc_t mask = {};
    mask.header = {NU_IMAGE_HEADER_MAGIC, NU_COLOR_FORMAT_A8, 0, 2, 1, 2, 0};
    mask.data = m;
    mask.data_size = 2;
    nu_draw_buf_t *b = blank(4, 1, NU_COLOR_FORMAT_ARGB8888);
    nu_draw_image_dsc_t d = image_dsc(&img.dsc);
    d.bitmap_mask_src = &mask;
    draw_into(b, &d, {0, 0, 3, 0});
    EXPECT_EQ(px32(b, 0, 0), 0u);
    EXPECT_EQ(px32(b, 1, 0), 0xFEFFFFFFu);    // 255 x 255 >> 8
    EXPECT_EQ(px32(b, 2, 0), 0x63FFFFFFu);    // 255 x 100 >> 8
    EXPECT_EQ(px32(b, 3, 0), 0u);
    nu_draw_buf_destroy(b);
}

TEST_F(DrawImage, Recolouring) {
    // Opaque white and black recoloured red by 128: each colour byte becomes
    // (recolour x 128 + byte x 127) >> 8.
    argb_image_t img;
    argb_image(&img, 2, 1, {0xFFFFFFFFu, 0xFF000000u});
    nu_draw_buf_t *b = blank(2, 1, NU_COLOR_FORMAT_ARGB8888);
    nu_draw_image_dsc_t d = image_dsc(&img.dsc);
    d.recolor = nu_color_make(255, 0, 0);
    d.recolor_opa = 128;
    draw_into(b, &d, {0, 0, 1, 0});
    EXPECT_EQ(px32(b, 0, 0), 0xFFFE7E7Eu);
    EXPECT_EQ(px32(b, 1, 0), 0xFF7F0000u);
    nu_draw_buf_destroy(b);

    // RGB565 white towards red by 128: red 30, green 31, blue 15.
    uint16_t white = 0xFFFF;
    nu_image_dsc_t w565 = {};
    w565.header = {NU_IMAGE_HEADER_MAGIC, NU_COLOR_FORMAT_RGB565, 0, 1, 1, 2, 0};
    w565.data = reinterpret_cast<const uint8_t *>(&white);
    w565.data_size = 2;
    b = blank(1, 1, NU_COLOR_FORMAT_RGB565);
    d.src = &w565;
    draw_into(b, &d, {0, 0, 0, 0});
    EXPECT_EQ(b->data[0] | b->data[1] << 8, 30 << 11 | 31 << 5 | 15);
    nu_draw_buf_destroy(b);

    // An A8 image takes the recolour colour at any recolour opacity; with a
    // bitmap mask and recolouring it is not drawn.
    uint8_t cover[2] = {255, 100};
    nu_image_dsc_t a8 = {};
    a8.header = {NU_IMAGE_HEADER_MAGIC, NU_COLOR_FORMAT_A8, 0, 2, 1, 2, 0};
    a8.data = cover;
    a8.data_size = 2;
    for (uint8_t ropa : {0, 100, 255}) {
        b = blank(2, 1, NU_COLOR_FORMAT_ARGB8888);
        d.src = &a8;
        d.recolor = nu_color_make(0x10, 0x20, 0x30);
        d.recolor_opa = ropa;
        draw_into(b, &d, {0, 0, 1, 0});
        EXPECT_EQ(px32(b, 0, 0), 0xFF102030u) << (int)ropa;
        EXPECT_EQ(px32(b, 1, 0), 0x64102030u) << (int)ropa;
        nu_draw_buf_destroy(b);
    }
    b = blank(2, 1, NU_COLOR_FORMAT_ARGB8888);
    d.bitmap_mask_src = &a8;
    draw_into(b, &d, {0, 0, 1, 0});
    EXPECT_EQ(px32(b, 0, 0) | px32(b, 1, 0), 0u);
    nu_draw_buf_destroy(b);
}

TEST_F(DrawImage, LayerTasksBlendTheFinishedChild) {
    nu_draw_buf_t *b = blank(20, 10, NU_COLOR_FORMAT_ARGB8888);
    nu_layer_t parent;
    nu_render_layer_init(&parent, b, 0, 0);
    // The child covers (5, 2)-(14, 7) and holds a red box over its left half.
    nu_layer_t child;
    memset(&child, 0, sizeof child);
    child.parent = &parent;
    child.color_format = NU_COLOR_FORMAT_ARGB8888;
    nu_area_set(&child.buf_area, 5, 2, 14, 7);
    child._clip_area = child.buf_area;
    nu_draw_rect_dsc_t r;
    nu_draw_rect_dsc_init(&r);
    r.bg_color = nu_color_make(255, 0, 0);
    nu_area_t box = {5, 2, 9, 7};
    nu_draw_rect(&child, &r, &box);
    nu_draw_image_dsc_t d = image_dsc(&child);
    d.opa = 128;
    nu_draw_layer(&parent, &d, &child.buf_area);
    ASSERT_EQ(parent.draw_task_head->state, NU_DRAW_TASK_STATE_WAITING);
    nu_render_drain(&child);
    EXPECT_EQ(parent.draw_task_head->state, NU_DRAW_TASK_STATE_QUEUED);
    nu_render_drain(&parent);
    EXPECT_EQ(child.draw_buf, nullptr);    // freed with the task
    EXPECT_EQ(px32(b, 5, 2), 0x7FFF0000u);    // alpha 255 x 128 >> 8
    EXPECT_EQ(px32(b, 9, 7), 0x7FFF0000u);
    EXPECT_EQ(px32(b, 10, 2), 0u);    // the child's transparent half
    EXPECT_EQ(px32(b, 4, 2), 0u);

    // A child that never got a buffer draws nothing and is retired.
    nu_layer_t empty;
    memset(&empty, 0, sizeof empty);
    empty.parent = &parent;
    empty.color_format = NU_COLOR_FORMAT_ARGB8888;
    nu_area_set(&empty.buf_area, 0, 0, 19, 9);
    d.src = &empty;
    nu_draw_layer(&parent, &d, &empty.buf_area);
    nu_display_draw_dispatch_layer(nullptr, &empty);    // no task left: the LAYER task is queued
    nu_render_drain(&parent);
    EXPECT_EQ(parent.draw_task_head, nullptr);
    EXPECT_EQ(px32(b, 0, 0), 0u);
    nu_draw_buf_destroy(b);
}

// The fixture picture (15 x 11, opaque) as an ARGB8888 image.
static void xform_source(argb_image_t *img) {
    std::string raw = image_fixture("xform_src.bgra");
    std::vector<uint32_t> px(raw.size() / 4);
    memcpy(px.data(), raw.data(), raw.size());
    argb_image(img, 15, 11, px);
}

// Counts the pixels of the expected w x h picture, without its outermost
// rows and columns (where the edge fades), that differ from the buffer
// read from (ox, oy).
static int interior_mismatches(const nu_draw_buf_t *b, int32_t ox, int32_t oy, const std::string &want, int32_t w,
                               int32_t h) {
    int bad = 0;
    for (int32_t y = 1; y < h - 1; y++)
        for (int32_t x = 1; x < w - 1; x++) {
            uint32_t e;
            memcpy(&e, want.data() + 4 * (y * w + x), 4);
            if (px32(b, ox + x, oy + y) != e) bad++;
        }
    return bad;
}

TEST_F(DrawImage, QuarterTurnAndDoublingMatchTheExactTransforms) {
    argb_image_t img;
    xform_source(&img);
    nu_area_t coords = {20, 20, 34, 30};
    nu_draw_image_dsc_t d = image_dsc(&img.dsc);
    d.antialias = 0;
    // A clockwise quarter turn about (7, 5): source (x, y) lands at
    // (p.x + p.y - y, p.y - p.x + x), so the 11 x 15 turned picture starts at
    // (p.x + p.y - 10, p.y - p.x) relative to the image.
    d.rotation = 900;
    d.pivot = {7, 5};
    nu_draw_buf_t *b = blank(64, 64, NU_COLOR_FORMAT_ARGB8888);
    draw_into(b, &d, coords);
    EXPECT_EQ(interior_mismatches(b, 20 + 2, 20 - 2, image_fixture("xform_rot90.bgra"), 11, 15), 0);
    // The faded edge: the outermost half pixel loses alpha, the corner stays inside.
    EXPECT_LT(px32(b, 22, 18) >> 24, 255u);
    EXPECT_EQ(px32(b, 21, 18), 0u);
    nu_draw_buf_destroy(b);

    // Doubling about the top-left corner: hard pixel doubling, nothing past
    // the doubled size.
    d.rotation = 0;
    d.pivot = {0, 0};
    d.scale_x = d.scale_y = 512;
    b = blank(64, 64, NU_COLOR_FORMAT_ARGB8888);
    draw_into(b, &d, coords);
    EXPECT_EQ(interior_mismatches(b, 20, 20, image_fixture("xform_scale2.bgra"), 30, 22), 0);
    EXPECT_EQ(px32(b, 50, 25), 0u);
    nu_draw_buf_destroy(b);
}

// A smooth opaque picture: slow colour waves, so bilinear sampling differs
// from the nearest pixel by far more than rounding.
static std::vector<uint32_t> waves(int32_t w, int32_t h) {
    std::vector<uint32_t> px(w * h);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            uint32_t r = (uint32_t)(127.5 + 127.5 * sin(x * 0.21 + y * 0.05));
            uint32_t g = (uint32_t)(127.5 + 127.5 * cos(y * 0.17 - x * 0.08));
            uint32_t bl = (uint32_t)((x * 3 + y * 5) & 0xFF);
            bl = bl < 128 ? bl * 2 : (255 - bl) * 2;
            px[y * w + x] = 0xFF000000u | r << 16 | g << 8 | bl;
        }
    return px;
}

// pixman's bilinear rotation of `src` (w x h) by the toolkit's own sine and
// cosine of -rotation about the centre of pixel `pivot`, into a dw x dh
// picture whose (0, 0) is the image's (ox, oy).
static std::vector<uint32_t> pixman_rotate(std::vector<uint32_t> &src, int32_t w, int32_t h, int32_t rotation,
                                           nu_point_t pivot, int32_t ox, int32_t oy, int32_t dw, int32_t dh) {
    double s = (nu_trigo_sin((int16_t)(-rotation / 10)) >> 5) / 1024.0;
    double c = (nu_trigo_sin((int16_t)(-rotation / 10 + 90)) >> 5) / 1024.0;
    std::vector<uint32_t> out(dw * dh, 0);
    pixman_image_t *si = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, src.data(), w * 4);
    pixman_image_t *di = pixman_image_create_bits(PIXMAN_a8r8g8b8, dw, dh, out.data(), dw * 4);
    // Destination point X maps to P + R (X + o - P), P the pivot's centre.
    double px = pivot.x + 0.5, py = pivot.y + 0.5;
    pixman_transform_t t;
    pixman_transform_init_identity(&t);
    t.matrix[0][0] = pixman_double_to_fixed(c);
    t.matrix[0][1] = pixman_double_to_fixed(-s);
    t.matrix[0][2] = pixman_double_to_fixed(px + c * (ox - px) - s * (oy - py));
    t.matrix[1][0] = pixman_double_to_fixed(s);
    t.matrix[1][1] = pixman_double_to_fixed(c);
    t.matrix[1][2] = pixman_double_to_fixed(py + s * (ox - px) + c * (oy - py));
    pixman_image_set_transform(si, &t);
    pixman_image_set_filter(si, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_composite32(PIXMAN_OP_SRC, si, nullptr, di, 0, 0, 0, 0, 0, 0, dw, dh);
    pixman_image_unref(si);
    pixman_image_unref(di);
    return out;
}

TEST_F(DrawImage, ThirtyDegreesMatchesBilinearAwayFromTheEdges) {
    // Over the pixels whose source point lies at least two pixels inside,
    // against pixman's bilinear rotation of the same picture. The samplers
    // mix the nearest pixel with one neighbour per axis (at most half way),
    // where bilinear weighs four; on smooth pictures the two agree within a
    // few steps: at most 8 apart, with a mean difference below 2. ARGB8888
    // and RGB888 compare their colour bytes, A8 its coverage with the turned
    // green channel.
    const int32_t W = 64, H = 48;
    std::vector<uint32_t> px = waves(W, H);
    nu_point_t pivot = {W / 2, H / 2};
    nu_area_t coords = {0, 0, W - 1, H - 1}, drawn;
    nu_draw_image_calc_transformed_area(&drawn, W, H, 300, 256, 256, &pivot);
    int32_t dw = drawn.x2 - drawn.x1 + 1, dh = drawn.y2 - drawn.y1 + 1;
    std::vector<uint32_t> want = pixman_rotate(px, W, H, 300, pivot, drawn.x1, drawn.y1, dw, dh);
    for (nu_color_format_t cf : {NU_COLOR_FORMAT_ARGB8888, NU_COLOR_FORMAT_RGB888, NU_COLOR_FORMAT_A8}) {
        std::string bytes;
        for (uint32_t p : px) {
            if (cf == NU_COLOR_FORMAT_A8) bytes += (char)(p >> 8);
            else bytes.append(reinterpret_cast<const char *>(&p), cf == NU_COLOR_FORMAT_RGB888 ? 3 : 4);
        }
        uint32_t size = nu_color_format_get_size(cf);
        nu_image_dsc_t img = {};
        img.header = {NU_IMAGE_HEADER_MAGIC, (uint8_t)cf, 0, W, H, (uint16_t)(W * size), 0};
        img.data = reinterpret_cast<const uint8_t *>(bytes.data());
        img.data_size = (uint32_t)bytes.size();
        nu_draw_image_dsc_t d = image_dsc(&img);
        d.rotation = 300;
        d.pivot = pivot;
        nu_draw_buf_t *b = blank(dw, dh, NU_COLOR_FORMAT_ARGB8888);
        nu_layer_t layer;
        nu_render_layer_init(&layer, b, drawn.x1, drawn.y1);
        nu_draw_image(&layer, &d, &coords);
        nu_render_drain(&layer);
        double s = sin(30 * M_PI / 180), c = cos(30 * M_PI / 180);
        int worst = 0, n = 0;
        double sum = 0;
        for (int32_t y = 0; y < dh; y++)
            for (int32_t x = 0; x < dw; x++) {
                double rx = x + drawn.x1 + 0.5 - (pivot.x + 0.5), ry = y + drawn.y1 + 0.5 - (pivot.y + 0.5);
                double u = pivot.x + 0.5 + c * rx + s * ry, v = pivot.y + 0.5 - s * rx + c * ry;
                if (u < 2 || v < 2 || u > W - 2 || v > H - 2) continue;
                uint32_t a = px32(b, x, y), e = want[y * dw + x];
                if (cf == NU_COLOR_FORMAT_A8) a >>= 24, e = (e >> 8) & 0xFF;
                for (int sh = 0; sh < (cf == NU_COLOR_FORMAT_A8 ? 8 : 24); sh += 8) {
                    int diff = abs((int)((a >> sh) & 0xFF) - (int)((e >> sh) & 0xFF));
                    worst = std::max(worst, diff);
                    sum += diff;
                    n++;
                }
            }
        EXPECT_GT(n, 1500) << (int)cf;
        EXPECT_LE(worst, 8) << (int)cf;
        EXPECT_LT(sum / n, 2.0) << (int)cf;
        printf("30 degrees against bilinear, format %d: worst %d, mean %.3f over %d values\n", (int)cf, worst,
               sum / n, n);
        nu_draw_buf_destroy(b);
    }
}

TEST_F(DrawImage, EverySampledFormatTurnsExactly) {
    // The fixture in each sampled format, turned a quarter without smoothing,
    // against ImageMagick's turn converted the same way. Formats the
    // transformation does not sample draw nothing.
    std::string src = image_fixture("xform_src.bgra"), rot = image_fixture("xform_rot90.bgra");
    auto to565 = [](const uint8_t *p) { return (uint16_t)((p[2] >> 3) << 11 | (p[1] >> 2) << 5 | p[0] >> 3); };
    auto expand = [](uint16_t v, uint8_t a) {
        return (uint32_t)a << 24 | (uint32_t)((((v >> 11) & 31) * 2106) >> 8) << 16 |
               (uint32_t)((((v >> 5) & 63) * 1037) >> 8) << 8 | (uint32_t)(((v & 31) * 2106) >> 8);
    };
    const nu_color_t tint = nu_color_make(0x40, 0x80, 0xC0);
    struct Case { nu_color_format_t cf; nu_color_format_t dest; };
    const Case cases[] = {
        {NU_COLOR_FORMAT_RGB888, NU_COLOR_FORMAT_ARGB8888},   {NU_COLOR_FORMAT_XRGB8888, NU_COLOR_FORMAT_ARGB8888},
        {NU_COLOR_FORMAT_RGB565, NU_COLOR_FORMAT_RGB565},     {NU_COLOR_FORMAT_RGB565A8, NU_COLOR_FORMAT_ARGB8888},
        {NU_COLOR_FORMAT_A8, NU_COLOR_FORMAT_ARGB8888},       {NU_COLOR_FORMAT_ARGB8565, NU_COLOR_FORMAT_ARGB8888},
        {NU_COLOR_FORMAT_L8, NU_COLOR_FORMAT_ARGB8888},
    };
    for (const Case &c : cases) {
        // Converts one BGRA pixel: its bytes in the source format, and its
        // expected drawing in the destination format.
        auto convert = [&](const uint8_t *p, std::string *bytes, std::string *alpha, std::string *drawn) {
            uint16_t v = to565(p);
            switch (c.cf) {
            case NU_COLOR_FORMAT_RGB888: *bytes += {(char)p[0], (char)p[1], (char)p[2]}; break;
            case NU_COLOR_FORMAT_XRGB8888: *bytes += {(char)p[0], (char)p[1], (char)p[2], (char)0xFF}; break;
            case NU_COLOR_FORMAT_RGB565: *bytes += {(char)v, (char)(v >> 8)}; break;
            case NU_COLOR_FORMAT_RGB565A8: *bytes += {(char)v, (char)(v >> 8)}, *alpha += (char)p[1]; break;
            case NU_COLOR_FORMAT_ARGB8565: *bytes += {(char)v, (char)(v >> 8), (char)0xFF}; break;
            default: *bytes += (char)p[1]; break;
            }
            uint32_t e;
            switch (c.cf) {
            case NU_COLOR_FORMAT_RGB565: *drawn += {(char)v, (char)(v >> 8)}; return;
            case NU_COLOR_FORMAT_RGB565A8: e = expand(v, p[1]); break;
            case NU_COLOR_FORMAT_A8: e = (uint32_t)p[1] << 24 | (nu_color_to_u32(tint) & 0xFFFFFFu); break;
            default: e = 0xFF000000u | p[2] << 16 | p[1] << 8 | p[0]; break;
            }
            drawn->append(reinterpret_cast<const char *>(&e), 4);
        };
        std::string bytes, alpha, unused, want, ignore;
        for (size_t i = 0; i < src.size(); i += 4) convert(reinterpret_cast<const uint8_t *>(src.data()) + i, &bytes, &alpha, &ignore);
        for (size_t i = 0; i < rot.size(); i += 4) convert(reinterpret_cast<const uint8_t *>(rot.data()) + i, &unused, &unused, &want);
        bytes += alpha;
        nu_image_dsc_t img = {};
        img.header = {NU_IMAGE_HEADER_MAGIC, (uint8_t)c.cf, 0, 15, 11,
                      (uint16_t)(15 * (c.cf == NU_COLOR_FORMAT_RGB565A8 ? 2 : nu_color_format_get_size(c.cf))), 0};
        img.data = reinterpret_cast<const uint8_t *>(bytes.data());
        img.data_size = (uint32_t)bytes.size();
        nu_draw_image_dsc_t d = image_dsc(&img);
        d.antialias = 0;
        d.rotation = 900;
        d.pivot = {7, 5};
        d.recolor = tint;
        nu_draw_buf_t *b = blank(64, 64, c.dest);
        draw_into(b, &d, {20, 20, 34, 30});
        uint32_t size = nu_color_format_get_size(c.dest);
        int bad = 0;
        bool sampled = c.cf != NU_COLOR_FORMAT_ARGB8565 && c.cf != NU_COLOR_FORMAT_L8;
        for (int32_t y = 1; y < 14; y++)
            for (int32_t x = 1; x < 10; x++) {
                std::string got(reinterpret_cast<const char *>(b->data) + (18 + y) * b->header.stride + (22 + x) * size,
                                size);
                if (got != (sampled ? want.substr((y * 11 + x) * size, size) : std::string(size, '\0'))) bad++;
            }
        EXPECT_EQ(bad, 0) << "format " << (int)c.cf;
        nu_draw_buf_destroy(b);
    }
}

TEST_F(DrawImage, StripesOfAtLeastOneLineOnANarrowDefaultDisplay) {
    // Outside a refresh the stripe is bounded by the default display: one
    // 2-pixel RGB565 line gives 16 bytes, less than one line of this image,
    // and the stripe is still one line high.
    nu_display_t *disp = nu_test_display_unthemed(2, 2);
    nu_display_set_color_format(disp, NU_COLOR_FORMAT_RGB565);
    argb_image_t img;
    argb_image(&img, 100, 3, std::vector<uint32_t>(300, 0xFF000000u));
    nu_draw_image_dsc_t d = image_dsc(&img.dsc);
    d.recolor = nu_color_make(0, 0, 255);
    d.recolor_opa = 255;
    nu_draw_buf_t *b = blank(100, 3, NU_COLOR_FORMAT_ARGB8888);
    draw_into(b, &d, {0, 0, 99, 2});
    int blue = 0;
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 100; x++) blue += px32(b, x, y) == 0xFF0000FEu;
    EXPECT_EQ(blue, 300);
    nu_draw_buf_destroy(b);
    nu_display_delete(disp);
}

// ---- Layered objects in the refresh ----

class DrawLayered : public NuTest {
protected:
    nu_memdisp_t md;
    void TearDown() override {
        NuTest::TearDown();
        nu_memdisp_close(&md);
    }
    // A w x h XRGB8888 display drawn directly into one frame buffer, whose
    // screen (returned) is painted bg.
    nu_obj_t *open(int32_t w, int32_t h, nu_color_t bg) {
        nu_memdisp_open(&md, w, h, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_DIRECT, 0, false);
        nu_obj_t *scr = md.disp->act_scr;
        nu_obj_set_style_bg_color(scr, bg, 0);
        nu_obj_set_style_bg_opa(scr, NU_OPA_COVER, 0);
        return scr;
    }
    nu_obj_t *box(nu_obj_t *parent, int32_t x, int32_t y, int32_t w, int32_t h, nu_color_t c) {
        nu_obj_t *o = nu_obj_create(parent);
        nu_obj_set_pos(o, x, y);
        nu_obj_set_size(o, w, h);
        nu_obj_set_style_bg_color(o, c, 0);
        nu_obj_set_style_bg_opa(o, NU_OPA_COVER, 0);
        return o;
    }
};

TEST_F(DrawLayered, TranslucentAndTurnedObjectsDrawThroughChildLayers) {
    // A blue box with a green child at layered opacity 127, drawn whole into
    // child layers (two bands of at most 24576 bytes) and blended back, so
    // the child does not show the box through it; and a turned box.
    nu_obj_t *scr = open(160, 100, nu_color_make(255, 0, 0));
    nu_obj_t *a = box(scr, 5, 5, 140, 60, nu_color_make(0, 0, 255));
    nu_obj_set_style_border_width(a, 3, 0);
    nu_obj_set_style_border_color(a, nu_color_white(), 0);
    nu_obj_set_style_border_opa(a, NU_OPA_COVER, 0);
    box(a, 20, 15, 30, 20, nu_color_make(0, 255, 0));
    nu_obj_set_style_opa_layered(a, 127, 0);
    nu_obj_t *b = box(scr, 100, 60, 40, 25, nu_color_make(255, 255, 0));
    nu_obj_set_style_transform_rotation(b, 200, 0);
    nu_obj_set_style_transform_pivot_x(b, nu_pct(50), 0);
    nu_obj_set_style_transform_pivot_y(b, nu_pct(50), 0);
    nu_memdisp_refresh(&md);
    nu_draw_buf_t frame;
    nu_draw_buf_init(&frame, 160, 100, NU_COLOR_FORMAT_XRGB8888, 640, md.mem[0], md.size);
    EXPECT_EQ(nu_obj_stored_layer_type(a), (uint32_t)NU_LAYER_TYPE_SIMPLE);
    EXPECT_EQ(nu_obj_stored_layer_type(b), (uint32_t)NU_LAYER_TYPE_TRANSFORM);
    EXPECT_EQ(px32(&frame, 15, 20) & 0xFFFFFFu, 0x7F007Eu);    // blue at 127 over red
    EXPECT_EQ(px32(&frame, 40, 30) & 0xFFFFFFu, 0x7F7E00u);    // the green child, not mixed with the blue box
    EXPECT_EQ(NU_STATE->draw_info.used_memory_for_layers_kb, 0u);    // every child layer freed
    EXPECT_EQ(md.disp->layer_head->next, nullptr);
    EXPECT_EQ(nu_render_compare_golden(&frame, "layered_objects"), "");
    nu_obj_clean(scr);
}

TEST_F(DrawLayered, ImageDescriptorFromStyles) {
    nu_memdisp_open(&md, 100, 100, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_DIRECT, 0, false);
    nu_obj_t *parent = box(md.disp->act_scr, 0, 0, 80, 80, nu_color_white());
    nu_obj_set_style_opa(parent, 128, 0);
    nu_obj_t *o = box(parent, 5, 5, 31, 20, nu_color_white());
    nu_obj_set_style_image_opa(o, 200, 0);
    nu_obj_set_style_image_recolor(o, nu_color_make(1, 2, 3), 0);
    nu_obj_set_style_image_recolor_opa(o, 90, 0);
    nu_obj_set_style_blend_mode(o, NU_BLEND_MODE_ADDITIVE, 0);
    nu_obj_set_style_blend_mode(o, NU_BLEND_MODE_MULTIPLY, NU_PART_SCROLLBAR);
    nu_obj_update_layout(md.disp->act_scr);
    nu_draw_image_dsc_t d;
    nu_draw_image_dsc_init(&d);
    d.rotation = 5;
    nu_obj_init_draw_image_dsc(o, NU_PART_MAIN, &d);
    EXPECT_EQ(d.opa, (200 * nu_obj_get_style_opa_recursive(o, NU_PART_MAIN)) >> 8);
    EXPECT_EQ(d.rotation, 0);
    EXPECT_EQ(d.pivot.x, 15);
    EXPECT_EQ(d.pivot.y, 10);
    EXPECT_EQ(d.recolor_opa, 90);
    EXPECT_TRUE(nu_color_eq(d.recolor, nu_color_make(1, 2, 3)));
    EXPECT_EQ(d.blend_mode, NU_BLEND_MODE_NORMAL);    // the main part's goes through the layer
    nu_obj_init_draw_image_dsc(o, NU_PART_SCROLLBAR, &d);
    EXPECT_EQ(d.blend_mode, NU_BLEND_MODE_MULTIPLY);
    nu_obj_clean(md.disp->act_scr);
}

TEST_F(DrawLayered, ClipCornerRoundsTheChildren) {
    // A red child over the whole of a parent with radius 16 that clips its
    // corners: the corner bands go through masked child layers.
    nu_obj_t *scr = open(100, 80, nu_color_white());
    nu_obj_t *p = box(scr, 10, 10, 80, 60, nu_color_make(0, 0, 255));
    nu_obj_set_style_radius(p, 16, 0);
    nu_obj_set_style_clip_corner(p, true, 0);
    box(p, -5, -5, 90, 70, nu_color_make(255, 0, 0));
    nu_memdisp_refresh(&md);
    nu_draw_buf_t frame;
    nu_draw_buf_init(&frame, 100, 80, NU_COLOR_FORMAT_XRGB8888, 400, md.mem[0], md.size);
    EXPECT_EQ(px32(&frame, 11, 11) & 0xFFFFFFu, 0xFFFFFFu);    // outside the rounding
    EXPECT_EQ(px32(&frame, 50, 11) & 0xFFFFFFu, 0xFF0000u);    // the top band between the corners
    EXPECT_EQ(px32(&frame, 11, 40) & 0xFFFFFFu, 0xFF0000u);    // the middle band
    EXPECT_EQ(px32(&frame, 9, 40) & 0xFFFFFFu, 0xFFFFFFu);    // outside the parent
    EXPECT_EQ(md.disp->layer_head->next, nullptr);
    EXPECT_EQ(nu_render_compare_golden(&frame, "clip_corner"), "");
    nu_obj_clean(scr);
}

static void draw_src_image(nu_event_t *e) {
    nu_obj_t *o = static_cast<nu_obj_t *>(nu_event_get_current_target(e));
    nu_draw_image_dsc_t d = image_dsc(nu_event_get_user_data(e));
    nu_draw_image(static_cast<nu_layer_t *>(nu_event_get_layer(e)), &d, &o->coords);
}

TEST_F(DrawLayered, AnImageTooBigForTheHeapIsNotDrawnAndTheNextRefreshDraws) {
    fake_drive_t drive;
    fake_drive_setup(&drive, 'I', 0);
    drive.files["/big.png"] = image_flat_png(4000, 4000);    // 64 MB decoded
    drive.files["/small.png"] = image_flat_png(8, 8);
    nu_obj_t *scr = open(40, 30, nu_color_white());
    nu_obj_t *o = nu_obj_create(scr);
    nu_obj_remove_style_all(o);
    nu_obj_set_pos(o, 4, 4);
    nu_obj_set_size(o, 8, 8);
    const char *src = "I:/big.png";
    nu_event_dsc_t *cb = nu_obj_add_event_cb(o, draw_src_image, NU_EVENT_DRAW_MAIN, (void *)src);
    nu_draw_buf_t frame;
    nu_draw_buf_init(&frame, 40, 30, NU_COLOR_FORMAT_XRGB8888, 160, md.mem[0], md.size);
    EXPECT_EQ(nu_memdisp_refresh(&md).size(), 1u);
    EXPECT_EQ(px32(&frame, 6, 6) & 0xFFFFFFu, 0xFFFFFFu);    // the image was not drawn; the rest was
    nu_obj_remove_event_dsc(o, cb);
    nu_obj_add_event_cb(o, draw_src_image, NU_EVENT_DRAW_MAIN, (void *)"I:/small.png");
    nu_obj_invalidate(o);
    EXPECT_EQ(nu_memdisp_refresh(&md).size(), 1u);
    EXPECT_EQ(px32(&frame, 6, 6) & 0xFFFFFFu, 0x404040u);
    nu_obj_clean(scr);
}

TEST_F(DrawLayered, ATurnedObjectWhoseLayerTheHeapCannotGiveIsSkipped) {
    // The turned object needs one child layer of about 1600 x 1600 ARGB8888
    // pixels, more than the heap holds: its tasks can never run. The refresh
    // drops them, finishes, and draws the rest; untouched, the next draws it.
    nu_obj_t *scr = open(1600, 1600, nu_color_white());
    nu_obj_t *o = box(scr, 50, 50, 1500, 1500, nu_color_make(0, 0, 255));
    nu_obj_set_style_transform_rotation(o, 100, 0);
    nu_obj_t *small = box(scr, 0, 0, 10, 10, nu_color_make(255, 0, 0));
    EXPECT_EQ(nu_memdisp_refresh(&md).size(), 1u);
    nu_draw_buf_t frame;
    nu_draw_buf_init(&frame, 1600, 1600, NU_COLOR_FORMAT_XRGB8888, 6400, md.mem[0], md.size);
    EXPECT_EQ(px32(&frame, 800, 800) & 0xFFFFFFu, 0xFFFFFFu);    // not drawn
    EXPECT_EQ(px32(&frame, 5, 5) & 0xFFFFFFu, 0xFF0000u);    // drawn after it
    EXPECT_EQ(md.disp->layer_head->next, nullptr);
    EXPECT_EQ(md.disp->layer_head->draw_task_head, nullptr);
    nu_obj_set_style_transform_rotation(o, 0, 0);
    nu_memdisp_refresh(&md);
    EXPECT_EQ(px32(&frame, 800, 800) & 0xFFFFFFu, 0x0000FFu);
    (void)small;
    nu_obj_clean(scr);
}
