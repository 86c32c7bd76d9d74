// The label: texts it owns or borrows, the long modes (wrap, dots, the two
// scrolls on a hand-advanced tick, clip), selection, and letters under
// points, checked through its queued LABEL tasks and its geometry.
#include "tests/unit/nu_widget_testutil.h"
#include "toolkit/core/nu_anim.h"
#include "toolkit/core/nu_text.h"
#include "toolkit/widgets/nu_label.h"

namespace {

class NuLabel : public NuDisplayTest {
protected:
    const nu_font_t *font() { return &nu_font_montserrat_14; }
    int32_t lh() { return nu_font_get_line_height(font()); }
    int32_t gw(uint32_t c) { return nu_font_get_glyph_width(font(), c, 0); }
    nu_obj_t *label(const char *text, int32_t w, int32_t h) {
        nu_obj_t *l = nu_label_create(scr());
        nu_label_set_text(l, text);
        nu_obj_set_size(l, w, h);
        nu_obj_update_layout(l);
        return l;
    }
    nu_point_t text_size(const char *t) {
        nu_point_t s;
        nu_text_get_size(&s, t, font(), 0, 0, NU_COORD_MAX, NU_TEXT_FLAG_EXPAND);
        return s;
    }
    void step(uint32_t ms) {
        nu_tick_inc(ms);
        nu_anim_refr_now();
    }
    void TearDown() override {
        nu_obj_clean(scr());
        NuDisplayTest::TearDown();
    }
};

nu_label_t *rec(nu_obj_t *o) { return reinterpret_cast<nu_label_t *>(o); }

TEST_F(NuLabel, NewLabelShowsTextWrapsAndSelectsNothing) {
    nu_obj_t *l = nu_label_create(scr());
    nu_obj_update_layout(l);
    EXPECT_STREQ(nu_label_get_text(l), "Text");
    EXPECT_FALSE(nu_obj_has_flag(l, NU_OBJ_FLAG_CLICKABLE));
    EXPECT_EQ(nu_label_get_long_mode(l), (uint32_t)NU_LABEL_LONG_WRAP);
    EXPECT_EQ(nu_label_get_text_selection_start(l), 65535u);
    EXPECT_EQ(nu_label_get_text_selection_end(l), 65535u);
    // Content sized: exactly the text.
    nu_point_t s = text_size("Text");
    EXPECT_EQ(nu_obj_get_width(l), s.x);
    EXPECT_EQ(nu_obj_get_height(l), s.y);
    auto tasks = nu_test_queued_of(nu_test_queued(l), NU_DRAW_TASK_TYPE_LABEL);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].text, "Text");
    EXPECT_EQ(tasks[0].label.align, NU_TEXT_ALIGN_LEFT);    // AUTO drawn as LEFT
}

TEST_F(NuLabel, TextsAreCopiedBorrowedOrResizedInPlace) {
    nu_obj_t *l = nu_label_create(scr());
    char buf[] = "given";
    nu_label_set_text(l, buf);
    EXPECT_NE(nu_label_get_text(l), buf);
    buf[0] = 'G';
    EXPECT_STREQ(nu_label_get_text(l), "given");
    // The label's own text, edited in place, is kept and re-measured.
    char *own = const_cast<char *>(nu_label_get_text(l));
    own[2] = '\0';
    nu_label_set_text(l, own);
    EXPECT_STREQ(nu_label_get_text(l), "gi");
    nu_obj_update_layout(l);
    EXPECT_EQ(nu_obj_get_width(l), text_size("gi").x);
    // A static text is borrowed; a null text re-applies it after an edit.
    nu_label_set_text_static(l, buf);
    EXPECT_EQ(nu_label_get_text(l), buf);
    buf[1] = '\0';
    nu_label_set_text(l, nullptr);
    EXPECT_STREQ(nu_label_get_text(l), "G");
    EXPECT_NE(nu_label_get_text(l), buf);    // now an owned copy
    nu_label_set_text_formatted(l, "%d-%s", 42, nu_label_get_text(l));
    EXPECT_STREQ(nu_label_get_text(l), "42-G");
    nu_label_set_text_static(l, nullptr);
    EXPECT_EQ(nu_label_get_text(l), nullptr);
    nu_label_set_text(l, nullptr);           // nothing to re-apply
    EXPECT_EQ(nu_label_get_text(l), nullptr);
    EXPECT_TRUE(nu_test_queued_of(nu_test_queued(l), NU_DRAW_TASK_TYPE_LABEL).empty());
}

