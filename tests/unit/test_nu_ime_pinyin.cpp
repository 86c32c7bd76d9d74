// The pinyin input method on a keyboard and a text area: 26-key
// candidates and backspace, pages, picking a candidate, 9-key syllables and
// their row, the composition limits, refused dictionaries, and partners
// deleted in any order. Compared as text: the built-in fonts have no CJK
// glyphs.
#include "tests/unit/nu_widget_fixture.h"
#include "toolkit/widgets/nu_ime_pinyin.h"
#include "toolkit/widgets/nu_keyboard.h"
#include "toolkit/widgets/nu_textarea.h"
#include <string.h>

namespace {

// Walks the built-in dictionary up to its entry with a null py. An unknown syllable gives null,
// and callers build a std::string from the result, so they must ask for syllables that are in it.
const char *cands_of(const char *py) {
    for (const nu_pinyin_dict_t *e = nu_ime_pinyin_def_dict; e->py; e++)
        if (strcmp(e->py, py) == 0) return e->py_mb;
    return nullptr;
}

// The first n candidates of a syllable as "a|b|...|", spaces after them.
std::string first_page(const char *py, size_t from = 0) {
    std::string all = cands_of(py), s;
    // A candidate takes 3 bytes, and from counts candidates, not bytes: from = 6 starts at byte
    // 18. Past the end a space stands in, so with 14 candidates the page from 12 has two entries
    // and four spaces.
    for (size_t i = 0; i < 6; i++) s += (from + i) * 3 < all.size() ? all.substr((from + i) * 3, 3) + "|" : " |";
    return s;
}

class NuImePinyin : public NuWidgetTest {
protected:
    // All three belong to the screen. Tests may delete them and store new ones here, and the
    // teardown goes through the screen and not these pointers.
    nu_obj_t *ta = nullptr, *kb = nullptr, *ime = nullptr;
    void SetUp() override {
        NuWidgetTest::SetUp();
        open(320, 240);
        ta = nu_textarea_create(scr());
        nu_obj_set_size(ta, 300, 40);
        kb = nu_keyboard_create(scr());
        nu_keyboard_set_textarea(kb, ta);
        ime = nu_ime_pinyin_create(scr());
        // The input method is given the keyboard only and reaches the text area through it, which
        // is why the keyboard is tied to the text area first.
        nu_ime_pinyin_pinyin_set_keyboard(ime, kb);
    }
    void TearDown() override {
        nu_obj_clean(scr());
        NuWidgetTest::TearDown();
    }
    nu_ime_pinyin_t *rec() { return reinterpret_cast<nu_ime_pinyin_t *>(ime); }
    nu_obj_t *bar() { return nu_ime_pinyin_pinyin_get_cand_panel(ime); }
    static nu_buttonmatrix_t *bm(nu_obj_t *o) { return reinterpret_cast<nu_buttonmatrix_t *>(o); }
    // Presses and releases the keyboard key with the text.
    void tap(const char *txt) {
        // A change of mode swaps the key map, so the button areas must be brought up to date
        // before a position is taken from them.
        nu_obj_update_layout(scr());
        int id = -1;
        for (uint32_t i = 0; i < bm(kb)->btn_cnt && id < 0; i++)
            if (strcmp(nu_buttonmatrix_get_button_text(kb, i), txt) == 0) id = (int)i;
        // On failure this leaves tap() only; the test itself goes on without the key press. The
        // text must match the key exactly, trailing spaces included, as in "abc ".
        ASSERT_GE(id, 0) << txt;
        const nu_area_t &a = bm(kb)->button_areas[id];
        // Button areas are relative to the keyboard, so its corner is added to the middle of the
        // key to get a point on the screen.
        int32_t x = kb->coords.x1 + (a.x1 + a.x2) / 2, y = kb->coords.y1 + (a.y1 + a.y2) / 2;
        play(pointer, {{10, x, y, true, 0, 0}, {10, x, y, false, 0, 0}, {10, x, y, false, 0, 0}});
    }
    void type(const char *letters) {
        // One key press per letter, since the candidates are looked up anew after each. The
        // letters must be on the current key map.
        for (const char *p = letters; *p; p++) {
            char k[2] = {*p, 0};
            tap(k);
        }
    }
    // Chooses a button of the candidate bar as a click would.
    void choose(uint32_t id) {
        // The id is both set as the selected button and passed as the event's parameter, as after
        // a real click. In the bar, 0 goes a page back, 1 to 6 are candidates and 7 goes a page
        // on.
        nu_buttonmatrix_set_selected_button(bar(), id);
        nu_obj_send_event(bar(), NU_EVENT_VALUE_CHANGED, &id);
    }
    std::string bar_text() {
        std::string s;
        // Leaves out the arrows at 0 and 7, so the result has the same form as first_page() and
        // the two can be compared directly. The bar must still exist.
        for (uint32_t i = 1; i <= 6; i++) s += std::string(nu_buttonmatrix_get_button_text(bar(), i)) + "|";
        return s;
    }
    std::string k9_row() {
        std::string s;
        // In the nine-key map these three keys show the syllables to pick from; the right arrow
        // that pages them is key 19.
        for (uint32_t i = 16; i <= 18; i++) s += std::string(nu_buttonmatrix_get_button_text(kb, i)) + "|";
        return s;
    }
    bool bar_shown() { return !nu_obj_has_flag(bar(), NU_OBJ_FLAG_HIDDEN); }
    std::string text() { return nu_textarea_get_text(ta); }
};

TEST_F(NuImePinyin, NewInputMethodIsHiddenAboveTheKeyboard) {
    EXPECT_TRUE(nu_obj_has_flag(ime, NU_OBJ_FLAG_HIDDEN));
    EXPECT_FALSE(bar_shown());
    EXPECT_EQ(nu_ime_pinyin_pinyin_get_kb(ime), kb);
    EXPECT_EQ(nu_ime_pinyin_pinyin_get_dict(ime), nu_ime_pinyin_def_dict);
    EXPECT_EQ(bm(bar())->btn_cnt, 8u);
    EXPECT_STREQ(nu_buttonmatrix_get_button_text(bar(), 0), "<");
    EXPECT_STREQ(nu_buttonmatrix_get_button_text(bar(), 7), ">");
    nu_obj_update_layout(scr());
    // Area ends are inclusive, so y2 + 1 equal to the keyboard's y1 means that the bar touches it
    // without gap or overlap.
    EXPECT_EQ(bar()->coords.y2 + 1, kb->coords.y1);
    EXPECT_EQ(nu_obj_get_width(bar()), 320);
}

TEST_F(NuImePinyin, LettersShowTheirCandidatesAndBackspaceGoesBack) {
    type("ni");
    EXPECT_TRUE(bar_shown());
    EXPECT_EQ(bar_text(), first_page("ni"));
    EXPECT_EQ(text(), "ni");
    // The letters go into the text area as they are typed. This count says how many of them a
    // chosen candidate has to replace.
    EXPECT_EQ(rec()->ta_count, 2);
    tap(NU_SYMBOL_BACKSPACE);
    EXPECT_EQ(text(), "n");
    EXPECT_STREQ(rec()->input_char, "n");
    // "n" alone is no entry, so the first syllable beginning with it is shown, here "na".
    EXPECT_EQ(bar_text(), first_page("na"));
    tap(NU_SYMBOL_BACKSPACE);
    EXPECT_EQ(text(), "");
    EXPECT_FALSE(bar_shown());
    // A syllable with one candidate fills one place and spaces.
    type("a");
    EXPECT_EQ(bar_text(), first_page("a"));
    // The first candidate and its bar fill bytes 0 to 3, so the five empty places start at byte 4.
    EXPECT_EQ(first_page("a").substr(4), " | | | | |");
}

TEST_F(NuImePinyin, SyllablesFindTheirOwnCandidates) {
    // "zu" is also the start of "zuo": each must find its own entry and not the other's.
    for (const char *py : {"zu", "zuo", "shuang", "zhong", "lv"}) {
        type(py);
        EXPECT_EQ(bar_text(), first_page(py)) << py;
        // The new line key ends the composition. The letters stay in the text area, but are no
        // longer counted as replaceable.
        tap(NU_SYMBOL_NEW_LINE);
        EXPECT_FALSE(bar_shown()) << py;
        EXPECT_EQ(rec()->ta_count, 0) << py;
    }
    // i starts no syllable: nothing shows.
    nu_textarea_set_text(ta, "");
    type("i");
    EXPECT_FALSE(bar_shown());
    EXPECT_EQ(rec()->cand_str, nullptr);
    EXPECT_EQ(text(), "i");
}

TEST_F(NuImePinyin, PagesOfSixSixAndTwo) {
    type("xiang");
    EXPECT_EQ(rec()->cand_num, 14);
    EXPECT_EQ(bar_text(), first_page("xiang", 0));
    choose(7);
    EXPECT_EQ(bar_text(), first_page("xiang", 6));
    choose(7);
    EXPECT_EQ(bar_text(), first_page("xiang", 12));
    // Fourteen candidates make pages 0 to 2, so going on from page 2 must leave it as it is.
    choose(7);    // no fourth page
    EXPECT_EQ(rec()->py_page, 2);
    choose(0);
    choose(0);
    // Two steps lead from page 2 to page 0; the third must stop there and not go below zero.
    choose(0);
    EXPECT_EQ(rec()->py_page, 0);
    EXPECT_EQ(bar_text(), first_page("xiang", 0));
}

TEST_F(NuImePinyin, ChoosingACandidateReplacesTheLetters) {
    // Text typed before the composition. It must survive the choice, which takes away the two
    // counted letters only.
    nu_textarea_set_text(ta, "A");
    type("ni");
    EXPECT_EQ(text(), "Ani");
    choose(2);
    // Button 2 is the second candidate, bytes 3 to 5 of the list.
    EXPECT_EQ(text(), "A" + std::string(cands_of("ni")).substr(3, 3));
    EXPECT_FALSE(bar_shown());
    EXPECT_STREQ(rec()->input_char, "");
    // An empty place chooses nothing.
    type("a");
    // "a" has one candidate, so place 3 holds a space. Choosing it must neither insert the space
    // nor end the composition.
    choose(3);
    EXPECT_EQ(text(), "A" + std::string(cands_of("ni")).substr(3, 3) + "a");
    EXPECT_TRUE(bar_shown());
}

TEST_F(NuImePinyin, CompositionKeepsFifteenLetters) {
    type("zhongzhongzhong");
    EXPECT_EQ(strlen(rec()->input_char), 15u);
    // The sixteenth letter is dropped from the composition, and the count stays at 15 with it. If
    // the two drifted apart, a choice would remove the wrong number of letters.
    type("z");
    EXPECT_EQ(strlen(rec()->input_char), 15u);
    EXPECT_EQ(rec()->ta_count, 15);
}

TEST_F(NuImePinyin, NineKeysGiveTheLegalSyllables) {
    nu_ime_pinyin_pinyin_set_mode(ime, NU_IME_PINYIN_MODE_K9);
    EXPECT_EQ(nu_keyboard_get_mode(kb), NU_KEYBOARD_MODE_USER_1);
    EXPECT_EQ(bm(kb)->btn_cnt, 20u);
    EXPECT_STREQ(nu_buttonmatrix_get_button_text(kb, 19), NU_SYMBOL_RIGHT);
    // One digit already gives a guess: the text area shows the first letter that the key can stand
    // for.
    tap("mno");
    EXPECT_EQ(text(), "m");
    tap("ghi");
    // The two keys allow "mi" and "ni" only, so the third place is blank. The first syllable is
    // taken at once, for the text and for the candidates.
    EXPECT_EQ(k9_row(), "mi|ni| |");
    EXPECT_EQ(text(), "mi");
    EXPECT_EQ(bar_text(), first_page("mi"));
    EXPECT_EQ(rec()->ta_count, 2);
    // The second syllable of the row takes the first one's place.
    tap("ni");
    EXPECT_EQ(text(), "ni");
    EXPECT_EQ(bar_text(), first_page("ni"));
    // The choice replaces the two letters of the picked syllable and also empties the syllable
    // row.
    choose(1);
    EXPECT_EQ(text(), std::string(cands_of("ni")).substr(0, 3));
    EXPECT_EQ(k9_row(), " | | |");
    // Backspace drops the last digit.
    nu_textarea_set_text(ta, "");
    tap("mno");
    tap("ghi");
    tap(NU_SYMBOL_BACKSPACE);
    EXPECT_EQ(text(), "m");
    // The digits are kept apart from the letters. Backspace shortens the digits, and the letters
    // are worked out again from what is left.
    EXPECT_STREQ(rec()->k9_input_str, "6");
    EXPECT_EQ(rec()->ta_count, 1);
    tap(NU_SYMBOL_BACKSPACE);
    EXPECT_EQ(text(), "");
    EXPECT_FALSE(bar_shown());
}

TEST_F(NuImePinyin, NineKeysPageTheRowAndStopAtSixDigits) {
    nu_ime_pinyin_pinyin_set_mode(ime, NU_IME_PINYIN_MODE_K9);
    // 7 4: pi qi si ... more than three syllables.
    tap("pqrs");
    tap("ghi");
    uint16_t n = rec()->k9_legal_py_count;
    // The row shows three syllables, so the arrows have a second page to go to only if there are
    // more.
    ASSERT_GT(n, 3);
    std::string first = k9_row();
    tap(NU_SYMBOL_RIGHT);
    EXPECT_NE(k9_row(), first);
    EXPECT_EQ(text(), std::string(rec()->input_char));    // the cursor went back to the end
    tap(NU_SYMBOL_LEFT);
    EXPECT_EQ(k9_row(), first);
    // Already on the first page, so the left arrow must change nothing.
    tap(NU_SYMBOL_LEFT);
    EXPECT_EQ(k9_row(), first);
    // Ends this composition, so that the six digits below are counted from zero.
    tap(NU_SYMBOL_NEW_LINE);
    nu_textarea_set_text(ta, "");
    // Six digits at most: a seventh key changes nothing.
    for (const char *k : {"wxyz", "tuv", "abc ", "jkl", "mno", "ghi"}) tap(k);
    std::string shown = text();
    char digits[8];
    // A copy is needed because the record's string may change in place with the next key. Eight
    // bytes are enough for six digits and the terminator.
    strcpy(digits, rec()->k9_input_str);
    tap("ghi");
    EXPECT_EQ(text(), shown);
    EXPECT_STREQ(rec()->k9_input_str, digits);
}

TEST_F(NuImePinyin, ModeKeys) {
    nu_ime_pinyin_pinyin_set_mode(ime, NU_IME_PINYIN_MODE_K9);
    // The key switches the mode and is not typed itself, as the empty text below confirms.
    tap("123");
    EXPECT_EQ(rec()->mode, NU_IME_PINYIN_MODE_K9_NUMBER);
    EXPECT_EQ(nu_keyboard_get_mode(kb), NU_KEYBOARD_MODE_NUMBER);
    EXPECT_EQ(text(), "");
    tap("5");
    EXPECT_EQ(text(), "5");
    tap(NU_SYMBOL_KEYBOARD);
    EXPECT_EQ(rec()->mode, NU_IME_PINYIN_MODE_K9);
    EXPECT_EQ(nu_keyboard_get_mode(kb), NU_KEYBOARD_MODE_USER_1);
    // The same key leads from numbers back to nine keys and, pressed again, on to the 26 keys.
    tap(NU_SYMBOL_KEYBOARD);
    EXPECT_EQ(rec()->mode, NU_IME_PINYIN_MODE_K26);
    EXPECT_EQ(nu_keyboard_get_mode(kb), NU_KEYBOARD_MODE_TEXT_LOWER);
    type("ni");
    // Leaving the letters for the symbol keys ends the composition, though the letters typed stay
    // in the text area.
    tap("1#");
    EXPECT_FALSE(bar_shown());
    EXPECT_EQ(rec()->ta_count, 0);
    EXPECT_NE(nu_check_message([&] { nu_ime_pinyin_pinyin_set_mode(ime, (nu_ime_pinyin_mode_t)3); }), "");
    // Set by the script, a mode brings its keys and drops the composition.
    nu_ime_pinyin_pinyin_set_mode(ime, NU_IME_PINYIN_MODE_K9);
    tap("mno");
    nu_ime_pinyin_pinyin_set_mode(ime, NU_IME_PINYIN_MODE_K9_NUMBER);
    EXPECT_EQ(nu_keyboard_get_mode(kb), NU_KEYBOARD_MODE_NUMBER);
    EXPECT_EQ(rec()->ta_count, 0);
    EXPECT_STREQ(rec()->k9_input_str, "");
    nu_ime_pinyin_pinyin_set_mode(ime, NU_IME_PINYIN_MODE_K26);
    EXPECT_EQ(nu_keyboard_get_mode(kb), NU_KEYBOARD_MODE_TEXT_LOWER);
    // Digits and letters from the steps above are still there; the text is cleared before a new
    // composition.
    nu_textarea_set_text(ta, "");
    type("ni");
    EXPECT_EQ(bar_text(), first_page("ni"));
    // The built-in maps for the next test.
    nu_keyboard_set_map(kb, NU_KEYBOARD_MODE_USER_1, NU_GLOBAL(keyboard_map)[0], NU_GLOBAL(keyboard_ctrl_map)[0]);
}

TEST_F(NuImePinyin, BadDictionaryIsRefused) {
    // The syllables of "a" are split by "b". Those with the same first letter must stand together,
    // or a lookup by that letter would miss "ai".
    static const nu_pinyin_dict_t two_runs[] = {{"a", "\xE5\x95\x8A"}, {"b", "\xE5\x90\xA7"}, {"ai", "\xE7\x88\xB1"},
                                                {nullptr, nullptr}};
    // Two bytes where a candidate takes three, so the list cannot be cut into whole candidates.
    static const nu_pinyin_dict_t not_whole[] = {{"a", "\xE5\x95"}, {nullptr, nullptr}};
    static const nu_pinyin_dict_t upper[] = {{"A", "\xE5\x95\x8A"}, {nullptr, nullptr}};
    for (const nu_pinyin_dict_t *d : {two_runs, not_whole, upper}) {
        EXPECT_NE(nu_check_message([&] { nu_ime_pinyin_pinyin_set_dict(ime, d); }), "");
        // The check comes before the switch: a refused dictionary leaves the old one in use.
        EXPECT_EQ(nu_ime_pinyin_pinyin_get_dict(ime), nu_ime_pinyin_def_dict);
    }
    static const nu_pinyin_dict_t mine[] = {{"a", "\xE5\x95\x8A"}, {"an", "\xE5\xAE\x89"}, {nullptr, nullptr}};
    nu_ime_pinyin_pinyin_set_dict(ime, mine);
    type("an");
    // "an" must match its own entry in full, not the shorter "a" that stands before it.
    EXPECT_EQ(bar_text(), "\xE5\xAE\x89| | | | | |");
    type("n");
    EXPECT_EQ(rec()->cand_str, nullptr);    // no syllable starts with "ann"
}

TEST_F(NuImePinyin, DeletedPartnersAreForgotten) {
    nu_obj_t *b = bar();
    // The bar can be deleted on its own. The input method has to drop its pointer, or the next
    // letter would reach a deleted object.
    nu_obj_delete(b);
    EXPECT_EQ(bar(), nullptr);
    type("ni");    // no bar: the letters still go in
    EXPECT_EQ(text(), "ni");
    nu_obj_delete(kb);
    EXPECT_EQ(nu_ime_pinyin_pinyin_get_kb(ime), nullptr);
    // Bar and keyboard are already gone, so this must not delete them a second time.
    nu_obj_delete(ime);
    EXPECT_EQ(nu_obj_get_child_count(scr()), 1u);    // the text area
    // Deleting the input method takes its keyboard and bar along.
    kb = nu_keyboard_create(scr());
    ime = nu_ime_pinyin_create(scr());
    nu_ime_pinyin_pinyin_set_keyboard(ime, kb);
    // Here both partners still exist. A count of 1 afterwards means that keyboard, bar and input
    // method all went and the text area stayed.
    nu_obj_delete(ime);
    EXPECT_EQ(nu_obj_get_child_count(scr()), 1u);
    // A screen cleaned with all three in any order.
    ime = nu_ime_pinyin_create(scr());
    kb = nu_keyboard_create(scr());
    nu_ime_pinyin_pinyin_set_keyboard(ime, kb);
    nu_obj_clean(scr());
    EXPECT_EQ(nu_obj_get_child_count(scr()), 0u);
}

}  // namespace

namespace {

TEST_F(NuImePinyin, GoldenNineKeyRow) {
    nu_ime_pinyin_pinyin_set_mode(ime, NU_IME_PINYIN_MODE_K9);
    // The same two keys as in NineKeysGiveTheLegalSyllables, so the picture shows a row with "mi",
    // "ni" and a blank key.
    tap("mno");
    tap("ghi");
    EXPECT_EQ(golden("ime_pinyin_k9"), "");
    // Puts a built-in map back in place of the nine-key one, as ModeKeys does, for whichever test
    // runs next.
    nu_keyboard_set_map(kb, NU_KEYBOARD_MODE_USER_1, NU_GLOBAL(keyboard_map)[0], NU_GLOBAL(keyboard_ctrl_map)[0]);
}

}  // namespace
