// The label, button, check box and switch drawn under the default theme, as
// a pixel golden.
#include "tests/unit/nu_memdisp.h"
#include "tests/unit/nu_render.h"
#include "toolkit/widgets/nu_button.h"
#include "toolkit/widgets/nu_checkbox.h"
#include "toolkit/widgets/nu_image.h"
#include "toolkit/widgets/nu_label.h"
#include "toolkit/widgets/nu_switch.h"

namespace {

// Draws widgets into an in-memory display and compares the frame with a stored picture. Each test
// opens the display in direct mode, so the buffer holds the entire frame, then builds its widgets,
// advances the tick where something animates, invalidates the screen and refreshes once before
// comparing. The display memory is closed after the base fixture's teardown, because the display
// refers to it until then.
class NuWidgetGolden : public NuTest {
protected:
    nu_memdisp_t md;
    void TearDown() override {
        NuTest::TearDown();
        nu_memdisp_close(&md);
    }
};

TEST_F(NuWidgetGolden, LabelButtonCheckBoxAndSwitch) {
    nu_memdisp_open(&md, 200, 120, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_DIRECT, 0, false);
    nu_display_set_theme(md.disp, nu_theme_default_init(md.disp, nu_palette_main(NU_PALETTE_BLUE),
                                                        nu_palette_main(NU_PALETTE_RED), false,
                                                        &nu_font_montserrat_14));
    nu_obj_t *scr = md.disp->act_scr;
    // The screen was made together with the display, before this theme was set, so it has to be
    // styled again.
    nu_theme_apply(scr);
    nu_obj_t *l = nu_label_create(scr);
    nu_label_set_text(l, "A label that wraps here");
    // The fixed width is what makes the text wrap.
    nu_obj_set_width(l, 90);
    nu_obj_set_pos(l, 6, 6);
    nu_label_set_text_selection_start(l, 2);
    nu_label_set_text_selection_end(l, 7);
    nu_obj_set_style_bg_color(l, nu_palette_main(NU_PALETTE_ORANGE), NU_PART_SELECTED);
    nu_obj_set_style_text_color(l, nu_color_white(), NU_PART_SELECTED);
    nu_obj_t *b = nu_button_create(scr);
    nu_obj_set_pos(b, 110, 6);
    nu_label_set_text(nu_label_create(b), "OK");
    nu_obj_t *c = nu_checkbox_create(scr);
    nu_obj_set_pos(c, 6, 60);
    nu_checkbox_set_text(c, "Check");
    nu_obj_t *s = nu_switch_create(scr);
    nu_obj_set_pos(s, 110, 70);
    nu_obj_add_state(s, NU_STATE_CHECKED);
    // Setting the state from code does not announce a change, so the event is sent by hand for the
    // switch to react as it would to a user.
    nu_obj_send_event(s, NU_EVENT_VALUE_CHANGED, nullptr);
    for (int i = 0; i < 10; i++) {    // transitions and the knob run their course
        nu_tick_inc(30);
        nu_timer_handler();
    }
    // The whole screen is redrawn in its final state, so the frame does not depend on which parts
    // the steps above repainted.
    nu_obj_invalidate(scr);
    nu_memdisp_refresh(&md);
    EXPECT_EQ(nu_render_compare_golden(md.disp->buf_1, "widgets_label_button_checkbox_switch"), "");
}

// A circular scroll part-way: the text's end, the gap of three spaces and
// its start again, clipped to the label.
TEST_F(NuWidgetGolden, CircularScrollShowsTheCopyBehind) {
    nu_memdisp_open(&md, 100, 24, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_DIRECT, 0, false);
    nu_obj_t *scr = md.disp->act_scr;
    // The opaque white background is set locally, which keeps the picture independent of the
    // theme's screen colour.
    nu_obj_set_style_bg_opa(scr, 255, 0);
    nu_obj_set_style_bg_color(scr, nu_color_white(), 0);
    nu_obj_t *l = nu_label_create(scr);
    nu_label_set_text(l, "Scrolling around");
    nu_obj_set_pos(l, 10, 4);
    // With x at 10 and a width of 80 on a 100 pixel display, 10 pixels stay free on either side,
    // where text escaping the label would show.
    nu_obj_set_width(l, 80);
    nu_obj_set_style_anim_duration(l, 2000, 0);
    nu_label_set_long_mode(l, NU_LABEL_LONG_SCROLL_CIRCULAR);
    // 30 steps of 50 ms make 1500 ms, short of the 2000 ms duration, so the text is caught in
    // motion.
    for (int i = 0; i < 30; i++) {
        nu_tick_inc(50);
        nu_timer_handler();
    }
    nu_obj_invalidate(scr);
    nu_memdisp_refresh(&md);
    EXPECT_EQ(nu_render_compare_golden(md.disp->buf_1, "widgets_label_scroll_circular"), "");
}

// One 8 x 6 picture shown tiled with an offset, stretched, and rotated
// about its centre.
TEST_F(NuWidgetGolden, ImageTiledStretchedAndRotated) {
    // The descriptor points at these pixels and the image objects refer to the descriptor. Both
    // are static because the objects outlive the test body until teardown.
    static uint32_t px[8 * 6];
    // The top row and left column are dark so that tile borders and orientation can be seen.
    // Elsewhere red grows with x and green with y: pixel (2, 1) is 0xFF3C28C0. The largest values,
    // 210 and 200, fit in a byte.
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 8; x++)
            px[y * 8 + x] = (x == 0 || y == 0) ? 0xFF202020u : 0xFF000000u | (uint32_t)(x * 30) << 16 | (uint32_t)(y * 40) << 8 | 0xC0;
    static nu_image_dsc_t pic;
    memset(&pic, 0, sizeof pic);
    pic.header.magic = NU_IMAGE_HEADER_MAGIC;
    pic.header.cf = NU_COLOR_FORMAT_XRGB8888;
    pic.header.w = 8;
    pic.header.h = 6;
    // Bytes per row: 8 pixels of 4 bytes.
    pic.header.stride = 32;
    pic.data_size = sizeof px;
    pic.data = reinterpret_cast<const uint8_t *>(px);
    nu_memdisp_open(&md, 120, 40, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_DIRECT, 0, false);
    nu_obj_t *scr = md.disp->act_scr;
    nu_obj_set_style_bg_opa(scr, 255, 0);
    nu_obj_set_style_bg_color(scr, nu_color_white(), 0);
    // The three pictures are 32 wide and start 40 apart, which leaves a gap of 8 between them. A
    // rotation of 300 is 30 degrees.
    struct {
        int32_t x;
        uint32_t align;
        int32_t rotation;
    } shown[] = {{4, NU_IMAGE_ALIGN_TILE, 0}, {44, NU_IMAGE_ALIGN_STRETCH, 0}, {84, NU_IMAGE_ALIGN_CENTER, 300}};
    for (auto &s : shown) {
        nu_obj_t *o = nu_image_create(scr);
        nu_image_set_src(o, &pic);
        nu_obj_set_pos(o, s.x, 5);
        nu_obj_set_size(o, 32, 30);
        nu_image_set_inner_align(o, s.align);
        nu_image_set_offset_x(o, 3);
        nu_image_set_offset_y(o, 2);
        if (s.rotation != 0) {
            // Doubled in size, so the 8 x 6 picture is large enough for the turn to be visible.
            nu_image_set_scale(o, 512);
            nu_image_set_rotation(o, s.rotation);
        }
    }
    // Nothing here animates, so a single refresh is enough.
    nu_obj_invalidate(scr);
    nu_memdisp_refresh(&md);
    EXPECT_EQ(nu_render_compare_golden(md.disp->buf_1, "widgets_image_tile_stretch_rotate"), "");
}

}  // namespace
