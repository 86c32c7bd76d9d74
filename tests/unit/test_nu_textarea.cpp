// Text area: the INSERT protocol, accepted letters and maximum length,
// password mode on the tick, one-line ENTER, cursor moves by keys and by
// pointer, drag selection, the blink, and goldens of what it draws.
#include "tests/unit/nu_widget_fixture.h"
#include "toolkit/core/nu_anim.h"
#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/core/nu_state.h"
#include "toolkit/core/nu_text.h"
#include "toolkit/widgets/nu_label.h"
#include "toolkit/widgets/nu_textarea.h"

namespace {

// Types, deletes, drags and waits on text areas, then checks the real text, the label that
// displays it and the cursor. Edits go in as direct calls or as KEY events sent by key(), and
// handlers note what the widget reports in log or inserted, which tests clear between steps. The
// password letter and the blink change with time, so those tests step the clock with run() to just
// before and just after the moment of change. Cursor fields are read by casting the object to
// nu_textarea_t, which is valid only for objects made by nu_textarea_create().
int32_t ta_valid_x(nu_obj_t *ta) { return reinterpret_cast<nu_textarea_t *>(ta)->cursor.valid_x; }
bool ta_show(nu_obj_t *ta) { return reinterpret_cast<nu_textarea_t *>(ta)->cursor.show; }

class NuTextarea : public NuWidgetTest {
protected:
    // A text area left by a test may still blink and hold handlers that point to this fixture, so
    // it is deleted before the base class tears down.
    void TearDown() override {
        nu_obj_clean(scr());
        NuWidgetTest::TearDown();
    }
    // Laid out before it is returned, so that letter and cursor positions can be read at once.
    nu_obj_t *make(int32_t w = 200, int32_t h = 100) {
        nu_obj_t *ta = nu_textarea_create(scr());
        nu_obj_set_size(ta, w, h);
        nu_obj_set_pos(ta, 10, 10);
        nu_obj_update_layout(ta);
        return ta;
    }
    // The event carries the address of the parameter k, which is valid only until the send
    // returns.
    static void key(nu_obj_t *ta, uint32_t k) { nu_obj_send_event(ta, NU_EVENT_KEY, &k); }
    // A static callback has no this, so the fixture must be passed as the user data when it is
    // added.
    static void log_ready_cb(nu_event_t *e) { static_cast<NuTextarea *>(nu_event_get_user_data(e))->log += "R "; }
};

// The replacement an INSERT handler sets, read from the test's user data.
const char *replacement;
std::string inserted;
// Notes each INSERT parameter, then answers: null lets the text in, "" refuses it, and other text
// takes its place.
void insert_cb(nu_event_t *e) {
    inserted += static_cast<const char *>(nu_event_get_param(e));
    inserted += "|";
    if (replacement != nullptr) nu_textarea_set_insert_replace(nu_event_get_current_target_obj(e), replacement);
}

TEST_F(NuTextarea, TheInsertProtocolProceedsRefusesOrReplaces) {
    // A replacement is announced by an INSERT of its own. With "X", typing "a" gives "a|", then
    // "X|" for the replacement; the handler now asks for what is already being inserted, so it
    // ends there. That is also why "a" adds no event for the first letter.
    struct {
        const char *replacement;
        const char *text;      // after typing "ab"
        const char *events;    // the INSERT parameters seen
    } cases[] = {
        {nullptr, "ab", "a|b|"},
        {"", "", "a|b|"},
        {"a", "aa", "a|b|a|"},    // "a" keeps the first letter; the second becomes "a"
        {"X", "XX", "a|X|b|X|"},
    };
    for (const auto &c : cases) {
        nu_obj_t *ta = make();
        nu_obj_add_event_cb(ta, insert_cb, NU_EVENT_INSERT, nullptr);
        replacement = c.replacement;
        inserted.clear();
        nu_textarea_add_char(ta, 'a');
        nu_textarea_add_char(ta, 'b');
        EXPECT_STREQ(nu_textarea_get_text(ta), c.text) << (c.replacement ? c.replacement : "null");
        EXPECT_EQ(inserted, c.events) << (c.replacement ? c.replacement : "null");
        // The pending replacement must be gone after each insert, or it would be applied to the
        // next one.
        EXPECT_EQ(NU_GLOBAL(textarea_insert_replace), nullptr);
        nu_obj_delete(ta);
    }
    // A deletion is announced as DEL.
    nu_obj_t *ta = make();
    nu_textarea_set_text(ta, "xy");
    nu_obj_add_event_cb(ta, insert_cb, NU_EVENT_INSERT, nullptr);
    // An empty replacement refuses a deletion as well, so "xy" stays whole.
    replacement = "";
    inserted.clear();
    nu_textarea_delete_char(ta);
    EXPECT_EQ(inserted, "\x7f|");
    EXPECT_STREQ(nu_textarea_get_text(ta), "xy");
    // The global outlives the test, so it is put back to the value that lets text through.
    replacement = nullptr;
}

TEST_F(NuTextarea, AcceptedLettersAndMaximumLengthFilterEachLetter) {
    nu_obj_t *ta = make();
    watch_values(ta);
    nu_textarea_set_max_length(ta, 3);
    nu_textarea_set_text(ta, "abcdef");
    EXPECT_STREQ(nu_textarea_get_text(ta), "abc");
    // Three events for the letters kept and one for the call itself; the refused "d", "e" and "f"
    // add none.
    EXPECT_EQ(log, "V V V V ");
    EXPECT_EQ(nu_textarea_get_cursor_pos(ta), 3u);
    log.clear();
    nu_textarea_add_char(ta, 'z');
    EXPECT_EQ(log, "");    // refused without an event

    // A maximum of 0 means no limit: the text below grows to five letters.
    nu_textarea_set_max_length(ta, 0);
    // The list is matched by letter, not by byte, so the two-byte letter is accepted as a whole.
    nu_textarea_set_accepted_chars(ta, "0123456789\xC3\xA9");
    nu_textarea_set_text(ta, "1a2\xC3\xA9 3");
    EXPECT_STREQ(nu_textarea_get_text(ta), "12\xC3\xA9" "3");
    nu_textarea_add_text(ta, "x9");
    EXPECT_STREQ(nu_textarea_get_text(ta), "12\xC3\xA9" "39");
    // Its own text given back is copied before the label is emptied.
    nu_textarea_set_text(ta, nu_textarea_get_text(ta));
    EXPECT_STREQ(nu_textarea_get_text(ta), "12\xC3\xA9" "39");
    nu_textarea_set_cursor_pos(ta, 1);
    // The source lies inside the label's own text: 2 bytes on from "1" and "2" it reads "\xC3\xA9"
    // "39". It goes in after the "1", so the "2" ends up behind it.
    nu_textarea_add_text(ta, nu_label_get_text(nu_textarea_get_label(ta)) + 2);
    EXPECT_STREQ(nu_textarea_get_text(ta), "1\xC3\xA9" "392\xC3\xA9" "39");
}

TEST_F(NuTextarea, InsertingItsOwnTextGrowsTheBufferSafely) {
    nu_obj_t *ta = make();
    nu_textarea_set_text(ta, "abcdefgh");
    nu_textarea_set_cursor_pos(ta, 0);
    // Inserts "efgh" in front of the text it comes from. The buffer must grow from 8 to 12 letters
    // and may move, so the source has to be copied before that.
    nu_textarea_add_text(ta, nu_textarea_get_text(ta) + 4);
    EXPECT_STREQ(nu_textarea_get_text(ta), "efghabcdefgh");
    EXPECT_EQ(nu_textarea_get_cursor_pos(ta), 4u);
}

TEST_F(NuTextarea, PasswordModeShowsTheLastLetterForItsTimeThenBullets) {
    nu_obj_t *ta = make();
    nu_obj_t *l = nu_textarea_get_label(ta);
    nu_textarea_set_password_mode(ta, true);
    EXPECT_STREQ(nu_textarea_get_password_bullet(ta), "\xE2\x80\xA2");    // the font has U+2022
    nu_textarea_add_char(ta, 'a');
    nu_textarea_add_char(ta, 'b');
    // The label shows a bullet for each older letter and only the newest in clear, while the
    // getter returns the real text.
    EXPECT_STREQ(nu_label_get_text(l), "\xE2\x80\xA2" "b");
    EXPECT_STREQ(nu_textarea_get_text(ta), "ab");
    // Still readable after 1480 ms and hidden after 1520, which brackets the time the letter is
    // shown.
    run(1480);
    EXPECT_STREQ(nu_label_get_text(l), "\xE2\x80\xA2" "b");
    run(40);
    EXPECT_STREQ(nu_label_get_text(l), "\xE2\x80\xA2\xE2\x80\xA2");
    EXPECT_STREQ(nu_textarea_get_text(ta), "ab");
    nu_textarea_delete_char(ta);
    EXPECT_STREQ(nu_textarea_get_text(ta), "a");
    EXPECT_STREQ(nu_label_get_text(l), "\xE2\x80\xA2");
    // With accepted letters the real text is what was accepted.
    nu_textarea_set_accepted_chars(ta, "xyz");
    nu_textarea_set_password_bullet(ta, "*");
    // "a" and "b" are not accepted, so the real text and the bullets must both come to three
    // letters.
    nu_textarea_set_text(ta, "xaybz");
    EXPECT_STREQ(nu_textarea_get_text(ta), "xyz");
    run(1600);
    EXPECT_STREQ(nu_label_get_text(l), "***");
    nu_textarea_set_password_mode(ta, false);
    EXPECT_STREQ(nu_label_get_text(l), "xyz");
    EXPECT_STREQ(nu_textarea_get_text(ta), "xyz");

    // A font without U+2022 gets "*".
    static nu_font_t no_bullet;
    // The copy loses its fallback too, as a fallback font could supply the bullet after all.
    no_bullet = nu_font_montserrat_14;
    no_bullet.fallback = nullptr;
    no_bullet.get_glyph_dsc = [](const nu_font_t *f, nu_font_glyph_dsc_t *d, uint32_t letter, uint32_t next) {
        return letter != 0x2022 && nu_font_get_glyph_dsc_fmt_txt(f, d, letter, next);
    };
    nu_obj_t *t2 = make();
    nu_obj_set_style_text_font(t2, &no_bullet, 0);
    EXPECT_STREQ(nu_textarea_get_password_bullet(t2), "*");
    nu_obj_delete(t2);
}

TEST_F(NuTextarea, OneLineEnterSendsOnlyReady) {
    nu_obj_t *ta = make();
    nu_textarea_set_one_line(ta, true);
    nu_textarea_set_text(ta, "ab");
    watch_values(ta);
    nu_obj_add_event_cb(ta, log_ready_cb, NU_EVENT_READY, this);
    key(ta, NU_KEY_ENTER);
    // The ENTER key and this newline together give one "R " and no "V ", and neither changes the
    // text.
    nu_textarea_add_char(ta, '\n');
    EXPECT_EQ(log, "R ");
    EXPECT_STREQ(nu_textarea_get_text(ta), "ab");
    nu_textarea_set_one_line(ta, false);
    log.clear();
    key(ta, NU_KEY_ENTER);
    EXPECT_EQ(log, "V ");
    EXPECT_STREQ(nu_textarea_get_text(ta), "ab\n");
}

TEST_F(NuTextarea, CursorPositionsAndKeys) {
    nu_obj_t *ta = make();
    nu_textarea_set_text(ta, "hello");
    // Negative positions count back from the end: with five letters -1 is 4, before the last
    // letter, and -5 is 0. Anything beyond either end is limited to 0 or 5.
    struct {
        int32_t pos;
        uint32_t want;
    } cases[] = {{-1, 4}, {32767, 5}, {2, 2}, {-5, 0}, {-9, 0}, {40, 5}};
    for (const auto &c : cases) {
        nu_textarea_set_cursor_pos(ta, c.pos);
        EXPECT_EQ(nu_textarea_get_cursor_pos(ta), c.want) << c.pos;
    }
    nu_textarea_set_cursor_pos(ta, 2);
    // The current letter is the one before the cursor: "e" at position 2, and 0 at the start of
    // the text, where there is none.
    EXPECT_EQ(nu_textarea_get_current_char(ta), (uint32_t)'e');
    key(ta, NU_KEY_LEFT);
    key(ta, NU_KEY_LEFT);
    key(ta, NU_KEY_LEFT);
    EXPECT_EQ(nu_textarea_get_cursor_pos(ta), 0u);
    EXPECT_EQ(nu_textarea_get_current_char(ta), 0u);
    key(ta, NU_KEY_END);
    EXPECT_EQ(nu_textarea_get_cursor_pos(ta), 5u);
    key(ta, NU_KEY_RIGHT);
    EXPECT_EQ(nu_textarea_get_cursor_pos(ta), 5u);
    key(ta, NU_KEY_HOME);
    // DEL removes the letter after the cursor, here "h"; BACKSPACE below removes the one before
    // it, "o".
    key(ta, NU_KEY_DEL);
    EXPECT_STREQ(nu_textarea_get_text(ta), "ello");
    key(ta, NU_KEY_END);
    key(ta, NU_KEY_BACKSPACE);
    key(ta, '!');
    EXPECT_STREQ(nu_textarea_get_text(ta), "ell!");
}

TEST_F(NuTextarea, UpAndDownKeepTheWantedX) {
    nu_obj_t *ta = make();
    // The lines start at 0, 9 and 12, so the end of "ab" is 11 and column 6 of the last line is
    // 18.
    nu_textarea_set_text(ta, "abcdefgh\nab\nabcdefgh");
    nu_textarea_set_cursor_pos(ta, 6);    // line 0, before "g"
    nu_point_t start;
    nu_label_get_letter_pos(nu_textarea_get_label(ta), 6, &start);
    nu_textarea_cursor_down(ta);
    EXPECT_EQ(nu_textarea_get_cursor_pos(ta), 11u);    // the end of "ab"
    // The wanted x stays that of column 6 although the cursor stands at column 2. Were it
    // overwritten, the next move down would land on 14 and not on 18.
    EXPECT_EQ(ta_valid_x(ta), start.x);
    nu_textarea_cursor_down(ta);
    EXPECT_EQ(nu_textarea_get_cursor_pos(ta), 18u);    // back at column 6
    nu_textarea_cursor_down(ta);
    EXPECT_EQ(nu_textarea_get_cursor_pos(ta), 18u);    // no line below
    nu_textarea_cursor_up(ta);
    nu_textarea_cursor_up(ta);
    EXPECT_EQ(nu_textarea_get_cursor_pos(ta), 6u);
}

TEST_F(NuTextarea, ADragSelectsBothWaysAndAClickPlacesTheCursor) {
    nu_obj_t *ta = make();
    nu_textarea_set_text(ta, "abcdefgh");
    nu_textarea_set_text_selection(ta, true);
    nu_obj_t *l = nu_textarea_get_label(ta);
    nu_obj_update_layout(ta);
    // Two pixels inside the letter's left edge, so that the hit does not depend on which letter
    // owns the border.
    auto x_of = [&](uint32_t i) {
        nu_point_t p;
        nu_label_get_letter_pos(l, i, &p);
        return l->coords.x1 + p.x + 2;
    };
    int32_t y = l->coords.y1 + 5;
    play(pointer, {{0, x_of(1), y, true}, {20, x_of(3), y, true}, {20, x_of(5), y, true}, {20, x_of(5), y, false}});
    // The end is exclusive: 1 to 5 selects "bcde", and the cursor stands where the drag stopped.
    EXPECT_EQ(nu_label_get_text_selection_start(l), 1u);
    EXPECT_EQ(nu_label_get_text_selection_end(l), 5u);
    EXPECT_EQ(nu_textarea_get_cursor_pos(ta), 5u);
    EXPECT_TRUE(nu_textarea_text_is_selected(ta));
    // A selecting drag must leave this flag set, or later scrolls would no longer pass on to the
    // parent.
    EXPECT_TRUE(nu_obj_has_flag(ta, NU_OBJ_FLAG_SCROLL_CHAIN));
    play(pointer, {{100, x_of(6), y, true}, {20, x_of(2), y, true}, {20, x_of(2), y, false}});
    // Dragged backwards, start and end are still in rising order; only the cursor, at 2, tells the
    // direction.
    EXPECT_EQ(nu_label_get_text_selection_start(l), 2u);
    EXPECT_EQ(nu_label_get_text_selection_end(l), 6u);
    EXPECT_EQ(nu_textarea_get_cursor_pos(ta), 2u);
    // The next edit clears it.
    nu_textarea_add_char(ta, 'Z');
    EXPECT_FALSE(nu_textarea_text_is_selected(ta));
    // Without selection a click only places the cursor.
    nu_textarea_set_text_selection(ta, false);
    play(pointer, {{100, x_of(4), y, true}, {20, x_of(4), y, false}});
    EXPECT_EQ(nu_textarea_get_cursor_pos(ta), 4u);
    EXPECT_FALSE(nu_textarea_text_is_selected(ta));
}

TEST_F(NuTextarea, TheCursorBlinksEvery400Ms) {
    nu_obj_t *ta = make();
    nu_obj_add_state(ta, NU_STATE_FOCUSED);
    nu_textarea_set_text(ta, "ab");    // a move restarts the blink
    EXPECT_TRUE(ta_show(ta));
    // Shown at 390 ms, hidden at 410 and shown again at 810: one change at 400 and one at 800.
    run(390);
    EXPECT_TRUE(ta_show(ta));
    run(20);
    EXPECT_FALSE(ta_show(ta));
    run(400);
    EXPECT_TRUE(ta_show(ta));
}

TEST_F(NuTextarea, GoldensOfPlaceholderCursorAndSelection) {
    nu_obj_t *ta = make(200, 60);
    nu_textarea_set_placeholder_text(ta, "Your name");
    EXPECT_STREQ(nu_textarea_get_placeholder_text(ta), "Your name");
    EXPECT_EQ(golden("textarea_placeholder"), "");
    nu_obj_add_state(ta, NU_STATE_FOCUSED);
    nu_textarea_set_text(ta, "Hello");
    // Moving the cursor restarts the blink, so the picture is taken while the cursor is shown.
    nu_textarea_set_cursor_pos(ta, 2);
    EXPECT_EQ(golden("textarea_cursor"), "");
    nu_obj_t *l = nu_textarea_get_label(ta);
    // The selection colours are set on the label, as it holds the selection and not the text area.
    nu_obj_set_style_bg_color(l, nu_palette_main(NU_PALETTE_BLUE), NU_PART_SELECTED);
    nu_obj_set_style_text_color(l, nu_color_white(), NU_PART_SELECTED);
    nu_label_set_text_selection_start(l, 1);
    nu_label_set_text_selection_end(l, 4);
    EXPECT_EQ(golden("textarea_selection"), "");
    // A cleared placeholder reads back as an empty string, not as null.
    nu_textarea_set_placeholder_text(ta, "");
    EXPECT_STREQ(nu_textarea_get_placeholder_text(ta), "");
}

}    // namespace
