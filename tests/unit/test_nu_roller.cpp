// Rollers: the default options in the band, infinite pages and the short
// way across a page, flicks landing on a whole option, focus leaving, the
// visible row count, the selected text's copy, and the drawing.
#include "tests/unit/nu_widget_fixture.h"
#include "tests/unit/nu_widget_testutil.h"
#include "toolkit/core/nu_subject.h"
#include "toolkit/widgets/nu_roller.h"

namespace {

class NuRoller : public NuWidgetTest {
protected:
    static nu_roller_t *ro(nu_obj_t *r) { return reinterpret_cast<nu_roller_t *>(r); }
    static nu_obj_t *label(nu_obj_t *r) { return nu_obj_get_child(r, 0); }
    static int32_t pitch(nu_obj_t *r) {
        return nu_font_get_line_height(static_cast<const nu_font_t *>(nu_obj_get_style_text_font(r, NU_PART_MAIN))) +
               nu_obj_get_style_text_line_space(r, NU_PART_MAIN);
    }
    // The label's y that puts line `line` in the middle of the band.
    static int32_t centred_y(nu_obj_t *r, uint32_t line) {
        int32_t lh = nu_font_get_line_height(static_cast<const nu_font_t *>(nu_obj_get_style_text_font(r, NU_PART_MAIN)));
        return nu_obj_get_content_height(r) / 2 - lh / 2 - (int32_t)line * pitch(r);
    }
    nu_obj_t *make() {
        nu_obj_t *r = nu_roller_create(scr());
        nu_obj_set_pos(r, 20, 10);
        nu_obj_update_layout(r);
        watch_values(r);
        return r;
    }
    std::string selected(nu_obj_t *r) {
        char buf[32];
        nu_roller_get_selected_str(r, buf, sizeof buf);
        return buf;
    }
};

TEST_F(NuRoller, DefaultsAndTheSelectedText) {
    nu_obj_t *r = make();
    EXPECT_EQ(nu_roller_get_option_count(r), 5u);
    EXPECT_EQ(nu_roller_get_selected(r), 0u);
    EXPECT_EQ(selected(r), "Option 1");
    EXPECT_EQ(nu_obj_get_style_y(label(r), NU_PART_MAIN), centred_y(r, 0));
    nu_roller_set_selected(r, 3, false);
    EXPECT_EQ(selected(r), "Option 4");
    EXPECT_EQ(nu_obj_get_style_y(label(r), NU_PART_MAIN), centred_y(r, 3));
    nu_roller_set_selected(r, 99, false);    // capped at the last
    EXPECT_EQ(nu_roller_get_selected(r), 4u);
    // Short buffers: size 0 writes nothing, a cut never splits a letter.
    nu_roller_set_options(r, "\xC3\xA9t\xC3\xA9\nb", NU_ROLLER_MODE_NORMAL);    // "été"
    char buf[8] = "xxxxxxx";
    nu_roller_get_selected_str(r, buf, 0);
    EXPECT_STREQ(buf, "xxxxxxx");
    struct {
        uint32_t size;
        const char *text;
    } cuts[] = {{1, ""}, {2, ""}, {3, "\xC3\xA9"}, {4, "\xC3\xA9t"}, {5, "\xC3\xA9t"}, {6, "\xC3\xA9t\xC3\xA9"}};
    for (auto &c : cuts) {
        nu_roller_get_selected_str(r, buf, c.size);
        EXPECT_STREQ(buf, c.text) << c.size;
    }
    nu_obj_clean(scr());
}

TEST_F(NuRoller, InfinitePagesAndTheShortWayAcrossAPage) {
    nu_obj_t *r = make();
    // Rows of 18 px: 1000 / (3 x 18) = 18 pages, capped at 15.
    nu_obj_set_style_text_line_space(r, 18 - (pitch(r) - nu_obj_get_style_text_line_space(r, NU_PART_MAIN)), 0);
    ASSERT_EQ(pitch(r), 18);
    nu_roller_set_options(r, "a\nb\nc", NU_ROLLER_MODE_INFINITE);
    EXPECT_EQ(ro(r)->inf_page_cnt, 15u);
    EXPECT_EQ(nu_roller_get_option_count(r), 3u);
    EXPECT_EQ(ro(r)->sel_opt_id, 21u);    // the first option of the middle page
    EXPECT_EQ(nu_roller_get_selected(r), 0u);
    nu_roller_set_selected(r, 2, false);
    EXPECT_EQ(ro(r)->sel_opt_id, 23u);
    // From c to a: one row forward onto the next page, then back to the
    // middle page once the animation ends.
    nu_roller_set_selected(r, 0, true);
    EXPECT_EQ(ro(r)->sel_opt_id, 24u);
    run(1000);
    EXPECT_EQ(ro(r)->sel_opt_id, 21u);
    EXPECT_EQ(nu_obj_get_style_y(label(r), NU_PART_MAIN), centred_y(r, 21));
    for (uint32_t i = 0; i < 6; i++) {
        nu_roller_set_selected(r, i % 3, false);
        EXPECT_EQ(nu_roller_get_selected(r), i % 3);
    }
    nu_obj_clean(scr());
}

TEST_F(NuRoller, AFlickLandsOnAWholeOption) {
    nu_obj_t *r = make();
    std::string options = "0";
    for (int i = 1; i < 40; i++) options += "\n" + std::to_string(i);
    nu_roller_set_options(r, options.c_str(), NU_ROLLER_MODE_NORMAL);
    nu_obj_update_layout(r);
    int32_t x = r->coords.x1 + 20, y = r->coords.y1 + 100;
    // A drag up by 60 px in 10 ms steps, then released while moving.
    std::vector<nu_reading_t> rows = {{10, x, y, true}};
    for (int i = 1; i <= 6; i++) rows.push_back({10, x, y - 10 * i, true});
    rows.push_back({10, x, y - 70, false});
    for (uint8_t friction : {10, 0}) {    // 0: no decay, the sum still ends
        nu_roller_set_selected(r, 0, false);
        log.clear();
        pointer->scroll_throw = friction;
        play(pointer, rows);
        run(1000);
        uint32_t sel = nu_roller_get_selected(r);
        EXPECT_EQ(log, "V ") << (int)friction;
        // The drag alone moved about 70 / pitch rows; with a decay of 10 % the
        // throw carries on, without one the sum stops after its first step.
        if (friction != 0) EXPECT_GT((int32_t)sel, 70 / pitch(r));
        else EXPECT_GE((int32_t)sel, 60 / pitch(r));
        EXPECT_EQ(nu_obj_get_style_y(label(r), NU_PART_MAIN), centred_y(r, sel)) << (int)friction;
    }
    // A click without a drag picks the option under the point.
    nu_roller_set_selected(r, 5, false);
    play(pointer, {{50, x, r->coords.y1 + nu_obj_get_height(r) / 2 + pitch(r), true},
                   {20, x, r->coords.y1 + nu_obj_get_height(r) / 2 + pitch(r), false}});
    run(1000);
    EXPECT_EQ(nu_roller_get_selected(r), 6u);
    nu_obj_clean(scr());
}

TEST_F(NuRoller, FocusLeavingRestoresTheCommittedOption) {
    nu_obj_t *r = make();
    nu_roller_set_selected(r, 1, false);
    uint32_t down = NU_KEY_DOWN, up = NU_KEY_UP;
    nu_obj_send_event(r, NU_EVENT_KEY, &down);
    nu_obj_send_event(r, NU_EVENT_KEY, &down);
    EXPECT_EQ(nu_roller_get_selected(r), 3u);
    EXPECT_EQ(ro(r)->sel_opt_id_ori, 1u);
    nu_obj_send_event(r, NU_EVENT_DEFOCUSED, nullptr);
    run(1000);
    EXPECT_EQ(nu_roller_get_selected(r), 1u);
    EXPECT_EQ(nu_obj_get_style_y(label(r), NU_PART_MAIN), centred_y(r, 1));
    // Keys stop at the ends.
    nu_roller_set_selected(r, 0, false);
    nu_obj_send_event(r, NU_EVENT_KEY, &up);
    EXPECT_EQ(nu_roller_get_selected(r), 0u);
    nu_obj_clean(scr());
}

TEST_F(NuRoller, VisibleRowsAndTheBand) {
    nu_obj_t *r = make();
    nu_roller_set_visible_row_count(r, 3);
    nu_obj_update_layout(r);
    EXPECT_EQ(nu_obj_get_height(r), 3 * pitch(r) + 2 * nu_obj_get_style_border_width(r, NU_PART_MAIN));
    nu_roller_set_selected(r, 2, false);
    // Outside the band the options come from the label; inside the band the
    // roller draws the whole text again, clipped to the band.
    std::vector<nu_queued_t> labels = nu_test_queued_of(nu_test_queued(r), NU_DRAW_TASK_TYPE_LABEL);
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_LT(labels[0].clip.y2, labels[2].clip.y1);
    EXPECT_LT(labels[2].clip.y2, labels[1].clip.y1);
    EXPECT_EQ(golden("roller_three_rows"), "");
    nu_obj_clean(scr());
}

// Counts the notifications of a subject.
void count_cb(nu_observer_t *o, nu_subject_t *) { ++*static_cast<int *>(o->user_data); }

TEST_F(NuRoller, ABoundSubjectFollowsClicksAndMovesTheRollerAtOnce) {
    nu_obj_t *r = make();
    nu_subject_t s;
    nu_subject_init_int(&s, 0);
    int notes = 0;
    nu_observer_t *counter = nu_subject_add_observer(&s, count_cb, &notes);
    ASSERT_NE(nu_roller_bind_value(r, &s), nullptr);
    notes = 0;
    int32_t x = r->coords.x1 + 20, y = r->coords.y1 + nu_obj_get_height(r) / 2 + pitch(r);
    play(pointer, {{50, x, y, true}, {20, x, y, false}});    // the option below the band
    EXPECT_EQ(nu_subject_get_int(&s), 1);
    EXPECT_EQ(notes, 1);
    // The subject moves the roller without animation.
    nu_subject_set_int(&s, 3);
    EXPECT_EQ(nu_roller_get_selected(r), 3u);
    EXPECT_EQ(nu_obj_get_style_y(label(r), NU_PART_MAIN), centred_y(r, 3));
    nu_subject_remove_all_obj(&s, r);
    nu_subject_set_int(&s, 0);
    EXPECT_EQ(nu_roller_get_selected(r), 3u);
    nu_observer_remove(counter);
    nu_obj_clean(scr());
}

}    // namespace