TEST_F(NuLabel, InsertAndCutEditOwnedTextsOnly) {
    nu_obj_t *l = nu_label_create(scr());
    nu_label_set_text(l, "h\xC3\xA9llo");
    nu_label_ins_text(l, NU_LABEL_POS_LAST, "!");
    nu_label_ins_text(l, 2, "-");
    EXPECT_STREQ(nu_label_get_text(l), "h\xC3\xA9-llo!");
    nu_label_cut_text(l, 1, 2);
    EXPECT_STREQ(nu_label_get_text(l), "hllo!");
    static const char fixed[] = "fixed";
    nu_label_set_text_static(l, fixed);
    nu_label_ins_text(l, 0, "x");
    nu_label_cut_text(l, 0, 2);
    EXPECT_EQ(nu_label_get_text(l), fixed);
    EXPECT_STREQ(fixed, "fixed");
}

TEST_F(NuLabel, TextColourAndSelectionReachTheTask) {
    nu_obj_t *l = label("select me", 200, 30);
    nu_obj_set_style_text_color(l, nu_color_hex(0x123456), 0);
    nu_obj_set_style_text_color(l, nu_color_hex(0xFF0000), NU_PART_SELECTED);
    nu_obj_set_style_bg_color(l, nu_color_hex(0x00FF00), NU_PART_SELECTED);
    auto t = nu_test_queued_of(nu_test_queued(l), NU_DRAW_TASK_TYPE_LABEL);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(nu_color_to_u32(t[0].label.color) & 0xFFFFFF, 0x123456u);
    EXPECT_EQ(t[0].label.sel_start, (uint32_t)NU_DRAW_LABEL_NO_TXT_SEL);
    nu_label_set_text_selection_start(l, 2);
    nu_label_set_text_selection_end(l, 5);
    t = nu_test_queued_of(nu_test_queued(l), NU_DRAW_TASK_TYPE_LABEL);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].label.sel_start, 2u);
    EXPECT_EQ(t[0].label.sel_end, 5u);
    EXPECT_EQ(nu_color_to_u32(t[0].label.sel_color) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(nu_color_to_u32(t[0].label.sel_bg_color) & 0xFFFFFF, 0x00FF00u);
}

TEST_F(NuLabel, WrapBreaksAtTheWidthAndDrawsToTheBottom) {
    nu_obj_t *l = nu_label_create(scr());
    nu_obj_set_width(l, 60);
    nu_label_set_text(l, "one two three four");
    nu_obj_update_layout(l);
    nu_point_t s;
    nu_text_get_size(&s, "one two three four", font(), 0, 0, 60, NU_TEXT_FLAG_NONE);
    EXPECT_GT(s.y, lh());
    EXPECT_EQ(nu_obj_get_height(l), s.y);
    auto t = nu_test_queued_of(nu_test_queued(l), NU_DRAW_TASK_TYPE_LABEL);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(nu_area_text(t[0].area), nu_area_text(l->coords));
    EXPECT_EQ(t[0].label.flag, NU_TEXT_FLAG_NONE);
}

