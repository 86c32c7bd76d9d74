// The image widget: its three kinds of source, the inner alignments with
// STRETCH and TILE, rotation and scale of the object's area, hit tests and
// cover answers, checked through its queued tasks and its geometry.
#include "tests/unit/nu_widget_testutil.h"
#include "toolkit/core/nu_text.h"
#include "toolkit/draw/nu_draw_image.h"
#include "toolkit/widgets/nu_image.h"

namespace {

// A w x h image in memory of format cf (its pixels are never read here).
struct mem_image_t {
    nu_image_dsc_t dsc;
    // Holds 20 x 10 pixels of 4 bytes, the largest image these tests build. mem_image() does not
    // check the size, so a bigger w x h x pixel size would make data_size run past this array.
    uint8_t px[4 * 20 * 10];
};
// Clears the whole struct first, so header fields not set below are zero and the pixels are
// defined. The descriptor then points into the struct itself: a copy of the struct would still
// refer to the original's pixels.
void mem_image(mem_image_t *m, uint32_t w, uint32_t h, nu_color_format_t cf) {
    memset(m, 0, sizeof *m);
    m->dsc.header.magic = NU_IMAGE_HEADER_MAGIC;
    m->dsc.header.cf = cf;
    m->dsc.header.w = w;
    m->dsc.header.h = h;
    // Rows are packed without padding. For 20 x 10 in RGB565 the stride is 40 and data_size 400;
    // in ARGB8888 they are 80 and 800, which just fills px.
    m->dsc.header.stride = w * nu_color_format_get_size(cf);
    m->dsc.data_size = m->dsc.header.stride * h;
    m->dsc.data = m->px;
}

// The same as a file of the toolkit's own format.
std::string bin_file(uint32_t w, uint32_t h) {
    // The header is written as its raw bytes in memory, followed directly by the pixels. A 30 x 12
    // image thus has a stride of 60 and 720 bytes of pixels after the header.
    nu_image_header_t hd = {};
    hd.magic = NU_IMAGE_HEADER_MAGIC;
    hd.cf = NU_COLOR_FORMAT_RGB565;
    hd.w = w;
    hd.h = h;
    hd.stride = w * 2;
    std::string s(reinterpret_cast<const char *>(&hd), sizeof hd);
    s.append(w * h * 2, '\x5a');
    return s;
}

// Handed to nu_image_set_src() through the same pointer argument as a descriptor or a path. The
// tests expect the widget to tell the three apart by content and to draw this one as a label.
const char *const SYMBOL = "\xEF\x80\x8C";

// Gives each test a drive with one image file and two descriptors of equal size, one without alpha
// and one with it. Only the format differs, so a changed cover answer can be put down to the alpha
// channel.
class NuImage : public NuDisplayTest {
protected:
    fake_drive_t drive;
    mem_image_t rgb, argb;
    void SetUp() override {
        NuDisplayTest::SetUp();
        // The letter must match the "M:" in the paths of the tests, and the key below is what
        // remains of the path after the colon.
        fake_drive_setup(&drive, 'M', 0);
        // 30 x 12 differs from the 20 x 10 of the descriptors on both axes, so a size left over
        // from another source would show.
        drive.files["/pic.bin"] = bin_file(30, 12);
        mem_image(&rgb, 20, 10, NU_COLOR_FORMAT_RGB565);
        mem_image(&argb, 20, 10, NU_COLOR_FORMAT_ARGB8888);
    }
    void TearDown() override {
        // Deletes the images before the base class's own teardown, while the drive and the
        // descriptors of the fixture still exist.
        nu_obj_clean(scr());
        NuDisplayTest::TearDown();
    }
    // Gives access to fields such as src_type and w. The cast relies on the widget record
    // beginning with its object.
    nu_image_t *rec(nu_obj_t *o) { return reinterpret_cast<nu_image_t *>(o); }
    // An image of a fixed size showing the 20 x 10 descriptor.
    nu_obj_t *fixed(int32_t x, int32_t y, int32_t w, int32_t h, const void *src = nullptr) {
        nu_obj_t *o = nu_image_create(scr());
        // A null src stands for the RGB565 descriptor, so a test that wants an image without a
        // source has to clear it afterwards.
        nu_image_set_src(o, src != nullptr ? src : &rgb.dsc);
        nu_obj_set_pos(o, x, y);
        nu_obj_set_size(o, w, h);
        // Position and size are settled here, so callers can compare task areas and o->coords
        // without another layout pass.
        nu_obj_update_layout(o);
        return o;
    }
    std::vector<nu_queued_t> images(nu_obj_t *o) {
        // Keeps the IMAGE tasks only. An empty result therefore means that no image is drawn,
        // whatever else the object may queue.
        return nu_test_queued_of(nu_test_queued(o, 64), NU_DRAW_TASK_TYPE_IMAGE);
    }
};

TEST_F(NuImage, SourcesInMemoryFromFilesAndSymbols) {
    nu_point_t sym;
    // The expected size of the symbol is measured with the 14 px font, no spacing and no width
    // limit, so the case also checks that an unstyled image uses that font.
    nu_text_get_size(&sym, SYMBOL, &nu_font_montserrat_14, 0, 0, NU_COORD_MAX, NU_TEXT_FLAG_NONE);
    char path[] = "M:/pic.bin";
    struct {
        const void *src;
        nu_image_src_t type;
        int32_t w, h;
        int task;
    } cases[] = {{&rgb.dsc, NU_IMAGE_SRC_VARIABLE, 20, 10, NU_DRAW_TASK_TYPE_IMAGE},
                 {path, NU_IMAGE_SRC_FILE, 30, 12, NU_DRAW_TASK_TYPE_IMAGE},
                 {SYMBOL, NU_IMAGE_SRC_SYMBOL, sym.x, sym.y, NU_DRAW_TASK_TYPE_LABEL}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.type);
        nu_obj_t *o = nu_image_create(scr());
        nu_image_set_src(o, c.src);
        nu_obj_update_layout(o);
        EXPECT_EQ(rec(o)->src_type, (uint32_t)c.type);
        EXPECT_EQ(nu_obj_get_width(o), c.w);    // content sized: the image's size
        EXPECT_EQ(nu_obj_get_height(o), c.h);
        auto q = nu_test_queued(o);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].type, c.task);
        // A descriptor must come back as the same pointer. Paths and symbols are compared as text,
        // since the widget may hold them at another address.
        if (c.type == NU_IMAGE_SRC_VARIABLE) EXPECT_EQ(nu_image_get_src(o), c.src);    // borrowed
        else EXPECT_STREQ(static_cast<const char *>(nu_image_get_src(o)), static_cast<const char *>(c.src));
        if (c.task == NU_DRAW_TASK_TYPE_LABEL) EXPECT_EQ(q[0].text, SYMBOL);
        else EXPECT_EQ(nu_area_text(q[0].area), nu_area_text(o->coords));
        // Each round starts with a fresh image, so no source or size is carried from one kind to
        // the next.
        nu_obj_delete(o);
    }
}

