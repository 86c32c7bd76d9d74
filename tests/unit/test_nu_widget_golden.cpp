// The label, button, check box and switch drawn under the default theme, as
// a pixel golden.
#include "tests/unit/nu_memdisp.h"
#include "tests/unit/nu_render.h"
#include "toolkit/widgets/nu_button.h"
#include "toolkit/widgets/nu_checkbox.h"
#include "toolkit/widgets/nu_label.h"
#include "toolkit/widgets/nu_switch.h"

namespace {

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
    nu_theme_apply(scr);
    nu_obj_t *l = nu_label_create(scr);
    nu_label_set_text(l, "A label that wraps here");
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
    nu_obj_send_event(s, NU_EVENT_VALUE_CHANGED, nullptr);
    for (int i = 0; i < 10; i++) {    // transitions and the knob run their course
        nu_tick_inc(30);
        nu_timer_handler();
    }
    nu_obj_invalidate(scr);
    nu_memdisp_refresh(&md);
    EXPECT_EQ(nu_render_compare_golden(md.disp->buf_1, "widgets_label_button_checkbox_switch"), "");
}

// A circular scroll part-way: the text's end, the gap of three spaces and
// its start again, clipped to the label.
TEST_F(NuWidgetGolden, CircularScrollShowsTheCopyBehind) {
    nu_memdisp_open(&md, 100, 24, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_DIRECT, 0, false);
    nu_obj_t *scr = md.disp->act_scr;
    nu_obj_set_style_bg_opa(scr, 255, 0);
    nu_obj_set_style_bg_color(scr, nu_color_white(), 0);
    nu_obj_t *l = nu_label_create(scr);
    nu_label_set_text(l, "Scrolling around");
    nu_obj_set_pos(l, 10, 4);
    nu_obj_set_width(l, 80);
    nu_obj_set_style_anim_duration(l, 2000, 0);
    nu_label_set_long_mode(l, NU_LABEL_LONG_SCROLL_CIRCULAR);
    for (int i = 0; i < 30; i++) {
        nu_tick_inc(50);
        nu_timer_handler();
    }
    nu_obj_invalidate(scr);
    nu_memdisp_refresh(&md);
    EXPECT_EQ(nu_render_compare_golden(md.disp->buf_1, "widgets_label_scroll_circular"), "");
}

}  // namespace