// A content-sized label grows with its text up to its max_width, then wraps.
TEST_F(NuLabel, MaxWidthLimitsAContentSizedLabel) {
    nu_obj_t *l = nu_label_create(scr());
    nu_obj_set_style_max_width(l, 70, 0);
    nu_label_set_text(l, "one two three four");
    nu_obj_update_layout(l);
    nu_point_t s;
    nu_text_get_size(&s, "one two three four", font(), 0, 0, 70, NU_TEXT_FLAG_NONE);
    EXPECT_LE(nu_obj_get_width(l), 70);
    EXPECT_EQ(nu_obj_get_height(l), s.y);
    EXPECT_GT(s.y, lh());
    // Very tall labels hand the drawing their line hint.
    nu_obj_set_style_max_width(l, NU_COORD_MAX, 0);
    nu_obj_set_size(l, 100, 1100);
    auto t = nu_test_queued_of(nu_test_queued(l), NU_DRAW_TASK_TYPE_LABEL);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].label.hint, &rec(l)->hint);
}

TEST_F(NuLabel, ClipKeepsOneLineAndNeverMoves) {
    nu_obj_t *l = label("a text much wider than the label", 50, 40);
    nu_label_set_long_mode(l, NU_LABEL_LONG_CLIP);
    EXPECT_EQ(nu_anim_get(l, nu_label_set_ofs_x_anim), nullptr);
    nu_obj_set_height(l, NU_SIZE_CONTENT);
    nu_obj_update_layout(l);
    EXPECT_EQ(nu_obj_get_height(l), lh());
    auto t = nu_test_queued_of(nu_test_queued(l), NU_DRAW_TASK_TYPE_LABEL);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].label.flag & NU_TEXT_FLAG_EXPAND, NU_TEXT_FLAG_EXPAND);
    EXPECT_EQ(t[0].label.ofs_x, 0);
}

// A text refresh measures the text whenever the measuring can be seen: in
// every long mode when a font of the chain looks its glyphs up through a
// callback of its own (a script's, say), here one that counts its calls.
// With the built-in lookup, WRAP and CLIP leave the measuring out; the
// label still asks for a new layout.
int glyph_lookups = 0;
bool counting_lookup(const nu_font_t *f, nu_font_glyph_dsc_t *d, uint32_t letter, uint32_t next) {
    glyph_lookups++;
    return nu_font_get_glyph_dsc_fmt_txt(f, d, letter, next);
}

TEST_F(NuLabel, TextsAreMeasuredWhereAGlyphCallbackWouldSeeIt) {
    static nu_font_t counted, in_front;
    counted = nu_font_montserrat_14;
    counted.get_glyph_dsc = counting_lookup;
    in_front = nu_font_montserrat_14;
    in_front.fallback = &counted;    // reached for letters the first font lacks
    const char *cjk = "\xE4\xB8\xAD\xE6\x96\x87";
    struct {
        const nu_font_t *font;
        const char *text;
        uint32_t mode;
        bool counted;
    } cases[] = {
        {&counted, "abc", NU_LABEL_LONG_WRAP, true},   {&counted, "abc", NU_LABEL_LONG_CLIP, true},
        {&counted, "abc", NU_LABEL_LONG_DOT, true},    {&counted, "abc", NU_LABEL_LONG_SCROLL, true},
        {&in_front, cjk, NU_LABEL_LONG_WRAP, true},    {&in_front, "abc", NU_LABEL_LONG_WRAP, false},
        {&nu_font_montserrat_14, cjk, NU_LABEL_LONG_CLIP, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " mode " << c.mode);
        nu_obj_t *l = nu_label_create(scr());
        nu_obj_set_style_text_font(l, c.font, 0);
        nu_label_set_long_mode(l, c.mode);
        nu_obj_update_layout(l);
        glyph_lookups = 0;
        nu_label_set_text(l, c.text);
        EXPECT_EQ(glyph_lookups > 0, c.counted);
        EXPECT_TRUE(l->layout_invalid);
        EXPECT_TRUE(scr()->screen_layout_invalid);
        nu_obj_delete(l);
    }
}