TEST_F(NuImage, APathIsCopiedOnceAndABadSourceKeepsTheImage) {
    char path[] = "M:/pic.bin";
    nu_obj_t *o = nu_image_create(scr());
    nu_image_set_src(o, path);
    const void *copy = nu_image_get_src(o);
    EXPECT_NE(copy, (const void *)path);
    // Changing the caller's buffer after the call shows that the widget reads its own text and not
    // this array.
    path[0] = 'X';
    EXPECT_STREQ(static_cast<const char *>(copy), "M:/pic.bin");
    // Setting the widget's own pointer is the delicate case: a setter that released the old text
    // before copying the new one would read freed memory.
    nu_image_set_src(o, copy);    // its own copy: kept as it is
    EXPECT_EQ(nu_image_get_src(o), copy);
    // A refused source must leave both the path and the size read from its header, hence the check
    // of the width of 30 below.
    nu_image_set_src(o, "M:/missing.bin");    // no decoder takes it
    EXPECT_EQ(nu_image_get_src(o), copy);
    EXPECT_EQ(rec(o)->w, 30);
    // Null is a request to clear, unlike a source that cannot be read: the type goes back to
    // UNKNOWN and nothing is queued.
    nu_image_set_src(o, nullptr);
    EXPECT_EQ(nu_image_get_src(o), nullptr);
    EXPECT_EQ(rec(o)->src_type, (uint32_t)NU_IMAGE_SRC_UNKNOWN);
    EXPECT_TRUE(nu_test_queued(o).empty());
}

