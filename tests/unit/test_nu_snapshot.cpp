// Snapshots of objects into draw buffers.
#include "tests/unit/nu_memdisp.h"
#include "tests/unit/nu_render.h"
#include "toolkit/core/nu_obj_style.h"
#include "toolkit/core/nu_snapshot.h"
#include "toolkit/core/nu_theme.h"

namespace {

// Draws single objects into buffers of their own and checks the size, the pixels and the refusals.
// The first test works on a display kept in memory and compares its frame before and after, so a
// snapshot that disturbed the refresh or left draw tasks behind would show. The fixture runs the
// base teardown before it closes that display.
class NuSnapshot : public NuTest {
protected:
    nu_memdisp_t md;
    void TearDown() override {
        NuTest::TearDown();
        nu_memdisp_close(&md);
    }
};

TEST_F(NuSnapshot, TakesTheObjectWithItsShadowAndLeavesTheRefreshAlone) {
    nu_memdisp_open(&md, 320, 240, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_DIRECT, 0, false);
    nu_display_set_theme(md.disp, nu_theme_default_get());
    nu_obj_t *o = nu_obj_create(md.disp->act_scr);
    nu_obj_set_pos(o, 40, 30);
    nu_obj_set_size(o, 100, 50);
    nu_draw_buf_t *plain = nu_snapshot_take(o, NU_COLOR_FORMAT_ARGB8888);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->header.w, 100u);
    EXPECT_EQ(plain->header.h, 50u);
    nu_snapshot_free(plain);
    nu_obj_set_style_shadow_width(o, 18, 0);    // 18 / 2 + 1: ten pixels around
    nu_obj_set_style_shadow_opa(o, 255, 0);
    nu_memdisp_refresh(&md);
    std::vector<uint8_t> before(md.mem[0], md.mem[0] + md.size);
    nu_display_t *refreshing = nu_refr_current_display();
    nu_draw_buf_t *b = nu_snapshot_take(o, NU_COLOR_FORMAT_ARGB8888);
    ASSERT_NE(b, nullptr);
    // The shadow adds ten pixels on every side: 100 + 2 x 10 = 120 and 50 + 2 x 10 = 70.
    EXPECT_EQ(b->header.w, 120u);
    EXPECT_EQ(b->header.h, 70u);
    EXPECT_EQ(nu_render_compare_golden(b, "snapshot_shadow"), "");
    nu_snapshot_free(b);
    EXPECT_EQ(nu_refr_current_display(), refreshing);
    EXPECT_EQ(md.disp->layer_head->draw_task_head, nullptr);
    // Forces the whole screen to be drawn again; otherwise the comparison would just see the old
    // pixels.
    nu_obj_invalidate(md.disp->act_scr);
    nu_memdisp_refresh(&md);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), md.mem[0]));
}

TEST_F(NuSnapshot, RefusesOtherFormatsEmptyObjectsAndSmallBuffers) {
    nu_display_t *d = nu_test_display_unthemed(320, 240);
    nu_obj_t *o = nu_obj_create(d->act_scr);
    nu_obj_set_size(o, 100, 50);
    EXPECT_EQ(nu_snapshot_take(o, NU_COLOR_FORMAT_A8), nullptr);
    nu_draw_buf_t *small = nu_draw_buf_create(10, 10, NU_COLOR_FORMAT_RGB565, 0);
    EXPECT_EQ(nu_snapshot_take_to_draw_buf(o, NU_COLOR_FORMAT_RGB565, small), NU_RESULT_INVALID);
    // A refused buffer still belongs to the caller.
    nu_draw_buf_destroy(small);
    nu_obj_set_width(o, 0);
    EXPECT_EQ(nu_snapshot_take(o, NU_COLOR_FORMAT_RGB565), nullptr);
    // A null object raises an error, unlike the format and the empty size, which return null.
    EXPECT_NE(nu_check_message([&] { nu_snapshot_take(nullptr, NU_COLOR_FORMAT_RGB565); }), "");
}

}    // namespace
