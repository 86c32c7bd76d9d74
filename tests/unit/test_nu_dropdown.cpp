// Drop-downs: the defaults, adding options, the selection's limits, opening
// upward near the screen's bottom, keys and ESC in the open list, a click
// on an option, a scrolled release selecting nothing, and the drawing.
#include "tests/unit/nu_widget_fixture.h"
#include "tests/unit/nu_widget_testutil.h"
#include "toolkit/widgets/nu_dropdown.h"

namespace {

// Fixture for the drop-down tests. Each drop-down comes from make(), which lays it out and has the
// fixture log its value changes, so a test can compare log to see what was reported. Each test
// ends by cleaning the screen.
class NuDropdown : public NuWidgetTest {
protected:
    nu_obj_t *make(int32_t x, int32_t y) {
        nu_obj_t *d = nu_dropdown_create(scr());
        nu_obj_set_pos(d, x, y);
        // Laid out at once, because tests read d->coords straight after make(), for instance to
        // aim a click.
        nu_obj_update_layout(d);
        watch_values(d);
        return d;
    }
    static std::string selected(nu_obj_t *d) {
        char buf[32];
        nu_dropdown_get_selected_str(d, buf, sizeof buf);
        return buf;
    }
    // Sends the key straight to the drop-down, with no group or input device between. The handler
    // gets a pointer to the local k, valid only during the call.
    void key(nu_obj_t *d, uint32_t k) { nu_obj_send_event(d, NU_EVENT_KEY, &k); }
};

TEST_F(NuDropdown, DefaultsOptionsAndSelection) {
    nu_obj_t *d = make(10, 10);
    EXPECT_EQ(nu_dropdown_get_option_count(d), 3u);
    EXPECT_EQ(selected(d), "Option 1");
    EXPECT_STREQ(nu_dropdown_get_options(d), "Option 1\nOption 2\nOption 3");
    EXPECT_EQ(nu_dropdown_get_dir(d), (uint32_t)NU_DIR_BOTTOM);
    EXPECT_FALSE(nu_dropdown_is_open(d));
    EXPECT_TRUE(reinterpret_cast<nu_dropdown_t *>(d)->static_txt);
    // With three options, index 99 is limited to the last one, 2.
    nu_dropdown_set_selected(d, 99);
    EXPECT_EQ(nu_dropdown_get_selected(d), 2u);
    EXPECT_EQ(selected(d), "Option 3");
    // Adding turns the static text into an owned copy.
    nu_dropdown_add_option(d, "X", 0);
    EXPECT_FALSE(reinterpret_cast<nu_dropdown_t *>(d)->static_txt);
    nu_dropdown_add_option(d, "Y", NU_DROPDOWN_POS_LAST);
    // Positions count in the text as it is by then: Z at 2 goes after X and Option 1, and 40 lies
    // past the six options present when W is added.
    nu_dropdown_add_option(d, "Z", 2);
    nu_dropdown_add_option(d, "W", 40);    // past the end: appended
    EXPECT_STREQ(nu_dropdown_get_options(d), "X\nOption 1\nZ\nOption 2\nOption 3\nY\nW");
    EXPECT_EQ(nu_dropdown_get_option_count(d), 7u);
    EXPECT_EQ(nu_dropdown_get_option_index(d, "Z"), 2);
    EXPECT_EQ(nu_dropdown_get_option_index(d, "W"), 6);
    // Only a whole option matches. "Option" begins three of them and is still not found.
    EXPECT_EQ(nu_dropdown_get_option_index(d, "Option"), -1);
    // No options: the selection stays 0 whatever asks for it.
    nu_dropdown_clear_options(d);
    EXPECT_EQ(nu_dropdown_get_option_count(d), 0u);
    EXPECT_STREQ(nu_dropdown_get_options(d), "");
    EXPECT_EQ(selected(d), "");
    nu_dropdown_set_selected(d, 5);
    EXPECT_EQ(nu_dropdown_get_selected(d), 0u);
    int32_t turn = 3;
    // Open and empty, the list has no last index to stop at, so a turn of 3 must not move the
    // selection.
    nu_dropdown_open(d);
    nu_obj_send_event(d, NU_EVENT_ROTARY, &turn);
    EXPECT_EQ(nu_dropdown_get_selected(d), 0u);
    // The first option added to an empty text gets no line break before it.
    nu_dropdown_add_option(d, "only", 0);
    EXPECT_STREQ(nu_dropdown_get_options(d), "only");
    // Cuts of the selected text keep whole letters; size 0 writes nothing.
    nu_dropdown_set_options(d, "\xC3\xA9\xC3\xA9\nb");
    char buf[4] = "xyz";
    nu_dropdown_get_selected_str(d, buf, 0);
    EXPECT_STREQ(buf, "xyz");
    nu_dropdown_get_selected_str(d, buf, 4);
    EXPECT_STREQ(buf, "\xC3\xA9");
    nu_obj_clean(scr());
}

TEST_F(NuDropdown, OpensUpwardNearTheBottom) {
    // The two stand in different columns, so both lists can be open side by side: y 110 leaves too
    // little room below, y 10 leaves enough.
    nu_obj_t *low = make(10, 110), *high = make(120, 10);
    nu_dropdown_open(low);
    nu_dropdown_open(high);
    nu_obj_t *ll = nu_dropdown_get_list(low), *hl = nu_dropdown_get_list(high);
    nu_obj_update_layout(scr());
    EXPECT_TRUE(nu_dropdown_is_open(low));
    EXPECT_TRUE(nu_obj_has_state(low, NU_STATE_CHECKED));
    // Coordinates are inclusive: y2 is the box's own last row, so boxes that touch differ by one.
    EXPECT_EQ(ll->coords.y2 + 1, low->coords.y1);    // above
    EXPECT_EQ(hl->coords.y1, high->coords.y2 + 1);   // below
    EXPECT_EQ(nu_obj_get_width(hl), nu_obj_get_width(high));
    EXPECT_EQ(nu_obj_get_parent(ll), scr());
    nu_dropdown_close(low);
    EXPECT_FALSE(nu_dropdown_is_open(low));
    EXPECT_FALSE(nu_obj_has_state(low, NU_STATE_CHECKED));
    nu_obj_clean(scr());
}

TEST_F(NuDropdown, KeysEscAndClicks) {
    nu_obj_t *d = make(10, 10);
    key(d, NU_KEY_DOWN);    // opens
    EXPECT_TRUE(nu_dropdown_is_open(d));
    key(d, NU_KEY_DOWN);
    key(d, NU_KEY_DOWN);
    // After the opening press, three more are enough to go from 0 past the last index, 2.
    key(d, NU_KEY_DOWN);    // stops at the last
    EXPECT_EQ(nu_dropdown_get_selected(d), 2u);
    // ESC closes the list and takes back the moves made in it: the selection returns to 0 and no
    // value change is logged.
    key(d, NU_KEY_ESC);
    EXPECT_FALSE(nu_dropdown_is_open(d));
    EXPECT_EQ(nu_dropdown_get_selected(d), 0u);
    EXPECT_EQ(log, "");
    // A click opens the list, a click on the third option selects it.
    nu_area_t c = d->coords;
    play(pointer, {{10, c.x1 + 20, c.y1 + 5, true}, {20, c.x1 + 20, c.y1 + 5, false}});
    ASSERT_TRUE(nu_dropdown_is_open(d));
    nu_obj_t *list = nu_dropdown_get_list(d);
    nu_obj_update_layout(scr());
    // One label holds all the options as lines of text, so there is no object for each option and
    // the point to click has to be computed.
    nu_obj_t *label = nu_obj_get_child(list, 0);
    int32_t pitch = nu_font_get_line_height(static_cast<const nu_font_t *>(nu_obj_get_style_text_font(label, 0))) +
                    nu_obj_get_style_text_line_space(label, 0);
    // The third line starts two pitches below the label's top, and 2 px more lands inside it. With
    // a pitch of 20 that is 42 px down.
    int32_t y = label->coords.y1 + 2 * pitch + 2;
    play(pointer, {{100, list->coords.x1 + 20, y, true}, {20, list->coords.x1 + 20, y, false}});
    EXPECT_FALSE(nu_dropdown_is_open(d));
    EXPECT_EQ(nu_dropdown_get_selected(d), 2u);
    EXPECT_EQ(selected(d), "Option 3");
    EXPECT_EQ(log, "V ");
    nu_obj_clean(scr());
}

TEST_F(NuDropdown, AScrolledReleaseSelectsNothing) {
    nu_obj_t *d = make(10, 10);
    std::string options = "0";
    // The line break goes before each number, so the text has 30 options and no empty one at the
    // end.
    for (int i = 1; i < 30; i++) options += "\n" + std::to_string(i);
    nu_dropdown_set_options(d, options.c_str());
    nu_dropdown_open(d);
    nu_obj_t *list = nu_dropdown_get_list(d);
    nu_obj_update_layout(scr());
    ASSERT_LT(list->coords.y2, 160);    // shorter than its options: it scrolls
    int32_t x = list->coords.x1 + 20, y = list->coords.y2 - 10;
    std::vector<nu_reading_t> rows = {{100, x, y, true}};
    // Eight steps of 8 px drag the list 64 px up. The release comes at the last pressed point, so
    // it adds no movement.
    for (int i = 1; i <= 8; i++) rows.push_back({10, x, y - 8 * i, true});
    rows.push_back({10, x, y - 64, false});
    play(pointer, rows);
    run(1000);
    EXPECT_GT(nu_obj_get_scroll_y(list), 0);
    EXPECT_TRUE(nu_dropdown_is_open(d));
    EXPECT_EQ(nu_dropdown_get_selected(d), 0u);
    EXPECT_EQ(log, "");
    nu_obj_clean(scr());
}

TEST_F(NuDropdown, GoldensClosedAndOpen) {
    nu_obj_t *d = make(10, 10);
    nu_dropdown_set_selected(d, 1);
    EXPECT_EQ(golden("dropdown_closed"), "");
    nu_dropdown_open(d);
    EXPECT_EQ(golden("dropdown_open"), "");
    nu_obj_clean(scr());
}

TEST_F(NuDropdown, AMemoryErrorWhileDrawingTheListRestoresItsStateAndClip) {
    nu_obj_t *d = make(10, 10);
    nu_dropdown_open(d);
    nu_obj_t *list = nu_dropdown_get_list(d);
    nu_obj_update_layout(scr());
    // Set directly, as no pointer is pressing: option 1 counts as pressed while 0 is selected,
    // which gives the drawing two different rows to mark.
    reinterpret_cast<nu_dropdown_t *>(d)->pr_opt_id = 1;    // pressed and selected options differ
    uint16_t state = list->state;
    nu_draw_buf_t *buf = nu_draw_buf_create(240, 160, NU_COLOR_FORMAT_XRGB8888, 0);
    nu_layer_t layer;
    nu_render_layer_init(&layer, buf, 0, 0);
    kl_value_t exc = nu_test_raised_with_full_heap([&] { nu_obj_send_event(list, NU_EVENT_DRAW_POST, &layer); });
    // Proves that the drawing did raise. Without it the checks below could pass with nothing
    // interrupted.
    EXPECT_NE(exc, KL_NULL);
    EXPECT_EQ(list->state, state);
    EXPECT_EQ(list->skip_transition, 0);
    // The whole 240 x 160 buffer in inclusive corners. A clip still narrowed to one row would show
    // here.
    EXPECT_EQ(nu_area_text(layer._clip_area), "(0,0)-(239,159)");
    // Drained first, so that no drawing left in the layer refers to a destroyed buffer.
    nu_render_drain(&layer);
    nu_draw_buf_destroy(buf);
    nu_obj_clean(scr());
}

}    // namespace