TEST_F(NuImage, ASymbolFollowsItsFont) {
    nu_obj_t *o = nu_image_create(scr());
    nu_image_set_src(o, SYMBOL);
    nu_obj_update_layout(o);
    int32_t h14 = nu_obj_get_height(o);
    nu_obj_set_style_text_font(o, &nu_font_montserrat_16, 0);
    nu_obj_update_layout(o);
    EXPECT_EQ(nu_obj_get_height(o), nu_font_get_line_height(&nu_font_montserrat_16));
    // Guards the check above: if both fonts had the same height, a size kept from the old font
    // would pass unnoticed.
    EXPECT_NE(nu_obj_get_height(o), h14);
}

// The 20 x 10 image in a 100 x 80 object at (50, 60), offset by (3, 4).
TEST_F(NuImage, InnerAlignPlacesTheImageInTheObject) {
    // The expected corners come from the free space, 100 - 20 = 80 across and 80 - 10 = 70 down.
    // Right and bottom use all of it, the middle positions half: 40 and 35.
    struct {
        uint32_t align;
        int32_t x, y;
    } cases[] = {{NU_IMAGE_ALIGN_DEFAULT, 0, 0},        {NU_IMAGE_ALIGN_TOP_LEFT, 0, 0},
                 {NU_IMAGE_ALIGN_TOP_MID, 40, 0},       {NU_IMAGE_ALIGN_TOP_RIGHT, 80, 0},
                 {NU_IMAGE_ALIGN_BOTTOM_LEFT, 0, 70},   {NU_IMAGE_ALIGN_BOTTOM_MID, 40, 70},
                 {NU_IMAGE_ALIGN_BOTTOM_RIGHT, 80, 70}, {NU_IMAGE_ALIGN_LEFT_MID, 0, 35},
                 {NU_IMAGE_ALIGN_RIGHT_MID, 80, 35},    {NU_IMAGE_ALIGN_CENTER, 40, 35}};
    nu_obj_t *o = fixed(50, 60, 100, 80);
    // The offsets are set once and must be added to each alignment. For CENTER the corner is x =
    // 50 + 40 + 3 = 93 and y = 60 + 35 + 4 = 99.
    nu_image_set_offset_x(o, 3);
    nu_image_set_offset_y(o, 4);
    for (auto &c : cases) {
        SCOPED_TRACE(c.align);
        nu_image_set_inner_align(o, c.align);
        auto q = images(o);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].area.x1, 50 + c.x + 3);
        EXPECT_EQ(q[0].area.y1, 60 + c.y + 4);
        EXPECT_EQ(nu_area_get_width(&q[0].area), 20);
        // 256 stands for a scale of 1.0: plain alignment moves the image without resizing or
        // repeating it.
        EXPECT_EQ(q[0].image.scale_x, 256);
        EXPECT_FALSE(q[0].image.tile);
    }
}

TEST_F(NuImage, StretchScalesToTheObjectAndRefusesTransforms) {
    nu_obj_t *o = fixed(50, 60, 100, 80);
    // The rotation is set before the alignment, so the zero read below shows that switching to
    // STRETCH drops a transform already there.
    nu_image_set_rotation(o, 300);
    nu_image_set_inner_align(o, NU_IMAGE_ALIGN_STRETCH);
    EXPECT_EQ(nu_image_get_rotation(o), 0);
    // The scale is object size x 256 / image size: 100 * 256 / 20 = 1280, five times as wide, and
    // 80 * 256 / 10 = 2048, eight times as high.
    EXPECT_EQ(nu_image_get_scale_x(o), 100 * 256 / 20);
    EXPECT_EQ(nu_image_get_scale_y(o), 80 * 256 / 10);
    // Now the setters are called while STRETCH is active. They must be ignored, or the image would
    // no longer fill the object exactly.
    nu_image_set_rotation(o, 450);
    nu_image_set_scale(o, 100);
    nu_image_set_pivot(o, 7, 7);
    EXPECT_EQ(nu_image_get_rotation(o), 0);
    EXPECT_EQ(nu_image_get_scale_x(o), 1280);
    nu_point_t pv;
    nu_image_get_pivot(o, &pv);
    EXPECT_EQ(pv.x, 0);
    EXPECT_EQ(pv.y, 0);
    auto q = images(o);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].area.x1, 50);    // at the corner, scaled from there
    EXPECT_EQ(q[0].area.y1, 60);
    EXPECT_EQ(q[0].image.scale_x, 1280);
    EXPECT_EQ(q[0].image.scale_y, 2048);
    // A source without pixels on an axis keeps 1.0 there and draws nothing.
    mem_image_t flat;
    // With a width of 0 the x scale would need a division by zero, so 256 is expected there, while
    // y still gives 80 * 256 / 10 = 2048.
    mem_image(&flat, 0, 10, NU_COLOR_FORMAT_RGB565);
    nu_image_set_src(o, &flat.dsc);
    EXPECT_EQ(nu_image_get_scale_x(o), 256);
    EXPECT_EQ(nu_image_get_scale_y(o), 2048);
    EXPECT_TRUE(images(o).empty());
}

