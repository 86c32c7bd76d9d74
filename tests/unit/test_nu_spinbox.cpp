// Spin box: the text it shows for a format and value, stepping digit by
// digit with the cursor following, range, rollover, sign flips, ten-digit
// sums, clicks on digits and the encoder's digit wrap.
#include "tests/unit/nu_widget_fixture.h"
#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/widgets/nu_label.h"
#include "toolkit/widgets/nu_spinbox.h"

namespace {

class NuSpinbox : public NuWidgetTest {
protected:
    void TearDown() override {
        nu_obj_clean(scr());
        NuWidgetTest::TearDown();
    }
    nu_obj_t *make() {
        nu_obj_t *s = nu_spinbox_create(scr());
        nu_obj_set_pos(s, 10, 10);
        nu_obj_update_layout(s);
        return s;
    }
    static void key(nu_obj_t *o, uint32_t k) { nu_obj_send_event(o, NU_EVENT_KEY, &k); }
    static std::string text(nu_obj_t *s) { return nu_textarea_get_text(s); }
};

TEST_F(NuSpinbox, ANewOneShowsZeroesAndStepsUp) {
    nu_obj_t *s = make();
    EXPECT_STREQ(s->obj_class->name, "spinbox");
    EXPECT_EQ(text(s), "+00000");
    EXPECT_EQ(nu_textarea_get_cursor_pos(s), 5u);
    EXPECT_TRUE(nu_textarea_get_one_line(s));
    key(s, NU_KEY_UP);
    EXPECT_EQ(text(s), "+00001");
    EXPECT_EQ(nu_obj_get_width(s), 130);
}

TEST_F(NuSpinbox, FormatsAndCursorPositions) {
    struct {
        int32_t min, max;
        uint32_t count, point, step;
        int32_t value;
        const char *text;
        uint32_t cursor;
    } cases[] = {
        {-99999, 99999, 4, 2, 1, 1234, "+12.34", 5},
        {-99999, 99999, 4, 2, 100, 1234, "+12.34", 2},
        {-99999, 99999, 4, 2, 10, -5, "-00.05", 4},
        {0, 9999, 4, 0, 1, 42, "0042", 3},        // no sign: positions shift left
        {0, 9999, 4, 0, 1000, 42, "0042", 0},
        {0, 999, 3, 1, 10, 7, "0.07", 2},
        {-99999, 99999, 5, 9, 1, 3, "+00003", 5},   // a point not below the count: none
    };
    for (const auto &c : cases) {
        nu_obj_t *s = make();
        nu_spinbox_set_range(s, c.min, c.max);
        nu_spinbox_set_digit_format(s, c.count, c.point);
        nu_spinbox_set_step(s, c.step);
        nu_spinbox_set_value(s, c.value);
        EXPECT_EQ(text(s), c.text) << c.text;
        EXPECT_EQ(nu_textarea_get_cursor_pos(s), c.cursor) << c.text;
        nu_obj_delete(s);
    }
}

TEST_F(NuSpinbox, SteppingDigitByDigit) {
    nu_obj_t *s = make();
    key(s, NU_KEY_LEFT);    // to the tens
    EXPECT_EQ(nu_spinbox_get_step(s), 10);
    EXPECT_EQ(nu_textarea_get_cursor_pos(s), 4u);
    key(s, NU_KEY_UP);
    key(s, NU_KEY_UP);
    EXPECT_EQ(text(s), "+00020");
    for (int i = 0; i < 6; i++) key(s, NU_KEY_LEFT);    // stops at the largest digit the range allows
    EXPECT_EQ(nu_spinbox_get_step(s), 10000);
    EXPECT_EQ(nu_textarea_get_cursor_pos(s), 1u);
    for (int i = 0; i < 6; i++) key(s, NU_KEY_RIGHT);
    EXPECT_EQ(nu_spinbox_get_step(s), 1);
    key(s, NU_KEY_DOWN);
    EXPECT_EQ(nu_spinbox_get_value(s), 19);
    nu_spinbox_set_cursor_pos(s, 3);
    EXPECT_EQ(nu_spinbox_get_step(s), 1000);
    nu_spinbox_set_cursor_pos(s, 5);    // 100000 is above the range: kept
    EXPECT_EQ(nu_spinbox_get_step(s), 1000);
    nu_spinbox_set_cursor_pos(s, 0);
    EXPECT_EQ(nu_spinbox_get_step(s), 1);
}

TEST_F(NuSpinbox, RangeRolloverAndSignFlips) {
    struct {
        int32_t min, max, value, step;
        bool rollover, up;
        int32_t want;
    } cases[] = {
        {-10, 10, 10, 1, true, true, -10},      // at the top with rollover: the bottom
        {-10, 10, 10, 1, false, true, 10},      // without: stays
        {-10, 10, 8, 5, true, true, 10},        // short of the top: clamped first
        {-10, 10, -10, 1, true, false, 10},
        {-10, 10, -10, 1, false, false, -10},
        {-99, 99, -3, 10, false, true, 3},      // the sign flips, the digits stay
        {-99, 99, 3, 10, false, false, -3},
        {0, 99, 3, 10, false, false, 0},        // no negatives: the bottom
        {-2147483647, 2147483647, 2147483000, 1000000, false, true, 2147483647},    // no 32-bit wrap
        {-2147483647, 2147483647, -2147483000, 1000000, false, false, -2147483647},
    };
    for (const auto &c : cases) {
        nu_obj_t *s = make();
        nu_spinbox_set_digit_format(s, 10, 0);
        nu_spinbox_set_range(s, c.min, c.max);
        nu_spinbox_set_value(s, c.value);
        nu_spinbox_set_step(s, (uint32_t)c.step);
        nu_spinbox_set_rollover(s, c.rollover);
        if (c.up) nu_spinbox_increment(s);
        else nu_spinbox_decrement(s);
        EXPECT_EQ(nu_spinbox_get_value(s), c.want) << c.value << (c.up ? " up" : " down");
        nu_obj_delete(s);
    }
    // A narrower format limits the range without re-clamping the value.
    nu_obj_t *s = make();
    nu_spinbox_set_value(s, 5000);
    nu_spinbox_set_digit_format(s, 3, 0);
    EXPECT_EQ(nu_spinbox_get_value(s), 5000);
    nu_spinbox_increment(s);
    EXPECT_EQ(nu_spinbox_get_value(s), 999);
}

TEST_F(NuSpinbox, AClickStepsByTheDigitUnderIt) {
    nu_obj_t *s = make();
    nu_spinbox_set_digit_format(s, 4, 2);
    nu_spinbox_set_value(s, 1234);    // "+12.34"
    nu_obj_update_layout(s);
    nu_obj_t *l = nu_textarea_get_label(s);
    auto click_letter = [&](uint32_t i) {
        nu_point_t p;
        nu_label_get_letter_pos(l, i, &p);
        int32_t x = l->coords.x1 + p.x + 2, y = l->coords.y1 + 5;
        play(pointer, {{100, x, y, true}, {20, x, y, false}});
    };
    struct {
        uint32_t letter;
        int32_t step;
        uint32_t cursor;
    } cases[] = {{1, 1000, 1}, {2, 100, 2}, {3, 100, 2} /* the point: the digit left of it */, {5, 1, 5},
                 {0, 1000, 1} /* the sign: the first digit */};
    for (const auto &c : cases) {
        click_letter(c.letter);
        EXPECT_EQ(nu_spinbox_get_step(s), c.step) << c.letter;
        EXPECT_EQ(nu_textarea_get_cursor_pos(s), c.cursor) << c.letter;
    }
    // A value wider than the format gives a negative exponent there: step 1.
    nu_spinbox_set_digit_format(s, 2, 0);
    nu_spinbox_set_range(s, -999999, 999999);
    nu_spinbox_set_value(s, 123456);    // "+12"
    EXPECT_EQ(text(s), "+12");
    nu_textarea_set_text(s, "+12345");    // a script's text: the cursor can land past the digits
    nu_textarea_set_cursor_pos(s, 4);
    nu_obj_send_event(s, NU_EVENT_RELEASED, nullptr);
    EXPECT_EQ(nu_spinbox_get_step(s), 1);
}

TEST_F(NuSpinbox, TheEncoderWrapsAcrossDigits) {
    nu_group_t *g = nu_group_create();
    nu_obj_t *s = make();
    nu_spinbox_set_digit_format(s, 3, 0);
    nu_group_add_obj(g, s);
    nu_indev_t *enc = device(NU_INDEV_TYPE_ENCODER, nu_replay_encoder);
    nu_indev_set_group(enc, g);
    nu_group_set_editing(g, true);
    std::vector<int32_t> steps;
    for (int i = 0; i < 4; i++) {
        play(enc, {{50, 0, 0, true}, {30, 0, 0, false}});
        steps.push_back(nu_spinbox_get_step(s));
    }
    EXPECT_EQ(steps, (std::vector<int32_t>{100, 10, 1, 100}));
    nu_spinbox_set_digit_step_direction(s, NU_DIR_LEFT);
    steps.clear();
    for (int i = 0; i < 3; i++) {
        play(enc, {{50, 0, 0, true}, {30, 0, 0, false}});
        steps.push_back(nu_spinbox_get_step(s));
    }
    EXPECT_EQ(steps, (std::vector<int32_t>{1, 10, 100}));
    nu_obj_clean(scr());
    nu_indev_delete(enc);
    nu_group_delete(g);
}

}    // namespace
