// Keyboards: the built-in maps with popovers off and on, the mode keys,
// READY and CANCEL to both partners, the sign key, maps shared by every
// keyboard, typing by pointer presses, a deleted text area, a bad mode, and
// a golden per built-in mode.
#include "tests/unit/nu_widget_fixture.h"
#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/widgets/nu_keyboard.h"
#include "toolkit/widgets/nu_textarea.h"
#include <string.h>

namespace {

// Drives keyboards through simulated pointer presses instead of sending key events directly, so
// layout, hit testing and the keyboard's own handler all take part. Events are collected in the
// inherited log, which a test clears itself when it wants to compare a later stretch alone.
class NuKeyboard : public NuWidgetTest {
protected:
    void TearDown() override {
        // Deletes the widgets while the fixture is still intact, because watch() has given their
        // callbacks a pointer to it.
        nu_obj_clean(scr());
        NuWidgetTest::TearDown();
    }
    // The cast relies on the keyboard's record beginning with that of a button matrix; it checks
    // nothing, so pass keyboards only.
    static nu_buttonmatrix_t *bm(nu_obj_t *kb) { return reinterpret_cast<nu_buttonmatrix_t *>(kb); }
    // The index of the button with the text, or -1.
    static int find(nu_obj_t *kb, const char *txt) {
        // Row breaks in a map are not buttons and take no index: in x, y, line break, z the z is
        // button 2.
        for (uint32_t i = 0; i < bm(kb)->btn_cnt; i++)
            if (strcmp(nu_buttonmatrix_get_button_text(kb, i), txt) == 0) return (int)i;
        return -1;
    }
    static bool any_popover(nu_obj_t *kb) {
        for (uint32_t i = 0; i < bm(kb)->btn_cnt; i++)
            if (nu_buttonmatrix_has_button_ctrl(kb, i, NU_BUTTONMATRIX_CTRL_POPOVER)) return true;
        return false;
    }
    // Presses and releases the key with the text.
    void tap(nu_obj_t *kb, const char *txt) {
        // A mode key swaps the map, so the button areas must be brought up to date before they are
        // read.
        nu_obj_update_layout(scr());
        int id = find(kb, txt);
        // A failed assertion returns here, before -1 can index the areas, but it ends just this
        // tap and the calling test runs on.
        ASSERT_GE(id, 0) << txt;
        const nu_area_t &a = bm(kb)->button_areas[id];
        // Button areas are relative to the keyboard, so its own corner is added to reach screen
        // coordinates for the centre of the key.
        int32_t x = kb->coords.x1 + (a.x1 + a.x2) / 2, y = kb->coords.y1 + (a.y1 + a.y2) / 2;
        play(pointer, {{10, x, y, true, 0, 0}, {10, x, y, false, 0, 0}, {10, x, y, false, 0, 0}});
    }
    static void log_cb(nu_event_t *e) {
        NuKeyboard *t = static_cast<NuKeyboard *>(nu_event_get_user_data(e));
        // Whatever is not a keyboard counts as the text area, so watch() should be given no third
        // kind of object.
        const char *who = nu_obj_has_class(nu_event_get_current_target_obj(e), &nu_keyboard_class) ? "kb" : "ta";
        t->log += std::string(nu_event_get_code(e) == NU_EVENT_READY ? "READY:" : "CANCEL:") + who + " ";
    }
    // A small text area above the keyboard.
    nu_obj_t *text_area() {
        nu_obj_t *ta = nu_textarea_create(scr());
        nu_obj_set_size(ta, 200, 40);
        return ta;
    }
    // Registers the two codes one by one because log_cb labels everything other than READY as
    // CANCEL.
    void watch(nu_obj_t *o) {
        nu_obj_add_event_cb(o, log_cb, NU_EVENT_READY, this);
        nu_obj_add_event_cb(o, log_cb, NU_EVENT_CANCEL, this);
    }
};

TEST_F(NuKeyboard, NewKeyboardShowsLowerCaseWithoutPopovers) {
    nu_obj_t *kb = nu_keyboard_create(scr());
    nu_obj_update_layout(scr());
    EXPECT_EQ(nu_obj_get_width(kb), 240);
    EXPECT_EQ(nu_obj_get_height(kb), 80);
    // With a height of 80, a last row of 159 puts the top at 80.
    EXPECT_EQ(kb->coords.y2, 159);
    EXPECT_EQ(nu_keyboard_get_mode(kb), NU_KEYBOARD_MODE_TEXT_LOWER);
    EXPECT_EQ(bm(kb)->btn_cnt, 40u);
    EXPECT_EQ(bm(kb)->row_cnt, 4u);
    EXPECT_STREQ(nu_keyboard_get_button_text(kb, 1), "q");
    EXPECT_FALSE(nu_obj_has_flag(kb, NU_OBJ_FLAG_CLICK_FOCUSABLE));
    // The table marks the letters POPOVER; the keyboard clears it while
    // popovers are off, and keeps every other bit.
    EXPECT_FALSE(any_popover(kb));
    EXPECT_FALSE(nu_buttonmatrix_get_popovers(kb));
    EXPECT_EQ(bm(kb)->ctrl_bits[1], 4u);
    EXPECT_EQ(bm(kb)->ctrl_bits[0], (uint32_t)NU_KEYBOARD_CTRL_BUTTON_FLAGS | 5);
    nu_keyboard_set_popovers(kb, true);
    EXPECT_TRUE(nu_buttonmatrix_get_popovers(kb));
    // The bit comes back once popovers are on, so hiding it earlier did not lose what the table
    // says.
    EXPECT_EQ(bm(kb)->ctrl_bits[1], (uint32_t)NU_BUTTONMATRIX_CTRL_POPOVER | 4);
    // A popover key sends its value on release, a plain one on press.
    nu_obj_t *ta = text_area();
    nu_keyboard_set_textarea(kb, ta);
    watch_values(kb);
    tap(kb, "q");
    // A single V shows that press and release do not both send the value.
    EXPECT_EQ(log, "V ");
    EXPECT_STREQ(nu_textarea_get_text(ta), "q");
    nu_obj_t *plain = nu_buttonmatrix_create(scr());
    // Created while kb has popovers on, so the setting belongs to one object and does not leak to
    // others.
    EXPECT_FALSE(nu_buttonmatrix_get_popovers(plain));
}

TEST_F(NuKeyboard, ModeKeysSwitchTheMaps) {
    nu_obj_t *kb = nu_keyboard_create(scr());
    // Each tap looks its key up in the map now shown, so the order matters: "abc" can be found
    // only after "ABC" has switched to upper case.
    tap(kb, "ABC");
    EXPECT_EQ(nu_keyboard_get_mode(kb), NU_KEYBOARD_MODE_TEXT_UPPER);
    EXPECT_STREQ(nu_keyboard_get_button_text(kb, 1), "Q");
    EXPECT_GE(find(kb, NU_SYMBOL_CLOSE), 0);
    tap(kb, "abc");
    EXPECT_EQ(nu_keyboard_get_mode(kb), NU_KEYBOARD_MODE_TEXT_LOWER);
    tap(kb, "1#");
    EXPECT_EQ(nu_keyboard_get_mode(kb), NU_KEYBOARD_MODE_SPECIAL);
    EXPECT_EQ(bm(kb)->btn_cnt, 40u);
    EXPECT_STREQ(nu_keyboard_get_button_text(kb, 0), "1");
    nu_keyboard_set_mode(kb, NU_KEYBOARD_MODE_NUMBER);
    EXPECT_EQ(bm(kb)->btn_cnt, 17u);
    // The number map has no mode keys, so a tap could not leave it; the test goes on by setting
    // the mode directly.
    for (const char *k : {"abc", "ABC", "1#"}) EXPECT_EQ(find(kb, k), -1) << k;
    // The user modes start as the lower-case map.
    nu_keyboard_set_mode(kb, NU_KEYBOARD_MODE_USER_3);
    EXPECT_STREQ(nu_keyboard_get_button_text(kb, 1), "q");
}

TEST_F(NuKeyboard, OkAndCloseReachBothPartners) {
    nu_obj_t *kb = nu_keyboard_create(scr());
    nu_obj_t *ta = text_area();
    nu_textarea_set_one_line(ta, true);
    watch(kb);
    watch(ta);
    tap(kb, NU_SYMBOL_OK);
    EXPECT_EQ(log, "READY:kb ");    // no text area linked yet: the keyboard alone
    log.clear();
    nu_keyboard_set_textarea(kb, ta);
    EXPECT_TRUE(nu_obj_has_flag(kb, NU_OBJ_FLAG_CLICKABLE));
    tap(kb, NU_SYMBOL_OK);
    tap(kb, NU_SYMBOL_KEYBOARD);
    tap(kb, NU_SYMBOL_NEW_LINE);
    // OK sends READY and the keyboard key sends CANCEL, to the keyboard first and then the text
    // area. The new line key adds the final READY:ta alone, because a one-line text area answers
    // it with READY and the keyboard sends none.
    EXPECT_EQ(log, "READY:kb READY:ta CANCEL:kb CANCEL:ta READY:ta ");
    EXPECT_STREQ(nu_textarea_get_text(ta), "");    // one line: the new line is refused
}

TEST_F(NuKeyboard, SignKeyKeepsTheCursorOnItsDigit) {
    nu_obj_t *kb = nu_keyboard_create(scr());
    nu_obj_t *ta = text_area();
    nu_keyboard_set_textarea(kb, ta);
    nu_keyboard_set_mode(kb, NU_KEYBOARD_MODE_NUMBER);
    // Without a sign, one is put in front and the cursor moves along: "12" at 1 becomes "-12" at
    // 2. An existing sign is swapped in place, so length and cursor stay. An empty text gets a
    // minus.
    struct {
        const char *text;
        int32_t cursor;
        const char *want;
        uint32_t want_cursor;
    } cases[] = {{"12", 1, "-12", 2}, {"-12", 2, "+12", 2}, {"+12", 3, "-12", 3}, {"", 0, "-", 1}};
    for (auto &c : cases) {
        nu_textarea_set_text(ta, c.text);
        nu_textarea_set_cursor_pos(ta, c.cursor);
        tap(kb, "+/-");
        EXPECT_STREQ(nu_textarea_get_text(ta), c.want) << c.text;
        EXPECT_EQ(nu_textarea_get_cursor_pos(ta), c.want_cursor) << c.text;
    }
}

TEST_F(NuKeyboard, SetMapIsSharedByEveryKeyboard) {
    static const char *const map[] = {"x", "y", "\n", "z", ""};
    // One entry per button and none for the row break, so the third entry belongs to "z".
    static const uint32_t ctrl[] = {1, 2, NU_BUTTONMATRIX_CTRL_POPOVER | 1};
    nu_obj_t *a = nu_keyboard_create(scr());
    nu_obj_t *b = nu_keyboard_create(scr());
    // With a already in this mode, set_map has to refresh the visible buttons at once, which the
    // count of 3 below checks.
    nu_keyboard_set_mode(a, NU_KEYBOARD_MODE_USER_2);
    nu_keyboard_set_map(a, NU_KEYBOARD_MODE_USER_2, map, ctrl);
    // Compares addresses: the keyboard hands back the caller's own array, so a map must live as
    // long as it is in use.
    EXPECT_EQ(nu_keyboard_get_map_array(a), map);
    EXPECT_EQ(bm(a)->btn_cnt, 3u);
    EXPECT_EQ(bm(a)->ctrl_bits[2], 1u);    // popovers off
    // b is still in lower case, so a new map for another mode leaves it alone until it switches.
    EXPECT_EQ(nu_keyboard_get_map_array(b)[1], std::string("q"));
    nu_keyboard_set_mode(b, NU_KEYBOARD_MODE_USER_2);
    EXPECT_EQ(nu_keyboard_get_map_array(b), map);
    EXPECT_EQ(bm(b)->ctrl_bits[1], 2u);
    // The shared tables outlive the test: put the built-in map back.
    nu_keyboard_set_map(a, NU_KEYBOARD_MODE_USER_2, NU_GLOBAL(keyboard_map)[0], NU_GLOBAL(keyboard_ctrl_map)[0]);
}

TEST_F(NuKeyboard, PressesTypeIntoTheTextArea) {
    nu_obj_t *ta = text_area();
    nu_obj_t *kb = nu_keyboard_create(scr());
    nu_keyboard_set_textarea(kb, ta);
    // Mode keys change the map and type nothing, so the seven taps leave four characters.
    for (const char *k : {"ABC", "H", "abc", "i", " ", "1#", "1"}) tap(kb, k);
    EXPECT_STREQ(nu_textarea_get_text(ta), "Hi 1");
    // From "Hi 1", q and backspace cancel out and two steps left put the cursor at 2. Then x gives
    // "Hix 1" with the cursor at 3, one step right passes the space, and y lands before the 1.
    for (const char *k : {"abc", "q", NU_SYMBOL_BACKSPACE, NU_SYMBOL_LEFT, NU_SYMBOL_LEFT, "x", NU_SYMBOL_RIGHT, "y"})
        tap(kb, k);
    EXPECT_STREQ(nu_textarea_get_text(ta), "Hix y1");
    // A deleted text area is forgotten; the keys then type nowhere.
    nu_obj_delete(ta);
    EXPECT_EQ(nu_keyboard_get_textarea(kb), nullptr);
    tap(kb, "w");
    // Relinking removes the watch from the previous partner.
    nu_obj_t *t1 = nu_textarea_create(scr());
    nu_obj_t *t2 = nu_textarea_create(scr());
    nu_keyboard_set_textarea(kb, t1);
    nu_keyboard_set_textarea(kb, t2);
    EXPECT_EQ(nu_obj_get_event_count(t1), 0u);
    // Deleting the keyboard must also take its callback off t2, or the text area would keep one
    // that refers to a keyboard already gone.
    nu_obj_delete(kb);
    EXPECT_EQ(nu_obj_get_event_count(t2), 0u);
}

TEST_F(NuKeyboard, BadModesAndPartnersFailTheCheck) {
    nu_obj_t *kb = nu_keyboard_create(scr());
    static const char *const map[] = {"x", ""};
    static const uint32_t ctrl[] = {1};
    EXPECT_NE(nu_check_message([&] { nu_keyboard_set_map(kb, (nu_keyboard_mode_t)8, map, ctrl); }), "");
    EXPECT_NE(nu_check_message([&] { nu_keyboard_set_mode(kb, (nu_keyboard_mode_t)9); }), "");
    // A plain object despite its name, so linking it fails for not being a text area.
    nu_obj_t *label = nu_obj_create(scr());
    EXPECT_NE(nu_check_message([&] { nu_keyboard_set_textarea(kb, label); }), "");
    // Mode and partner are as they were at creation: a rejected call must fail before it changes
    // anything.
    EXPECT_EQ(nu_keyboard_get_mode(kb), NU_KEYBOARD_MODE_TEXT_LOWER);
    EXPECT_EQ(nu_keyboard_get_textarea(kb), nullptr);
}

TEST_F(NuKeyboard, GoldenPerMode) {
    // Comes before the widgets are created, so that they are built on the 320 by 240 screen.
    open(320, 240);
    nu_obj_t *ta = nu_textarea_create(scr());
    nu_obj_set_size(ta, 300, 60);
    nu_obj_align(ta, NU_ALIGN_TOP_MID, 0, 10);
    nu_obj_t *kb = nu_keyboard_create(scr());
    nu_keyboard_set_textarea(kb, ta);
    // Ordered by mode value, since the loop uses its index both as the mode and to pick the name.
    const char *names[] = {"keyboard_lower", "keyboard_upper", "keyboard_special", "keyboard_number"};
    for (int m = 0; m < 4; m++) {
        nu_keyboard_set_mode(kb, (nu_keyboard_mode_t)m);
        // An empty string means the picture matched; otherwise the text returned appears in the
        // failure.
        EXPECT_EQ(golden(names[m]), "");
    }
}

}  // namespace