// TILE: the first tile starts at or before the object's corner, moved by
// the offset, and the task repeats it over the object.
TEST_F(NuImage, TileStartsAtOrBeforeTheCorner) {
    // Worked for tiles of 20 x 10: offset 5 gives 55, past the corner at 50, so one tile back is
    // 35. Offset 45 gives 95 and goes back three tiles to 35, and 25 down gives 85, then 55. The
    // negative offsets already lie before the corner: 45 and 57.
    struct {
        int32_t ox, oy, x1, y1;
    } cases[] = {{0, 0, 50, 60}, {5, 7, 35, 57}, {-5, -3, 45, 57}, {45, 25, 35, 55}};
    nu_obj_t *o = fixed(50, 60, 100, 80);
    // Set before the alignment to show that TILE also returns the scale to 1.0.
    nu_image_set_scale(o, 512);
    nu_image_set_inner_align(o, NU_IMAGE_ALIGN_TILE);
    EXPECT_EQ(nu_image_get_scale_x(o), 256);
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.ox) + "," + std::to_string(c.oy));
        nu_image_set_offset_x(o, c.ox);
        nu_image_set_offset_y(o, c.oy);
        auto q = images(o);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_TRUE(q[0].image.tile);
        EXPECT_EQ(q[0].area.x1, c.x1);
        EXPECT_EQ(q[0].area.y1, c.y1);
        // The first tile may begin outside the object, as at x = 35, so the clip area has to cut
        // the tiles at the object's edges.
        EXPECT_EQ(nu_area_text(q[0].clip), nu_area_text(o->coords));
    }
}

TEST_F(NuImage, TransformValuesAreNormalisedAndDrawn) {
    nu_obj_t *o = fixed(50, 60, 20, 10);
    // Angles are in tenths of a degree and wrap into 0 to 3599: -10 + 3600 = 3590 and 7250 - 2 *
    // 3600 = 50. The last row leaves 900 set, which the drawing check below relies on.
    struct {
        int32_t in, stored;
    } angles[] = {{-10, 3590}, {3600, 0}, {7250, 50}, {900, 900}};
    for (auto &a : angles) {
        nu_image_set_rotation(o, a.in);
        EXPECT_EQ(nu_image_get_rotation(o), a.stored) << a.in;
    }
    // Zero is raised to 1, the smallest scale kept.
    nu_image_set_scale_x(o, 0);
    EXPECT_EQ(nu_image_get_scale_x(o), 1);
    nu_image_set_scale(o, 384);
    EXPECT_EQ(nu_image_get_scale(o), 384);
    nu_point_t pv;
    nu_image_get_pivot(o, &pv);    // 50 % of 20 x 10
    EXPECT_EQ(pv.x, 10);
    EXPECT_EQ(pv.y, 5);
    // The two axes may mix units: 25 % of the width of 20 is 5, while 2 is taken as plain pixels.
    nu_image_set_pivot(o, nu_pct(25), 2);
    nu_image_get_pivot(o, &pv);
    EXPECT_EQ(pv.x, 5);
    EXPECT_EQ(pv.y, 2);
    // The task must carry the pivot already worked out in pixels, not the percentage that was set.
    auto q = images(o);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].image.rotation, 900);
    EXPECT_EQ(q[0].image.scale_x, 384);
    EXPECT_EQ(q[0].image.pivot.x, 5);
    EXPECT_EQ(q[0].image.pivot.y, 2);
}