// DOT: the dotted text and the text restored by going back to WRAP.
TEST_F(NuLabel, DotsReplaceTheLastLettersAndRevertByteExact) {
    struct {
        const char *text;
        int32_t w, h;    // label size; h in half lines
        bool dotted;
    } cases[] = {
        {"abc", 10, 2, false},                          // three letters are never dotted
        {"short", 200, 2, false},                       // fits
        {"one line", 200, 1, false},                    // one line of text, even when it is cut
        {"one two three four five six seven", 60, 4, true},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC \xF0\x9F\x98\x80\xC3\xA9\xC3\xA9 "
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 \xE2\x82\xAC\xC3\xA9\xE2\x82\xAC \xC3\xA9\xC3\xA9\xC3\xA9",
         40, 4, true},
        {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
         "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 30, 4, true},    // two 3-byte letters under the dots
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        nu_obj_t *l = label(c.text, c.w, c.h * lh() / 2 + 2);
        nu_label_set_long_mode(l, NU_LABEL_LONG_DOT);
        std::string shown = nu_label_get_text(l);
        EXPECT_EQ(rec(l)->dot_end != NU_LABEL_DOT_END_INV, c.dotted);
        if (c.dotted) {
            ASSERT_GE(shown.size(), 3u);
            EXPECT_EQ(shown.substr(shown.size() - 3), "...");
            EXPECT_EQ(std::string(c.text).compare(0, shown.size() - 3, shown, 0, shown.size() - 3), 0);
            // The dots start at a letter boundary.
            EXPECT_EQ(nu_text_utf8_length(shown.c_str()), rec(l)->dot_end);
        } else {
            EXPECT_EQ(shown, c.text);
        }
        nu_label_set_long_mode(l, NU_LABEL_LONG_WRAP);
        EXPECT_STREQ(nu_label_get_text(l), c.text);
        nu_obj_delete(l);
    }
}

// A borrowed text, here in read-only memory, is copied before dots go in.
TEST_F(NuLabel, DotsCopyAStaticTextFirst) {
    static const char text[] = "one two three four five six seven";
    nu_obj_t *l = label("", 60, 2 * lh() + 2);
    nu_label_set_text_static(l, text);
    nu_label_set_long_mode(l, NU_LABEL_LONG_DOT);
    EXPECT_NE(nu_label_get_text(l), text);
    EXPECT_NE(std::string(nu_label_get_text(l)).find("..."), std::string::npos);
    EXPECT_STREQ(text, "one two three four five six seven");
    // A size change re-dots from the whole text.
    nu_obj_set_width(l, 80);
    nu_obj_update_layout(l);
    std::string wider = nu_label_get_text(l);
    EXPECT_EQ(wider.substr(wider.size() - 3), "...");
    nu_label_set_long_mode(l, NU_LABEL_LONG_WRAP);
    EXPECT_STREQ(nu_label_get_text(l), text);
}

// SCROLL: 0 to (content width - text width) at 40 px/s, pausing 300 ms at
// each end, back and forth for ever; the vertical axis stays put.
TEST_F(NuLabel, ScrollFollowsTheTickBackAndForth) {
    const char *text = "a text much wider than the label";
    nu_obj_t *l = label(text, 60, lh());
    nu_label_set_long_mode(l, NU_LABEL_LONG_SCROLL);
    int32_t end = 60 - text_size(text).x;
    int32_t dur = -end * 25;    // 1000 / 40 ms per pixel
    ASSERT_GT(dur, 300);
    nu_label_t *r = rec(l);
    EXPECT_EQ(r->offset.x, 0);
    struct {
        int32_t at;    // ms since the start
        int32_t want;
    } marks[] = {{dur / 2, end / 2}, {dur, end}, {dur + 299, end}, {dur + 300 + dur / 2, end / 2},
                 {2 * dur + 300, 0}, {2 * dur + 599, 0}, {3 * dur + 600, end}};
    int32_t now = 0;
    for (auto &m : marks) {
        SCOPED_TRACE(m.at);
        step((uint32_t)(m.at - now));
        now = m.at;
        EXPECT_NEAR(r->offset.x, m.want, 1);
        EXPECT_EQ(r->offset.y, 0);
    }
    // The queued text moves with the offset, from the left edge even when
    // aligned right.
    nu_obj_set_style_text_align(l, NU_TEXT_ALIGN_RIGHT, 0);
    auto t = nu_test_queued_of(nu_test_queued(l), NU_DRAW_TASK_TYPE_LABEL);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].label.ofs_x, r->offset.x);
    EXPECT_EQ(t[0].label.align, NU_TEXT_ALIGN_LEFT);
    nu_label_set_long_mode(l, NU_LABEL_LONG_WRAP);
    EXPECT_EQ(nu_anim_get(l, nu_label_set_ofs_x_anim), nullptr);
    EXPECT_EQ(r->offset.x, 0);
}

