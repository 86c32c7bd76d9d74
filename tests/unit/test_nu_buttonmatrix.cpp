// Button matrices: the layout by rows and width units, control bits across
// new maps, one-checked mode, when VALUE_CHANGED is sent, key navigation,
// presses in the gaps, the focus with no button to select, and a memory
// error while drawing.
#include "tests/unit/nu_widget_fixture.h"
#include "tests/unit/nu_widget_testutil.h"
#include "toolkit/widgets/nu_buttonmatrix.h"

namespace {

class NuButtonMatrix : public NuWidgetTest {
protected:
    // Logs "V<index> " for every VALUE_CHANGED.
    static void log_index_cb(nu_event_t *e) {
        NuButtonMatrix *t = static_cast<NuButtonMatrix *>(nu_event_get_user_data(e));
        t->log += "V" + std::to_string(*static_cast<uint32_t *>(nu_event_get_param(e))) + " ";
    }
    nu_obj_t *make(const char *const *map, int32_t w = 200, int32_t h = 100) {
        nu_obj_t *m = nu_buttonmatrix_create(scr());
        nu_obj_set_size(m, w, h);
        nu_obj_set_pos(m, 10, 10);
        if (map != nullptr) nu_buttonmatrix_set_map(m, map);
        nu_obj_update_layout(m);
        nu_obj_add_event_cb(m, log_index_cb, NU_EVENT_VALUE_CHANGED, this);
        return m;
    }
    static nu_buttonmatrix_t *bm(nu_obj_t *m) { return reinterpret_cast<nu_buttonmatrix_t *>(m); }
    // The centre of button id, in screen coordinates.
    static nu_point_t centre(nu_obj_t *m, uint32_t id) {
        const nu_area_t &a = bm(m)->button_areas[id];
        return {m->coords.x1 + (a.x1 + a.x2) / 2, m->coords.y1 + (a.y1 + a.y2) / 2};
    }
    void key(nu_obj_t *m, uint32_t k) { nu_obj_send_event(m, NU_EVENT_KEY, &k); }
};

const char *const abc_map[] = {"A", "B", "\n", "C", ""};

TEST_F(NuButtonMatrix, RowsAndWidthUnits) {
    nu_obj_t *m = make(abc_map);
    nu_buttonmatrix_t *b = bm(m);
    EXPECT_EQ(b->btn_cnt, 3u);
    EXPECT_EQ(b->row_cnt, 2u);
    EXPECT_STREQ(nu_buttonmatrix_get_button_text(m, 2), "C");
    EXPECT_EQ(nu_buttonmatrix_get_button_text(m, 3), nullptr);
    EXPECT_EQ(nu_buttonmatrix_get_button_text(m, NU_BUTTONMATRIX_BUTTON_NONE), nullptr);
    // The card's border is on every side: the buttons start inside it.
    int32_t bw = nu_obj_get_style_border_width(m, NU_PART_MAIN);
    int32_t pl = nu_obj_get_style_pad_left(m, NU_PART_MAIN) + bw, pt = nu_obj_get_style_pad_top(m, NU_PART_MAIN) + bw;
    int32_t gap = nu_obj_get_style_pad_column(m, NU_PART_MAIN), rgap = nu_obj_get_style_pad_row(m, NU_PART_MAIN);
    int32_t w = nu_obj_get_content_width(m), h = nu_obj_get_content_height(m);
    ASSERT_GT(gap, 0);
    // Two rows share the height less one row gap; C spans the whole width.
    EXPECT_EQ(b->button_areas[0].y1, pt);
    EXPECT_EQ(b->button_areas[0].y2, pt + (h - rgap) / 2 - 1);
    EXPECT_EQ(b->button_areas[2].y1, pt + rgap + (h - rgap) / 2);
    EXPECT_EQ(b->button_areas[2].x1, pl);
    EXPECT_EQ(b->button_areas[2].x2, pl + w - 1);
    // A 2:1 row: A takes two thirds of the width less the gap.
    nu_buttonmatrix_set_button_width(m, 0, 2);
    EXPECT_EQ(b->button_areas[0].x1, pl);
    EXPECT_EQ(b->button_areas[0].x2, pl + (w - gap) * 2 / 3 - 1);
    EXPECT_EQ(b->button_areas[1].x1, pl + gap + (w - gap) * 2 / 3);
    EXPECT_EQ(b->button_areas[1].x2, pl + gap + (w - gap) - 1);
    // Width 0 counts as 1, and only bits 0-3 are the width.
    nu_buttonmatrix_set_button_width(m, 0, 16);
    EXPECT_EQ(b->ctrl_bits[0], 0u);
    EXPECT_EQ(b->button_areas[0].x2, pl + (w - gap) / 2 - 1);
    nu_obj_clean(scr());
}

TEST_F(NuButtonMatrix, ControlBitsSurviveOnlyASameCountMap) {
    static const char *const xyz[] = {"X", "\n", "Y", "Z", nullptr};    // a null entry ends a map too
    static const char *const four[] = {"1", "2", "3", "4", ""};
    nu_obj_t *m = make(abc_map);
    nu_buttonmatrix_set_button_ctrl(m, 1, NU_BUTTONMATRIX_CTRL_CHECKABLE | NU_BUTTONMATRIX_CTRL_HIDDEN);
    nu_buttonmatrix_set_button_ctrl(m, 7, NU_BUTTONMATRIX_CTRL_HIDDEN);    // out of range: nothing
    nu_buttonmatrix_set_map(m, xyz);
    EXPECT_EQ(bm(m)->btn_cnt, 3u);
    EXPECT_TRUE(nu_buttonmatrix_has_button_ctrl(m, 1, NU_BUTTONMATRIX_CTRL_CHECKABLE | NU_BUTTONMATRIX_CTRL_HIDDEN));
    EXPECT_STREQ(nu_buttonmatrix_get_button_text(m, 1), "Y");
    nu_buttonmatrix_set_map(m, nullptr);
    EXPECT_EQ(nu_buttonmatrix_get_map(m), xyz);
    nu_buttonmatrix_set_map(m, four);
    EXPECT_EQ(bm(m)->btn_cnt, 4u);
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(bm(m)->ctrl_bits[i], 0u) << i;
    EXPECT_FALSE(nu_buttonmatrix_has_button_ctrl(m, 4, 0));
    // A control map is copied for the current count and lays the map out.
    const uint32_t ctrl[] = {2, 1, 1, NU_BUTTONMATRIX_CTRL_DISABLED | 1};
    nu_buttonmatrix_set_ctrl_map(m, ctrl);
    EXPECT_GT(nu_area_get_width(&bm(m)->button_areas[0]), nu_area_get_width(&bm(m)->button_areas[1]));
    EXPECT_TRUE(nu_buttonmatrix_has_button_ctrl(m, 3, NU_BUTTONMATRIX_CTRL_DISABLED));
    nu_obj_clean(scr());
}

TEST_F(NuButtonMatrix, OneCheckedKeepsTheLastPressedChecked) {
    nu_obj_t *m = make(abc_map);
    nu_buttonmatrix_set_button_ctrl_all(m, NU_BUTTONMATRIX_CTRL_CHECKABLE);
    nu_buttonmatrix_set_button_ctrl(m, 0, NU_BUTTONMATRIX_CTRL_CHECKED);
    nu_buttonmatrix_set_button_ctrl(m, 2, NU_BUTTONMATRIX_CTRL_CHECKED);
    nu_buttonmatrix_set_one_checked(m, true);    // keeps at most button 0
    EXPECT_TRUE(nu_buttonmatrix_get_one_checked(m));
    EXPECT_TRUE(nu_buttonmatrix_has_button_ctrl(m, 0, NU_BUTTONMATRIX_CTRL_CHECKED));
    EXPECT_FALSE(nu_buttonmatrix_has_button_ctrl(m, 2, NU_BUTTONMATRIX_CTRL_CHECKED));
    nu_point_t c0 = centre(m, 0), c2 = centre(m, 2);
    play(pointer, {{10, c0.x, c0.y, true}, {20, c0.x, c0.y, false}});    // a checked one stays checked
    EXPECT_TRUE(nu_buttonmatrix_has_button_ctrl(m, 0, NU_BUTTONMATRIX_CTRL_CHECKED));
    play(pointer, {{10, c2.x, c2.y, true}, {20, c2.x, c2.y, false}});
    EXPECT_FALSE(nu_buttonmatrix_has_button_ctrl(m, 0, NU_BUTTONMATRIX_CTRL_CHECKED));
    EXPECT_TRUE(nu_buttonmatrix_has_button_ctrl(m, 2, NU_BUTTONMATRIX_CTRL_CHECKED));
    // Leaving the mode also keeps at most button 0 checked; then a release
    // toggles.
    nu_buttonmatrix_set_one_checked(m, false);
    EXPECT_FALSE(nu_buttonmatrix_has_button_ctrl(m, 2, NU_BUTTONMATRIX_CTRL_CHECKED));
    for (bool checked : {true, false}) {
        play(pointer, {{10, c2.x, c2.y, true}, {20, c2.x, c2.y, false}});
        EXPECT_EQ(nu_buttonmatrix_has_button_ctrl(m, 2, NU_BUTTONMATRIX_CTRL_CHECKED), checked);
    }
    // One-checked on an empty map touches nothing.
    static const char *const empty[] = {""};
    nu_buttonmatrix_set_map(m, empty);
    EXPECT_EQ(bm(m)->btn_cnt, 0u);
    nu_buttonmatrix_set_one_checked(m, true);
    EXPECT_TRUE(nu_test_queued_of(nu_test_queued(m), NU_DRAW_TASK_TYPE_LABEL).empty());
    nu_obj_clean(scr());
}

TEST_F(NuButtonMatrix, WhenValueChangedIsSent) {
    nu_obj_t *m = make(abc_map);
    nu_buttonmatrix_set_button_ctrl(m, 1, NU_BUTTONMATRIX_CTRL_CLICK_TRIG);
    nu_buttonmatrix_set_button_ctrl(m, 2, NU_BUTTONMATRIX_CTRL_NO_REPEAT);
    struct {
        uint32_t id;
        const char *log;
    } cases[] = {
        {0, "V0 | V0 V0 | "},    // on press and on every repeat (from 400 ms, then each 100 ms)
        {1, "| V1 V1 | V1 "},    // on release, not on press; repeats still count
        {2, "V2 | | "},          // no repeats
    };
    for (auto &c : cases) {
        log.clear();
        nu_point_t p = centre(m, c.id);
        play(pointer, {{10, p.x, p.y, true}});
        log += "| ";
        play(pointer, {{200, p.x, p.y, true}, {210, p.x, p.y, true}, {110, p.x, p.y, true}, {110, p.x, p.y, true}});
        log += "| ";
        play(pointer, {{10, p.x, p.y, false}});
        EXPECT_EQ(log, c.log) << c.id;
        EXPECT_EQ(nu_buttonmatrix_get_selected_button(m), c.id);    // the selection stays after release
    }
    // A press that slides off its button selects none and sends nothing.
    log.clear();
    nu_buttonmatrix_set_button_ctrl(m, 0, NU_BUTTONMATRIX_CTRL_CLICK_TRIG);
    nu_point_t a = centre(m, 0), c = centre(m, 2);
    play(pointer, {{10, a.x, a.y, true}, {20, a.x, a.y, true}, {20, c.x, c.y, true}, {20, c.x, c.y, false}});
    EXPECT_EQ(log, "");
    EXPECT_EQ(nu_buttonmatrix_get_selected_button(m), (uint32_t)NU_BUTTONMATRIX_BUTTON_NONE);
    // Disabled buttons are not pressable.
    nu_buttonmatrix_set_button_ctrl(m, 2, NU_BUTTONMATRIX_CTRL_DISABLED);
    play(pointer, {{10, c.x, c.y, true}, {20, c.x, c.y, false}});
    EXPECT_EQ(log, "");
    EXPECT_EQ(nu_buttonmatrix_get_selected_button(m), (uint32_t)NU_BUTTONMATRIX_BUTTON_NONE);
    nu_obj_clean(scr());
}

TEST_F(NuButtonMatrix, ArrowsSkipHiddenAndDisabledButtons) {
    static const char *const map[] = {"0", "1", "2", "\n", "3", "4", "5", ""};
    nu_obj_t *m = make(map);
    nu_buttonmatrix_set_button_ctrl(m, 1, NU_BUTTONMATRIX_CTRL_HIDDEN);
    nu_buttonmatrix_set_button_ctrl(m, 4, NU_BUTTONMATRIX_CTRL_DISABLED);
    struct {
        uint32_t from, key, to;
    } cases[] = {
        {NU_BUTTONMATRIX_BUTTON_NONE, NU_KEY_RIGHT, 0}, {0, NU_KEY_RIGHT, 2}, {3, NU_KEY_RIGHT, 5},
        {5, NU_KEY_RIGHT, 0},    // wraps
        {0, NU_KEY_LEFT, 5},     // wraps backward
        {5, NU_KEY_LEFT, 3},     {2, NU_KEY_LEFT, 0}, {NU_BUTTONMATRIX_BUTTON_NONE, NU_KEY_DOWN, 0},
        {0, NU_KEY_DOWN, 3},     {2, NU_KEY_DOWN, 5}, {5, NU_KEY_UP, 2},
        {3, NU_KEY_UP, 0},
        {2, NU_KEY_UP, 2},       // nothing above: stays
    };
    for (auto &c : cases) {
        nu_buttonmatrix_set_selected_button(m, c.from);
        key(m, c.key);
        EXPECT_EQ(nu_buttonmatrix_get_selected_button(m), c.to) << c.from << " key " << c.key;
    }
    nu_buttonmatrix_set_selected_button(m, 6);    // out of range: ignored
    EXPECT_EQ(nu_buttonmatrix_get_selected_button(m), 2u);
    nu_buttonmatrix_set_button_ctrl_all(m, NU_BUTTONMATRIX_CTRL_DISABLED);
    for (uint32_t k : {NU_KEY_RIGHT, NU_KEY_LEFT}) {
        nu_buttonmatrix_set_selected_button(m, 2);
        key(m, k);
        EXPECT_EQ(nu_buttonmatrix_get_selected_button(m), (uint32_t)NU_BUTTONMATRIX_BUTTON_NONE) << k;
    }
    key(m, NU_KEY_DOWN);
    EXPECT_EQ(nu_buttonmatrix_get_selected_button(m), (uint32_t)NU_BUTTONMATRIX_BUTTON_NONE);
    nu_obj_clean(scr());
}

TEST_F(NuButtonMatrix, APressInAGapTakesTheNearerButton) {
    nu_obj_t *m = make(abc_map);
    nu_obj_set_style_pad_column(m, 10, 0);
    nu_obj_set_style_pad_row(m, 10, 0);
    nu_obj_update_layout(m);
    const nu_area_t &a = bm(m)->button_areas[0], &b = bm(m)->button_areas[1], &c = bm(m)->button_areas[2];
    ASSERT_EQ(b.x1 - a.x2, 11);
    int32_t x0 = m->coords.x1, y0 = m->coords.y1, ymid = y0 + (a.y1 + a.y2) / 2;
    struct {
        int32_t x, y;
        uint32_t id;
    } cases[] = {
        {x0 + a.x2 + 6, ymid, 0},        // half gap 10 / 2 + 1 = 6 from A
        {x0 + a.x2 + 7, ymid, 1},        // and from B
        {x0 + (a.x1 + a.x2) / 2, y0 + a.y2 + 6, 0},
        {x0 + (a.x1 + a.x2) / 2, y0 + a.y2 + 7, 2},    // the widened areas overlap: the first wins
    };
    for (auto &k : cases) {
        play(pointer, {{10, k.x, k.y, true}, {20, k.x, k.y, false}});
        EXPECT_EQ(nu_buttonmatrix_get_selected_button(m), k.id) << k.x << "," << k.y;
    }
    nu_obj_clean(scr());
}

TEST_F(NuButtonMatrix, FocusWithNoQualifyingButtonSelectsNone) {
    nu_indev_delete(pointer);
    nu_indev_t *kp = device(NU_INDEV_TYPE_KEYPAD, nu_replay_encoder);
    nu_obj_t *m = make(abc_map);
    nu_buttonmatrix_set_button_ctrl(m, 0, NU_BUTTONMATRIX_CTRL_HIDDEN);
    nu_obj_send_event(m, NU_EVENT_FOCUSED, nullptr);    // the first registered device: a keypad
    EXPECT_EQ(nu_buttonmatrix_get_selected_button(m), 1u);
    // One-checked with nothing checked: none, and the later events leave
    // every button as it was.
    nu_buttonmatrix_set_selected_button(m, NU_BUTTONMATRIX_BUTTON_NONE);
    nu_buttonmatrix_set_button_ctrl_all(m, NU_BUTTONMATRIX_CTRL_CHECKABLE);
    nu_buttonmatrix_set_one_checked(m, true);
    nu_obj_send_event(m, NU_EVENT_FOCUSED, nullptr);
    EXPECT_EQ(nu_buttonmatrix_get_selected_button(m), (uint32_t)NU_BUTTONMATRIX_BUTTON_NONE);
    for (uint32_t code : {NU_EVENT_PRESSED, NU_EVENT_LONG_PRESSED_REPEAT, NU_EVENT_RELEASED})
        nu_obj_send_event(m, code, nullptr);
    EXPECT_EQ(log, "");
    for (uint32_t i = 0; i < 3; i++) EXPECT_FALSE(nu_buttonmatrix_has_button_ctrl(m, i, NU_BUTTONMATRIX_CTRL_CHECKED));
    // All hidden: none as well.
    nu_buttonmatrix_set_one_checked(m, false);
    nu_buttonmatrix_set_button_ctrl_all(m, NU_BUTTONMATRIX_CTRL_HIDDEN);
    nu_obj_send_event(m, NU_EVENT_FOCUSED, nullptr);
    EXPECT_EQ(nu_buttonmatrix_get_selected_button(m), (uint32_t)NU_BUTTONMATRIX_BUTTON_NONE);
    nu_indev_delete(kp);
    nu_obj_clean(scr());
}

TEST_F(NuButtonMatrix, DrawsEachButtonInItsState) {
    static const char *const map[] = {"One", "Two", "\n", "Three", "Hid", "Off", ""};
    nu_obj_t *m = make(map, 220, 110);
    nu_buttonmatrix_set_button_ctrl(m, 1, NU_BUTTONMATRIX_CTRL_CHECKED);
    nu_buttonmatrix_set_button_ctrl(m, 3, NU_BUTTONMATRIX_CTRL_HIDDEN);
    nu_buttonmatrix_set_button_ctrl(m, 4, NU_BUTTONMATRIX_CTRL_DISABLED);
    nu_buttonmatrix_set_button_width(m, 2, 2);
    std::vector<nu_queued_t> labels = nu_test_queued_of(nu_test_queued(m), NU_DRAW_TASK_TYPE_LABEL);
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_EQ(labels[2].text, "Three");
    EXPECT_EQ(labels[3].label.base.id1, 4u);
    EXPECT_EQ(golden("buttonmatrix_states"), "");
    nu_obj_clean(scr());
}

TEST_F(NuButtonMatrix, AMemoryErrorWhileDrawingLeavesTheStateAsBefore) {
    nu_obj_t *m = make(abc_map);
    nu_buttonmatrix_set_button_ctrl(m, 1, NU_BUTTONMATRIX_CTRL_CHECKED);
    nu_obj_add_state(m, NU_STATE_FOCUSED);
    nu_buttonmatrix_set_selected_button(m, 0);
    nu_test_expect_draw_cut_short_harmless(m);
    nu_obj_clean(scr());
}

}    // namespace