// The drawing reaches as far as the object's area rotated and scaled: a
// 20 x 10 object turned a quarter about its centre reaches 5 above it.
TEST_F(NuImage, TheTransformedAreaSetsTheExtraDrawSize) {
    nu_obj_t *o = fixed(50, 60, 20, 10);
    EXPECT_EQ(nu_obj_get_ext_draw_size(o), 0);
    nu_image_set_rotation(o, 900);
    // Turned, the object is 20 high, 10 on either side of its centre instead of 5, so it sticks
    // out by 5. The tolerance of 1 leaves room for rounding.
    EXPECT_NEAR(nu_obj_get_ext_draw_size(o), 5, 1);
    nu_image_set_rotation(o, 0);
    nu_image_set_pivot(o, 0, 0);
    nu_image_set_scale(o, 512);    // 40 x 20 from the corner
    // The doubled area reaches 20 beyond the right edge and 10 beyond the bottom one. One value
    // serves all sides, so the larger is expected.
    EXPECT_NEAR(nu_obj_get_ext_draw_size(o), 20, 1);
    // The extra size has to shrink again once the transform is gone, not just grow.
    nu_image_set_scale(o, 256);
    EXPECT_EQ(nu_obj_get_ext_draw_size(o), 0);
}

// A scaled image of the object's size answers for its scaled area; an
// untransformed one for its click area.
TEST_F(NuImage, HitTestsFollowTheTransformedArea) {
    mem_image_t sq;
    mem_image(&sq, 10, 10, NU_COLOR_FORMAT_RGB565);
    nu_obj_t *o = fixed(100, 100, 10, 10, &sq.dsc);
    EXPECT_FALSE(nu_obj_has_flag(o, NU_OBJ_FLAG_CLICKABLE));
    EXPECT_TRUE(nu_obj_has_flag(o, NU_OBJ_FLAG_ADV_HITTEST));
    // A new image is not clickable, as checked above, so the flag is added before the hit tests.
    nu_obj_add_flag(o, NU_OBJ_FLAG_CLICKABLE);
    // The object covers 100 to 109 on both axes. At half scale about its centre the area is
    // roughly 103 to 107, so 104 and 106 hit while 101 and 109 miss. The points keep clear of the
    // edges, where rounding could decide.
    struct {
        int32_t x, y;
        bool plain, half;
    } pts[] = {{100, 100, true, false}, {101, 108, true, false}, {104, 104, true, true},
               {106, 106, true, true},  {109, 109, true, false}, {111, 105, false, false}};
    for (auto &p : pts) {
        nu_point_t at = {p.x, p.y};
        EXPECT_EQ(nu_obj_hit_test(o, &at), p.plain) << p.x << "," << p.y;
    }
    nu_image_set_scale(o, 128);    // 5 x 5 about the centre
    for (auto &p : pts) {
        nu_point_t at = {p.x, p.y};
        EXPECT_EQ(nu_obj_hit_test(o, &at), p.half) << p.x << "," << p.y;
    }
}

nu_cover_res_t cover(nu_obj_t *o) {
    // The answer starts as COVER and is changed in place by the handlers, so what comes back is
    // their joint verdict on the object's own area.
    nu_cover_check_info_t info = {NU_COVER_RES_COVER, &o->coords};
    nu_obj_send_event(o, NU_EVENT_COVER_CHECK, &info);
    return info.res;
}

TEST_F(NuImage, OnlyOpaqueUnrotatedImagesKeepACover) {
    nu_obj_t *o = fixed(0, 0, 20, 10);
    // With an opaque background the base object would answer COVER. Each NOT_COVER below must
    // therefore come from the image.
    nu_obj_set_style_bg_opa(o, 255, 0);    // the object itself covers
    EXPECT_EQ(cover(o), NU_COVER_RES_COVER);
    nu_image_set_rotation(o, 10);
    EXPECT_EQ(cover(o), NU_COVER_RES_NOT_COVER);
    // The rotation is undone before the source changes, so the next refusal can only be due to the
    // alpha format.
    nu_image_set_rotation(o, 0);
    nu_image_set_src(o, &argb.dsc);
    EXPECT_EQ(cover(o), NU_COVER_RES_NOT_COVER);
    nu_image_set_src(o, SYMBOL);
    EXPECT_EQ(cover(o), NU_COVER_RES_NOT_COVER);
    nu_image_set_src(o, nullptr);
    EXPECT_EQ(cover(o), NU_COVER_RES_NOT_COVER);
}

}  // namespace