// A refresh in mid-scroll (a text set again, a style change) goes on from
// where the scroll is instead of starting over.
TEST_F(NuLabel, ARefreshContinuesTheScroll) {
    const char *text = "a text much wider than the label";
    nu_obj_t *l = label(text, 60, lh());
    nu_label_set_long_mode(l, NU_LABEL_LONG_SCROLL);
    step(200);
    int32_t at = rec(l)->offset.x;
    ASSERT_LT(at, 0);
    nu_label_set_text(l, nullptr);
    EXPECT_EQ(rec(l)->offset.x, at);
    step(33);    // the first run takes the old animation's place
    step(100);
    EXPECT_LT(rec(l)->offset.x, at);
    EXPECT_EQ(nu_anim_count_running(), 1u);    // the new animation took the old one's place
}

// An animation template in the styles gives the scroll its delay, repeat
// count, repeat delay and pause at the far end.
TEST_F(NuLabel, AStyleTemplateShapesTheScroll) {
    nu_anim_t tmpl;
    nu_anim_init(&tmpl);
    nu_anim_set_delay(&tmpl, 150);
    nu_anim_set_repeat_count(&tmpl, 2);
    nu_anim_set_repeat_delay(&tmpl, 40);
    nu_anim_set_playback_delay(&tmpl, 70);
    nu_obj_t *l = label("a text much wider than the label", 60, lh());
    nu_obj_set_style_anim(l, &tmpl, 0);
    nu_obj_set_style_anim_duration(l, 1000, 0);
    nu_label_set_long_mode(l, NU_LABEL_LONG_SCROLL);
    nu_anim_t *a = nu_anim_get(l, nu_label_set_ofs_x_anim);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->act_time, -150);
    EXPECT_EQ(a->repeat_cnt, 2);
    EXPECT_EQ(a->repeat_delay, 40u);
    EXPECT_EQ(a->playback_delay, 70u);
    EXPECT_EQ(a->duration, 1000);
    EXPECT_EQ(a->playback_duration, 1000u);
    step(100);
    EXPECT_EQ(rec(l)->offset.x, 0);    // still in the delay
    nu_label_set_long_mode(l, NU_LABEL_LONG_WRAP);
}

TEST_F(NuLabel, ScrollGoesVerticalOnlyWhenTheWidthFits) {
    nu_obj_t *l = label("one\ntwo\nthree\nfour", 100, lh());
    nu_label_set_long_mode(l, NU_LABEL_LONG_SCROLL);
    nu_anim_t *a = nu_anim_get(l, nu_label_set_ofs_y_anim);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(nu_anim_get(l, nu_label_set_ofs_x_anim), nullptr);
    EXPECT_EQ(a->end_value, lh() - text_size("one\ntwo\nthree\nfour").y - lh());
    // A text that fits rests at (0, 0).
    nu_obj_t *f = label("fits", 100, 2 * lh());
    nu_label_set_long_mode(f, NU_LABEL_LONG_SCROLL);
    step(500);
    EXPECT_EQ(rec(f)->offset.x, 0);
    EXPECT_EQ(rec(f)->offset.y, 0);
}

