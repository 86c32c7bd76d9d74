// Button, check box and switch: flags, sizes, what they queue, toggling by
// clicks, and the switch's knob animation on a hand-advanced tick.
#include "toolkit/core/nu_group.h"
#include "tests/unit/nu_widget_testutil.h"
#include "toolkit/core/nu_anim.h"
#include "toolkit/core/nu_text.h"
#include "toolkit/widgets/nu_button.h"
#include "toolkit/widgets/nu_checkbox.h"
#include "toolkit/widgets/nu_label.h"
#include "toolkit/widgets/nu_switch.h"

namespace {

// Shared by log_cb and the tests. Each name is followed by a space, which the expected strings
// include; SetUp empties it before each test.
std::string events;
// Registered for all events but records four kinds, so layout and drawing events don't disturb the
// comparison.
void log_cb(nu_event_t *e) {
    switch (nu_event_get_code(e)) {
    case NU_EVENT_PRESSED: events += "PRESSED "; break;
    case NU_EVENT_RELEASED: events += "RELEASED "; break;
    case NU_EVENT_CLICKED: events += "CLICKED "; break;
    case NU_EVENT_VALUE_CHANGED: events += "VALUE_CHANGED "; break;
    default: break;
    }
}

class NuButton : public NuDisplayTest {
protected:
    nu_test_pointer_t ptr;
    // The measurements below hold as long as this is the font the widgets draw with.
    const nu_font_t *font() { return &nu_font_montserrat_14; }
    int32_t lh() { return nu_font_get_line_height(font()); }
    void SetUp() override {
        NuDisplayTest::SetUp();
        nu_test_pointer_open(&ptr);
        events.clear();
    }
    void TearDown() override {
        // The widgets go while the display they belong to still exists.
        nu_obj_clean(scr());
        NuDisplayTest::TearDown();
    }
    // Moves the clock by hand and runs the animations at once, so positions depend on ms and not
    // on real time.
    void step(uint32_t ms) {
        nu_tick_inc(ms);
        nu_anim_refr_now();
    }
    // With no spacing and no width limit, lines break at newlines alone.
    nu_point_t text_size(const char *t) {
        nu_point_t s;
        nu_text_get_size(&s, t, font(), 0, 0, NU_COORD_MAX, NU_TEXT_FLAG_NONE);
        return s;
    }
};

TEST_F(NuButton, AButtonFitsItsLabelAndReportsClicks) {
    nu_group_t *g = nu_group_create();
    // Set before the button is created, because a new button joins the group that is the default
    // at that moment.
    nu_group_set_default(g);
    nu_obj_t *b = nu_button_create(scr());
    EXPECT_STREQ(b->obj_class->name, "btn");
    EXPECT_FALSE(nu_obj_has_flag(b, NU_OBJ_FLAG_SCROLLABLE));
    EXPECT_TRUE(nu_obj_has_flag(b, NU_OBJ_FLAG_SCROLL_ON_FOCUS | NU_OBJ_FLAG_CLICKABLE));
    EXPECT_EQ(nu_obj_get_group(b), g);
    nu_obj_set_style_pad_all(b, 5, 0);
    nu_obj_t *l = nu_label_create(b);
    nu_label_set_text(l, "Press");
    nu_obj_set_pos(b, 20, 30);
    nu_obj_update_layout(b);
    // The padding of 5 on both sides makes the 10.
    EXPECT_EQ(nu_obj_get_width(b), text_size("Press").x + 10);
    EXPECT_EQ(nu_obj_get_height(b), lh() + 10);
    nu_obj_add_event_cb(b, log_cb, NU_EVENT_ALL, nullptr);
    // 5 pixels inside the button, whose corner is at 20, 30.
    nu_test_click(&ptr, 25, 35);
    // No VALUE_CHANGED here: a plain button isn't checkable, so a click leaves its state alone.
    EXPECT_EQ(events, "PRESSED RELEASED CLICKED ");
    EXPECT_FALSE(nu_obj_has_state(b, NU_STATE_CHECKED));
    // The default is unset and the button removed before the group is deleted, so nothing refers
    // to it any more.
    nu_group_set_default(nullptr);
    nu_obj_clean(scr());
    nu_group_delete(g);
}

TEST_F(NuButton, ACheckBoxTogglesOnEachClick) {
    nu_obj_t *c = nu_checkbox_create(scr());
    EXPECT_STREQ(nu_checkbox_get_text(c), "Check box");
    EXPECT_TRUE(nu_obj_has_flag(c, NU_OBJ_FLAG_CHECKABLE | NU_OBJ_FLAG_CLICKABLE));
    EXPECT_FALSE(nu_obj_has_flag(c, NU_OBJ_FLAG_SCROLLABLE));
    nu_obj_update_layout(c);
    nu_obj_add_event_cb(c, log_cb, NU_EVENT_ALL, nullptr);
    for (bool want : {true, false, true}) {
        events.clear();
        // Clicks inside the marker, at the left end of the check box.
        nu_test_click(&ptr, c->coords.x1 + 3, c->coords.y1 + 3);
        EXPECT_EQ(nu_obj_has_state(c, NU_STATE_CHECKED), want);
        // Searched for, not compared, as the log also holds the press, release and click.
        EXPECT_NE(events.find("VALUE_CHANGED"), std::string::npos);
    }
}

// Marker h + its side paddings, the gap, then the text; as tall as the
// marker or the text, whichever is taller.
TEST_F(NuButton, ACheckBoxMeasuresMarkerGapAndText) {
    struct {
        const char *text;
        int32_t pad, gap;
    } cases[] = {{"Check box", 0, 0}, {"Short", 3, 6}, {"one\ntwo\nthree", 2, 4}};
    for (auto &k : cases) {
        SCOPED_TRACE(k.text);
        nu_obj_t *c = nu_checkbox_create(scr());
        nu_obj_set_style_pad_all(c, k.pad, NU_PART_INDICATOR);
        nu_obj_set_style_pad_column(c, k.gap, 0);
        nu_checkbox_set_text(c, k.text);
        nu_obj_update_layout(c);
        nu_point_t t = text_size(k.text);
        // The marker is a square of the line height plus its padding: "Short" with padding 3 and
        // gap 6 takes lh + 6, its text and 6 more.
        EXPECT_EQ(nu_obj_get_width(c), lh() + 2 * k.pad + t.x + k.gap);
        // The three-line text is taller than its marker of lh + 4, so there the text decides; with
        // "Short" the padded marker does.
        EXPECT_EQ(nu_obj_get_height(c), std::max(lh() + 2 * k.pad, t.y));
        // The marker at the left, the text behind the gap.
        nu_obj_set_style_bg_opa(c, 255, NU_PART_INDICATOR);
        auto q = nu_test_queued(c);
        auto fills = nu_test_queued_of(q, NU_DRAW_TASK_TYPE_FILL);
        auto labels = nu_test_queued_of(q, NU_DRAW_TASK_TYPE_LABEL);
        ASSERT_EQ(fills.size(), 1u);
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_EQ(fills[0].area.x1, c->coords.x1);
        EXPECT_EQ(nu_area_get_width(&fills[0].area), lh() + 2 * k.pad);
        EXPECT_EQ(labels[0].area.x1, fills[0].area.x2 + k.gap);
        EXPECT_EQ(labels[0].text, k.text);
        nu_obj_delete(c);
    }
}

TEST_F(NuButton, ACheckBoxRightToLeftPutsTheMarkerRight) {
    nu_obj_t *c = nu_checkbox_create(scr());
    nu_obj_set_style_base_dir(c, 1, 0);
    nu_obj_set_style_pad_column(c, 4, 0);
    nu_obj_set_style_bg_opa(c, 255, NU_PART_INDICATOR);
    // Wider than the content, so a marker left at the left edge would show up in the check of the
    // right edges.
    nu_obj_set_width(c, 200);
    auto q = nu_test_queued(c);
    auto fills = nu_test_queued_of(q, NU_DRAW_TASK_TYPE_FILL);
    auto labels = nu_test_queued_of(q, NU_DRAW_TASK_TYPE_LABEL);
    ASSERT_EQ(fills.size(), 1u);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(fills[0].area.x2, c->coords.x2);
    EXPECT_EQ(labels[0].area.x2, fills[0].area.x1 - 4);
}

TEST_F(NuButton, ACheckBoxCopiesTextsEvenItsOwn) {
    nu_obj_t *c = nu_checkbox_create(scr());
    char buf[] = "first text";
    nu_checkbox_set_text(c, buf);
    // A different pointer shows that the text was copied and that buf may change afterwards.
    EXPECT_NE(nu_checkbox_get_text(c), buf);
    // Its own text, or a part of it, given back: copied before the resize.
    nu_checkbox_set_text(c, nu_checkbox_get_text(c) + 6);
    EXPECT_STREQ(nu_checkbox_get_text(c), "text");
    nu_checkbox_set_text(c, nu_checkbox_get_text(c));
    EXPECT_STREQ(nu_checkbox_get_text(c), "text");
    nu_checkbox_set_text(c, nullptr);    // keeps the text
    EXPECT_STREQ(nu_checkbox_get_text(c), "text");
    static const char fixed[] = "fixed";
    nu_checkbox_set_text_static(c, fixed);
    // Here the pointer itself is kept, so the caller's string has to outlive its use by the check
    // box.
    EXPECT_EQ(nu_checkbox_get_text(c), fixed);
    nu_checkbox_set_text(c, "owned again");
    EXPECT_STREQ(nu_checkbox_get_text(c), "owned again");
    // Going back to an owned text must allocate a new buffer and not write into the caller's
    // string.
    EXPECT_STREQ(fixed, "fixed");
}

// The knob: a square of the switch's height, at the left when off and at
// the right when on (mirrored right to left).
int32_t knob_x(nu_obj_t *s) {
    // The knob is queued last, on top of the other parts, so the last fill is taken. The result
    // counts from the switch's left edge; -1 means no fill was queued.
    auto fills = nu_test_queued_of(nu_test_queued(s, 4), NU_DRAW_TASK_TYPE_FILL);
    return fills.empty() ? -1 : fills.back().area.x1 - s->coords.x1;
}

TEST_F(NuButton, ASwitchJumpsWithoutAnAnimationTime) {
    nu_obj_t *s = nu_switch_create(scr());
    nu_obj_update_layout(s);
    EXPECT_EQ(nu_obj_get_width(s), 52);
    EXPECT_EQ(nu_obj_get_height(s), 30);
    EXPECT_TRUE(nu_obj_has_flag(s, NU_OBJ_FLAG_CHECKABLE));
    nu_obj_set_style_bg_opa(s, 255, NU_PART_KNOB);
    EXPECT_EQ(knob_x(s), 0);
    nu_test_click(&ptr, s->coords.x1 + 5, s->coords.y1 + 5);
    EXPECT_TRUE(nu_obj_has_state(s, NU_STATE_CHECKED));
    // This value means that no animation is running, and the knob's place follows from the checked
    // state.
    EXPECT_EQ(reinterpret_cast<nu_switch_t *>(s)->anim_state, NU_SWITCH_ANIM_STATE_INV);
    // The width of 52 less the knob's 30 leaves 22 pixels of travel.
    EXPECT_EQ(knob_x(s), 22);
    nu_obj_set_style_base_dir(s, 1, 0);
    EXPECT_EQ(knob_x(s), 0);
    nu_obj_remove_state(s, NU_STATE_CHECKED);
    EXPECT_EQ(knob_x(s), 22);    // right to left, off: at the right
}

// A toggle half-way back continues from where the knob is, for the part of
// the time the distance left takes.
TEST_F(NuButton, ASwitchAnimationResumesHalfWay) {
    nu_obj_t *s = nu_switch_create(scr());
    nu_obj_set_style_anim_duration(s, 200, 0);
    nu_obj_set_style_bg_opa(s, 255, NU_PART_KNOB);
    nu_obj_update_layout(s);
    nu_switch_t *r = reinterpret_cast<nu_switch_t *>(s);
    nu_test_click(&ptr, s->coords.x1 + 5, s->coords.y1 + 5);    // toggled on the release
    ASSERT_TRUE(nu_obj_has_state(s, NU_STATE_CHECKED));
    nu_anim_t *a = nu_anim_get(s, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->duration, 200);
    step(100);
    // The state runs from 0 to 256 in 200 ms, so 100 ms reach 128, and the knob is at 128 * 22 /
    // 256 = 11.
    EXPECT_NEAR(r->anim_state, 128, 2);
    EXPECT_NEAR(knob_x(s), 11, 1);
    int32_t at = r->anim_state;
    nu_obj_remove_state(s, NU_STATE_CHECKED);
    // The state is changed first and the event sent by hand, as no click is involved; the switch
    // then starts its way back.
    nu_obj_send_event(s, NU_EVENT_VALUE_CHANGED, nullptr);
    // Fetched again, because the way back has its own start, end and duration.
    a = nu_anim_get(s, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->start_value, at);
    EXPECT_EQ(a->end_value, 0);
    // From 128 the way back takes 200 * 128 / 256 = 100 ms, so the knob keeps its speed.
    EXPECT_EQ(a->duration, 200 * at / 256);
    step((uint32_t)a->duration / 2);
    EXPECT_NEAR(r->anim_state, at / 2, 2);
    // Half of the duration has passed already, so a full one runs past the end. The animation then
    // removes itself and the state returns to its resting value.
    step((uint32_t)a->duration);
    EXPECT_EQ(r->anim_state, NU_SWITCH_ANIM_STATE_INV);
    EXPECT_EQ(nu_anim_get(s, nullptr), nullptr);
    EXPECT_EQ(knob_x(s), 0);
}

}  // namespace
