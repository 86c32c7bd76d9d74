// Span group: the span list, texts copied or borrowed, widths and heights of
// the line builder (words moved whole, breaks across spans, line limits,
// mixed fonts, indents), the size modes, and goldens of mixed fonts, the
// ellipsis and decorations.
#include "tests/unit/nu_widget_fixture.h"
#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/draw/nu_draw_label.h"
#include "toolkit/widgets/nu_spangroup.h"
#include <string.h>

namespace {

// Builds span groups on the fixture's screen and checks how spans are stored and how their texts
// are laid out in lines. Expected sizes are computed from text widths and line heights of the same
// fonts, not written down as pixels. New groups get a line space of zero, so with one font a
// height is simply the number of lines times the line height. Sizes that a mode sets are read
// after a layout update, while the expand functions are asked directly. The screen is emptied
// before the base teardown.
class NuSpangroup : public NuWidgetTest {
protected:
    void TearDown() override {
        nu_obj_clean(scr());
        NuWidgetTest::TearDown();
    }
    nu_obj_t *make() {
        nu_obj_t *g = nu_spangroup_create(scr());
        nu_obj_set_style_text_line_space(g, 0, 0);
        return g;
    }
    // Without a font the span's style is left alone, and the tests then expect the measures of
    // montserrat_14, the default of width and lh.
    static nu_span_t *add(nu_obj_t *g, const char *txt, const nu_font_t *font = nullptr) {
        nu_span_t *s = nu_spangroup_new_span(g);
        nu_span_set_text(s, txt);
        if (font != nullptr) nu_style_set_text_font(&s->style, font);
        return s;
    }
    static int32_t width(const char *t, const nu_font_t *f = &nu_font_montserrat_14) {
        return nu_text_get_width(t, (uint32_t)strlen(t), f, 0);
    }
    static int32_t lh(const nu_font_t *f = &nu_font_montserrat_14) { return nu_font_get_line_height(f); }
};

TEST_F(NuSpangroup, ANewGroupIsEmptyAndContentSized) {
    nu_obj_t *g = make();
    EXPECT_STREQ(g->obj_class->name, "span");
    // Padding would count towards the size of a content-sized group and hide that its content is 0
    // x 0.
    nu_obj_set_style_pad_all(g, 0, 0);
    nu_obj_update_layout(scr());
    EXPECT_EQ(nu_obj_get_width(g), 0);
    EXPECT_EQ(nu_obj_get_height(g), 0);
    EXPECT_EQ(nu_spangroup_get_mode(g), (uint32_t)NU_SPAN_MODE_EXPAND);
    EXPECT_EQ(nu_spangroup_get_overflow(g), (uint32_t)NU_SPAN_OVERFLOW_CLIP);
    EXPECT_EQ(nu_spangroup_get_max_lines(g), -1);
    EXPECT_EQ(nu_spangroup_get_span_count(g), 0u);
    EXPECT_EQ(nu_spangroup_get_expand_width(g, 0), 0u);
    EXPECT_EQ(nu_spangroup_get_expand_height(g, 100), 0);
    EXPECT_EQ(nu_spangroup_get_child(g, 0), nullptr);
    EXPECT_EQ(nu_spangroup_new_span(nullptr), nullptr);
    refresh();    // drawing no spans is harmless
}

TEST_F(NuSpangroup, SpansAreFoundFromEitherEndAndDeletedOnlyByTheirGroup) {
    nu_obj_t *g = make(), *other = make();
    nu_span_t *a = add(g, "a"), *b = add(g, "b"), *c = add(g, "c");
    nu_span_t *foreign = add(other, "x");
    struct {
        // Ids from 0 count from the first span, negative ones from the last: with three spans -1
        // is c and -3 is a, while 3 and -4 lie just outside and give null.
        int32_t id;
        nu_span_t *want;
    } cases[] = {{0, a}, {1, b}, {2, c}, {3, nullptr}, {-1, c}, {-3, a}, {-4, nullptr}};
    for (const auto &k : cases) EXPECT_EQ(nu_spangroup_get_child(g, k.id), k.want) << k.id;
    EXPECT_EQ(a->spangroup, g);
    EXPECT_STREQ(nu_spangroup_new_span(g)->txt, "");
    nu_spangroup_delete_span(g, foreign);    // not g's: nothing
    // Four, because the span created for the empty text check above stays in the group.
    EXPECT_EQ(nu_spangroup_get_span_count(g), 4u);
    EXPECT_EQ(nu_spangroup_get_span_count(other), 1u);
    nu_spangroup_delete_span(g, b);
    EXPECT_EQ(nu_spangroup_get_child(g, 1), c);
    nu_spangroup_delete_span(g, nullptr);
    EXPECT_EQ(nu_spangroup_get_span_count(g), 3u);
}

TEST_F(NuSpangroup, TextsAreCopiedEvenFromTheirOwnBufferOrBorrowed) {
    nu_obj_t *g = make();
    nu_span_t *s = add(g, "hello world");
    EXPECT_EQ(s->static_flag, 0u);
    // The source lies inside the buffer that is being replaced, so the copy must be made before
    // the old text is freed or overwritten. Skipping 6 letters of "hello world" leaves "world".
    nu_span_set_text(s, s->txt + 6);    // a tail of its own text
    EXPECT_STREQ(s->txt, "world");
    nu_span_set_text(s, s->txt);
    EXPECT_STREQ(s->txt, "world");
    // Static storage, because the span keeps this very pointer and the array must live as long as
    // the span uses it.
    static const char fixed[] = "fixed";
    nu_span_set_text_static(s, fixed);
    EXPECT_EQ(s->txt, fixed);
    EXPECT_EQ(s->static_flag, 1u);
    nu_span_set_text(s, nullptr);    // nothing
    EXPECT_EQ(s->txt, fixed);
    // The change back to a copy must leave the borrowed array alone, and the flag must drop to 0
    // so that the new buffer is treated as the span's own.
    nu_span_set_text(s, "own");
    EXPECT_NE(s->txt, fixed);
    EXPECT_EQ(s->static_flag, 0u);
}

TEST_F(NuSpangroup, BreakLettersEndWords) {
    for (const char *p = " ,.;:-_)]}"; *p != 0; p++) EXPECT_TRUE(nu_span_is_break_char((uint8_t)*p)) << *p;
    // The newline is not among the break letters although it ends a line, as the height cases
    // below show.
    for (uint32_t l : {(uint32_t)'a', (uint32_t)'(', (uint32_t)'!', (uint32_t)'\n', 0x4E2Du, 0u})
        EXPECT_FALSE(nu_span_is_break_char(l)) << l;
}

TEST_F(NuSpangroup, ExpandedWidthAddsLettersSpacesAndIndent) {
    nu_obj_t *g = make();
    add(g, "ab");
    nu_span_t *s2 = add(g, "cd");
    int32_t ab = width("ab"), cd = width("cd");
    EXPECT_EQ(nu_spangroup_get_expand_width(g, 0), (uint32_t)(ab + cd));
    nu_style_set_text_letter_space(&s2->style, 3);    // per letter, minus the last
    // Two letters add 2 x 3, minus 3 for the last one, so the group grows by 3 px.
    EXPECT_EQ(nu_spangroup_get_expand_width(g, 0), (uint32_t)(ab + cd + 2 * 3 - 3));
    // The second argument is the largest width allowed; the 0 in the other calls means no limit.
    EXPECT_EQ(nu_spangroup_get_expand_width(g, 5), 5u);    // capped
    nu_spangroup_set_indent(g, 7);
    EXPECT_EQ(nu_spangroup_get_expand_width(g, 0), (uint32_t)(7 + ab + cd + 3));
    nu_spangroup_set_indent(g, nu_pct(50));    // a percentage: none here
    EXPECT_EQ(nu_spangroup_get_expand_width(g, 0), (uint32_t)(ab + cd + 3));
    // The percentage is kept as it was set, even though it adds nothing to the expanded width.
    EXPECT_EQ(nu_spangroup_get_indent(g), nu_pct(50));
}

TEST_F(NuSpangroup, ExpandModeSizesToOneLineOfTheTallestFont) {
    nu_obj_t *g = make();
    nu_obj_set_style_pad_all(g, 0, 0);
    add(g, "small ", &nu_font_montserrat_12);
    add(g, "tall", &nu_font_montserrat_16);
    nu_obj_update_layout(scr());
    // Each span is measured in its own font and the widths add up, while the height comes from the
    // taller font alone.
    EXPECT_EQ(nu_obj_get_width(g), width("small ", &nu_font_montserrat_12) + width("tall", &nu_font_montserrat_16));
    EXPECT_EQ(nu_obj_get_height(g), lh(&nu_font_montserrat_16));
    EXPECT_EQ(nu_spangroup_get_max_line_height(g), lh(&nu_font_montserrat_16));
    // A percentage indent is ignored in this mode.
    int32_t w = nu_obj_get_width(g);
    nu_spangroup_set_indent(g, nu_pct(20));
    nu_obj_update_layout(scr());
    EXPECT_EQ(nu_obj_get_width(g), w);
}

// Heights for a width: words moved whole, cut only as a line's first piece,
// breaks inside and across spans, line limits and indents.
TEST_F(NuSpangroup, ExpandedHeightsCountTheBuiltLines) {
    // The case widths are built from these two, so they stay right on the edge: 2 * word lacks
    // just the space between two words and gives two lines, 2 * word + space + 1 fits both with
    // one pixel to spare.
    int32_t word = width("aaaa"), space = width(" ");
    struct {
        const char *name;
        // Words are joined across spans. For "aaaa a" and "aaa" the first line has room for the
        // single a, but it belongs to the word "aaaa", so all four letters move to the second
        // line.
        std::vector<const char *> spans;
        int32_t width;
        // Four words at one per line need 4 lines; a limit of 2 cuts the height to 2, and -1 sets
        // no limit.
        int32_t max_lines;
        // The one spare pixel cannot take an indent of 10, so the second word moves down. Unlike
        // in the expanded width, a percentage counts here, since the width is given.
        int32_t indent;
        int32_t lines;
    } cases[] = {
        {"fits", {"aaaa aaaa"}, 2 * word + space + 1, -1, 0, 1},
        {"second word moves", {"aaaa aaaa"}, 2 * word, -1, 0, 2},
        {"words across spans", {"aaaa ", "aaaa"}, word + space + 2, -1, 0, 2},
        {"span ends a word", {"aaaa", " aaaa"}, 2 * word + space + 1, -1, 0, 1},
        {"a word in two spans moves whole", {"aaaa a", "aaa"}, word + space + width("a") + 2, -1, 0, 2},
        {"a first piece is cut", {"aaaaaaaaaaaaaaaa"}, 2 * word + 1, -1, 0, 2},
        {"newline inside a span", {"aa\naa"}, 200, -1, 0, 2},
        {"newline ending a span", {"aa\n", "aa"}, 200, -1, 0, 2},
        {"two newlines", {"a\n\nb"}, 200, -1, 0, 3},
        {"line limit", {"aaaa aaaa aaaa aaaa"}, word + space, 2, 0, 2},
        {"no limit", {"aaaa aaaa aaaa aaaa"}, word + space, -1, 0, 4},
        {"indent pushes a word down", {"aaaa aaaa"}, 2 * word + space + 1, -1, 10, 2},
        {"percentage indent", {"aaaa aaaa"}, 2 * word + space + 1, -1, nu_pct(10), 2},
        {"empty and null spans", {"", nullptr, "aa"}, 200, -1, 0, 1},
    };
    for (const auto &c : cases) {
        nu_obj_t *g = make();
        nu_spangroup_set_mode(g, NU_SPAN_MODE_BREAK);
        for (const char *t : c.spans) {
            nu_span_t *s = nu_spangroup_new_span(g);
            if (t != nullptr) nu_span_set_text(s, t);
            else nu_span_set_text_static(s, "");
            // Written directly because the setter ignores null. The span borrowed its text just
            // before, so no copy is lost by overwriting the pointer.
            if (t == nullptr) s->txt = nullptr;
        }
        nu_spangroup_set_max_lines(g, c.max_lines);
        nu_spangroup_set_indent(g, c.indent);
        EXPECT_EQ(nu_spangroup_get_expand_height(g, c.width), c.lines * lh()) << c.name;
        nu_obj_delete(g);
    }
}

TEST_F(NuSpangroup, MixedFontsLineHeightsAndLineSpace) {
    nu_obj_t *g = make();
    nu_obj_set_style_text_line_space(g, 4, 0);
    add(g, "a ", &nu_font_montserrat_12);
    add(g, "b\nc", &nu_font_montserrat_16);
    // The leading newline ends the line of "c" instead of opening an empty one, which is why there
    // are three lines and not four.
    add(g, "\nd", &nu_font_montserrat_12);
    // Lines: "a b" (16), "c" (16, then the 12-pt newline), "d" (12); the
    // last line space is not counted.
    EXPECT_EQ(nu_spangroup_get_expand_height(g, 200),
              (lh(&nu_font_montserrat_16) + 4) * 2 + lh(&nu_font_montserrat_12) + 4 - 4);
    // Without any width there is no height either, although the group has text.
    EXPECT_EQ(nu_spangroup_get_expand_height(g, 0), 0);
}

TEST_F(NuSpangroup, ModesSetTheSizeStyles) {
    nu_obj_t *g = make();
    nu_obj_set_style_pad_all(g, 0, 0);
    add(g, "aaaa aaaa aaaa aaaa aaaa aaaa aaaa");
    nu_spangroup_set_mode(g, 3);    // out of range: nothing
    EXPECT_EQ(nu_spangroup_get_mode(g), (uint32_t)NU_SPAN_MODE_EXPAND);
    nu_spangroup_set_mode(g, NU_SPAN_MODE_BREAK);
    nu_obj_update_layout(scr());
    // No width was set by hand: the 100 px come from switching the mode, and the height follows
    // from the text at that width.
    EXPECT_EQ(nu_obj_get_width(g), 100);
    EXPECT_EQ(nu_obj_get_height(g), nu_spangroup_get_expand_height(g, 100));
    // Makes sure the text needs more than two lines, or the limit set next would change nothing.
    EXPECT_GT(nu_obj_get_height(g), 2 * lh());
    nu_spangroup_set_max_lines(g, 2);
    nu_obj_update_layout(scr());
    EXPECT_EQ(nu_obj_get_height(g), 2 * lh());

    nu_obj_t *f = make();
    nu_obj_set_style_pad_all(f, 0, 0);
    add(f, "aaaa aaaa aaaa aaaa");
    nu_spangroup_set_mode(f, NU_SPAN_MODE_FIXED);
    // The fixed mode too is laid out before any size is set by hand, so this reads the size that
    // the mode itself supplies.
    nu_obj_update_layout(scr());
    EXPECT_EQ(nu_obj_get_width(f), 100);
    EXPECT_EQ(nu_obj_get_height(f), nu_spangroup_get_expand_height(f, 100));

    nu_spangroup_set_overflow(f, 2);    // out of range: nothing
    EXPECT_EQ(nu_spangroup_get_overflow(f), (uint32_t)NU_SPAN_OVERFLOW_CLIP);
    nu_spangroup_set_overflow(f, NU_SPAN_OVERFLOW_ELLIPSIS);
    EXPECT_EQ(nu_spangroup_get_overflow(f), (uint32_t)NU_SPAN_OVERFLOW_ELLIPSIS);
    nu_spangroup_set_align(f, NU_TEXT_ALIGN_RIGHT);
    EXPECT_EQ(nu_spangroup_get_align(f), (uint32_t)NU_TEXT_ALIGN_RIGHT);
}

// Mixed fonts on one base line with colours, a clipped and an ellipsis
// overflow, centred text, underline and strike-through.
TEST_F(NuSpangroup, GoldenFontsEllipsisAndDecorations) {
    nu_obj_t *g = make();
    nu_obj_set_pos(g, 4, 4);
    add(g, "Small ", &nu_font_montserrat_12);
    nu_span_t *big = add(g, "Big ", &nu_font_montserrat_16);
    nu_style_set_text_color(&big->style, nu_color_hex(0xC02020));
    nu_span_t *u = add(g, "under", &nu_font_montserrat_14);
    nu_style_set_text_decor(&u->style, NU_TEXT_DECOR_UNDERLINE);

    // Two equal boxes side by side, at x = 4 and 4 + 116 = 120, differ in the overflow alone: the
    // first clips, the second ends in an ellipsis.
    for (int k = 0; k < 2; k++) {
        nu_obj_t *o = make();
        nu_obj_set_pos(o, 4 + k * 116, 36);
        nu_spangroup_set_mode(o, NU_SPAN_MODE_FIXED);
        // Must follow the mode, which sets the size styles itself. The height leaves room for two
        // lines, fewer than the text needs.
        nu_obj_set_size(o, 112, 2 * lh() + 8);
        nu_obj_set_style_border_width(o, 1, 0);
        nu_spangroup_set_overflow(o, k == 0 ? NU_SPAN_OVERFLOW_CLIP : NU_SPAN_OVERFLOW_ELLIPSIS);
        add(o, "A long text that runs over ");
        nu_span_t *s = add(o, "two lines and more");
        nu_style_set_text_color(&s->style, nu_color_hex(0x2050C0));
    }

    nu_obj_t *c = make();
    nu_obj_set_pos(c, 4, 90);
    nu_spangroup_set_mode(c, NU_SPAN_MODE_BREAK);
    // Also set after the mode, which would otherwise put its own 100 px in place of the 200.
    nu_obj_set_width(c, 200);
    nu_spangroup_set_align(c, NU_TEXT_ALIGN_CENTER);
    nu_span_t *st = add(c, "struck");
    nu_style_set_text_decor(&st->style, NU_TEXT_DECOR_STRIKETHROUGH);
    add(c, " and plain, centred over two lines of text");
    EXPECT_EQ(golden("spangroup_fonts_ellipsis_decor"), "");
}

}  // namespace