// SCROLL_CIRCULAR: left by the width plus three spaces, then again from 0;
// the copy drawn behind closes the gap. Centred text wider than the label
// is drawn from the left in both scroll modes.
TEST_F(NuLabel, CircularScrollRestartsAndDrawsTheCopyBehind) {
    const char *text = "a text much wider than the label";
    nu_obj_t *l = label(text, 60, lh());
    nu_obj_set_style_text_align(l, NU_TEXT_ALIGN_CENTER, 0);
    nu_label_set_long_mode(l, NU_LABEL_LONG_SCROLL_CIRCULAR);
    int32_t w = text_size(text).x, gap = 3 * gw(' ');
    int32_t dur = (w + gap) * 25;
    if (dur > 10000) dur = 10000;
    nu_label_t *r = rec(l);
    step((uint32_t)dur / 2);
    EXPECT_NEAR(r->offset.x, -(w + gap) / 2, 1);
    step((uint32_t)(dur - dur / 2));
    EXPECT_NEAR(r->offset.x, -(w + gap), 1);
    step(33);
    EXPECT_LT(r->offset.x, 0);
    EXPECT_GT(r->offset.x, -(w + gap) / 2);    // started over, no pause or way back
    auto t = nu_test_queued_of(nu_test_queued(l), NU_DRAW_TASK_TYPE_LABEL);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].label.ofs_x, r->offset.x);
    EXPECT_EQ(t[1].label.ofs_x, r->offset.x + w + gap);
    EXPECT_EQ(t[0].label.align, NU_TEXT_ALIGN_LEFT);
    // Drawn inside the content area only.
    EXPECT_EQ(nu_area_text(t[0].clip), nu_area_text(l->coords));
}

TEST_F(NuLabel, LettersUnderPointsAndLetterPositions) {
    nu_obj_t *l = label("ab\ncd\n", 200, 3 * lh());
    int32_t x_b = gw('a');
    struct {
        uint32_t letter;
        int32_t x, y;
    } pos[] = {{0, 0, 0}, {1, x_b, 0}, {3, 0, lh()}, {4, gw('c'), lh()}, {6, 0, 2 * lh()}};
    for (auto &p : pos) {
        SCOPED_TRACE(p.letter);
        nu_point_t got;
        nu_label_get_letter_pos(l, p.letter, &got);
        EXPECT_EQ(got.x, p.x);
        EXPECT_EQ(got.y, p.y);
    }
    struct {
        int32_t x, y;
        uint32_t letter;
        bool under;
    } on[] = {{1, 1, 0, true}, {x_b + 1, 1, 1, true}, {150, 1, 2, false}, {1, lh() + 2, 3, true},
              {gw('c') + 1, lh() + 2, 4, true}, {150, lh() + 2, 5, false}};
    for (auto &o : on) {
        SCOPED_TRACE(std::to_string(o.x) + "," + std::to_string(o.y));
        nu_point_t p = {o.x, o.y};
        EXPECT_EQ(nu_label_get_letter_on(l, &p), o.letter);
        EXPECT_EQ(nu_label_is_char_under_pos(l, &p), o.under);
    }
    // Padding moves the text but not the content-relative positions.
    nu_obj_set_style_pad_left(l, 10, 0);
    nu_point_t p = {10 + x_b + 1, 1};
    EXPECT_EQ(nu_label_get_letter_on(l, &p), 1u);
    // Centred and right-aligned lines start at their shift.
    nu_obj_set_style_pad_left(l, 0, 0);
    nu_obj_set_style_text_align(l, NU_TEXT_ALIGN_RIGHT, 0);
    nu_point_t got;
    nu_label_get_letter_pos(l, 0, &got);
    EXPECT_EQ(got.x, 200 - nu_text_get_width("ab\n", 3, font(), 0));
    nu_obj_set_style_text_align(l, NU_TEXT_ALIGN_CENTER, 0);
    nu_label_set_text(l, "");
    nu_label_get_letter_pos(l, 0, &got);
    EXPECT_EQ(got.x, 100);
}

}  // namespace
