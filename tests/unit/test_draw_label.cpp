// Text drawing: what queues a LABEL task, the layout engine's letters, bars
// and selection backgrounds seen through a recording letter callback, the
// long-text hint, and memory-display goldens of the software unit's text.
#include "tests/unit/nu_memdisp.h"
#include "tests/unit/nu_render.h"
#include "tests/unit/nu_draw_target.h"
#include "toolkit/core/nu_obj_style.h"
#include "toolkit/draw/nu_draw_label.h"
#include "toolkit/draw/nu_draw_sw_blend.h"
#include <vector>

namespace {

// Checks text drawing at three depths, each with its own small helper. QueueLayer holds the tasks
// that draw calls leave behind without running them; Layout runs the layout engine directly and
// keeps what it hands to the record callback; Canvas lets the software unit write real pixels. The
// golden cases go the whole way, from a draw event on a screen to a stored picture. Areas include
// their last row and column, which is why so many expected sums end in - 1.
class DrawLabel : public NuTest {};

// The channels are listed blue first, so {0, 0, 255} is red and {255, 0, 0} is blue.
nu_color_t RED = {0, 0, 255}, WHITE = {255, 255, 255}, BLUE = {255, 0, 0};

const nu_font_t *font14() { return &nu_font_montserrat_14; }
int32_t adv(uint32_t letter) { return nu_font_get_glyph_width(font14(), letter, 0); }

std::vector<nu_draw_task_t *> tasks_of(nu_layer_t *layer) {
    std::vector<nu_draw_task_t *> v;
    for (nu_draw_task_t *t = layer->draw_task_head; t; t = t->next) v.push_back(t);
    return v;
}

// A layer whose tasks stay queued until retire() hands them back unrun.
struct QueueLayer {
    nu_layer_t layer;
    QueueLayer() {
        memset(&layer, 0, sizeof layer);
        nu_area_set(&layer.buf_area, 0, 0, 99, 99);
        layer._clip_area = layer.buf_area;
    }
    // Every task is marked READY before the dispatch call, which then takes it off the list as
    // already finished, so nothing is drawn and no display is needed. Tests have to call this
    // themselves, as there is no destructor that does it.
    void retire() {
        for (nu_draw_task_t *t = layer.draw_task_head; t; t = t->next) t->state = NU_DRAW_TASK_STATE_READY;
        nu_display_draw_dispatch_layer(nullptr, &layer);
    }
};

// The smallest visible opacity lies between the last two cases: 2 queues nothing, 3 queues one
// task. An empty text, a null text and a null font each stop the call on their own, since the
// other inputs of those cases are valid.
TEST_F(DrawLabel, QueuesOnlyVisibleTextAndKeepsItsOwnCopyOfALocalText) {
    struct Case {
        const char *text;
        bool font;
        nu_opa_t opa;
        size_t tasks;
    } cases[] = {
        {"", true, 255, 0}, {nullptr, true, 255, 0}, {"x", false, 255, 0}, {"x", true, 2, 0}, {"x", true, 3, 1},
    };
    nu_area_t a = {0, 0, 50, 20};
    for (const Case &c : cases) {
        QueueLayer q;
        nu_draw_label_dsc_t d;
        nu_draw_label_dsc_init(&d);
        d.text = c.text, d.opa = c.opa;
        if (!c.font) d.font = nullptr;
        nu_draw_label(&q.layer, &d, &a);
        EXPECT_EQ(tasks_of(&q.layer).size(), c.tasks) << (c.text ? c.text : "NULL") << " opa " << int(c.opa);
        q.retire();
    }
    QueueLayer q;
    char text[] = "mine";
    nu_draw_label_dsc_t d;
    nu_draw_label_dsc_init(&d);
    d.text = text;
    nu_draw_label(&q.layer, &d, &a);
    // Only this flag differs between the two calls, so a new text pointer in the second task can
    // come from nothing else. Tasks read through a borrowed pointer, so that array has to outlive
    // them.
    d.text_local = 1;
    nu_draw_label(&q.layer, &d, &a);
    auto ts = tasks_of(&q.layer);
    ASSERT_EQ(ts.size(), 2u);
    EXPECT_EQ(nu_draw_task_get_label_dsc(ts[0])->text, text);    // borrowed
    const char *copy = nu_draw_task_get_label_dsc(ts[1])->text;
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, "mine");
    q.retire();    // frees the copy, not the borrowed text
    EXPECT_EQ(q.layer.draw_task_head, nullptr);
    EXPECT_STREQ(text, "mine");
}

// The descriptor comes back with its own text pointer but with text_local left at 1, so a caller
// who reuses it for a label afterwards gets a copied text.
TEST_F(DrawLabel, OneCharacterQueuesItsLetterAndLeavesTheTextAlone) {
    QueueLayer q;
    nu_draw_label_dsc_t d;
    nu_draw_label_dsc_init(&d);
    const char *keep = "keep";
    d.text = keep;
    nu_point_t p = {10, 20};
    nu_draw_character(&q.layer, &d, &p, 0xE9);    // two bytes in UTF-8
    nu_draw_character(&q.layer, &d, &p, 0x200B);  // a marker: nothing
    d.opa = 2;
    nu_draw_character(&q.layer, &d, &p, 'A');
    EXPECT_EQ(d.text, keep);
    EXPECT_EQ(d.text_local, 1);
    auto ts = tasks_of(&q.layer);
    ASSERT_EQ(ts.size(), 1u);
    EXPECT_STREQ(nu_draw_task_get_label_dsc(ts[0])->text, "\xC3\xA9");
    // The box adds the full advance and line height to the point, so with inclusive ends it is one
    // pixel wider and taller than the letter's cell.
    EXPECT_EQ(nu_area_text(ts[0]->area), nu_area_text({10, 20, 10 + adv(0xE9), 20 + font14()->line_height}));
    q.retire();
}

TEST_F(DrawLabel, DescriptorFromStylesMultipliesTheObjectOpacity) {
    nu_display_t *disp = nu_test_display_unthemed(100, 100);
    nu_obj_t *p = nu_obj_create(disp->act_scr);
    nu_obj_t *o = nu_obj_create(p);
    nu_obj_set_style_opa(p, 128, 0);
    nu_obj_set_style_text_color(o, RED, NU_PART_SELECTED);
    nu_obj_set_style_text_letter_space(o, 3, NU_PART_SELECTED);
    nu_obj_set_style_text_decor(o, NU_TEXT_DECOR_UNDERLINE, NU_PART_SELECTED);
    nu_obj_set_style_text_align(o, NU_TEXT_ALIGN_RIGHT, NU_PART_SELECTED);
    nu_obj_set_style_text_font(o, &nu_font_montserrat_12, NU_PART_SELECTED);
    // The mode is set on the main part as well, so the 0 expected there later shows that this part
    // is passed over and not that the style was missing.
    nu_obj_set_style_blend_mode(o, NU_BLEND_MODE_ADDITIVE, 0);
    nu_obj_set_style_blend_mode(o, NU_BLEND_MODE_ADDITIVE, NU_PART_SELECTED);
    nu_draw_label_dsc_t d;
    nu_draw_label_dsc_init(&d);
    nu_obj_init_draw_label_dsc(o, NU_PART_SELECTED, &d);
    EXPECT_EQ(d.opa, 126);    // 255 x ((255 x 128) >> 8) >> 8
    EXPECT_TRUE(nu_color_eq(d.color, RED));
    EXPECT_EQ(d.letter_space, 3);
    EXPECT_EQ(d.decor, NU_TEXT_DECOR_UNDERLINE);
    EXPECT_EQ(d.align, NU_TEXT_ALIGN_RIGHT);
    EXPECT_EQ(d.font, &nu_font_montserrat_12);
    EXPECT_EQ(d.blend_mode, NU_BLEND_MODE_ADDITIVE);
    // The main part leaves the blend mode to the object's layer.
    nu_draw_label_dsc_init(&d);
    nu_obj_init_draw_label_dsc(o, NU_PART_MAIN, &d);
    EXPECT_EQ(d.blend_mode, 0);
    EXPECT_EQ(d.font, font14());
    // Invisible text stops before the colour.
    nu_obj_set_style_text_opa(o, 4, 0);
    // Fields that the next call does not reach keep what they held before. Starting afresh makes
    // the black checked below the initial colour and not a leftover of the previous fill.
    nu_draw_label_dsc_init(&d);
    nu_obj_init_draw_label_dsc(o, NU_PART_MAIN, &d);
    EXPECT_EQ(d.opa, 1);    // (4 x 127) >> 8
    EXPECT_EQ(d.font, font14());
    EXPECT_TRUE(nu_color_eq(d.color, nu_color_black()));
    nu_obj_clean(disp->act_scr);
}

// ---- The layout engine through a recording callback ----

struct Call {
    char kind;    // 'G' a letter, 'F' a fill
    uint8_t format;
    nu_color_t color;
    nu_area_t area;    // the letter's box or the fill's area
    nu_area_t cell;
};
// The callback has no parameter for user data, so the recorder finds its list through this
// pointer. It is set only while Layout::run() is inside the engine, and runs must not nest.
std::vector<Call> *calls;

// A call may bring a glyph, a fill or both, so each is tested on its own, and a fill counts only
// together with its area. Values are copied because the list is read after the engine has
// returned.
void record(nu_draw_unit_t *, nu_draw_glyph_dsc_t *g, nu_draw_fill_dsc_t *f, const nu_area_t *fa) {
    if (g != nullptr) calls->push_back({'G', g->format, g->color, *g->letter_coords, *g->bg_coords});
    if (f != nullptr && fa != nullptr) calls->push_back({'F', 0, f->color, *fa, *fa});
}

struct Layout {
    nu_area_t clip = {0, 0, 299, 199};
    nu_draw_unit_t unit;
    std::vector<Call> got;
    Layout() {
        memset(&unit, 0, sizeof unit);
        // The unit points at the clip member of this same object. A test can change clip before a
        // run, but a copied Layout would still use the clip of the one it was copied from.
        unit.clip_area = &clip;
    }
    // The returned list is the member itself, and the next run clears it. Callers that compare two
    // runs take the result with plain auto, which makes a copy.
    std::vector<Call> &run(const nu_draw_label_dsc_t *d, const nu_area_t &coords) {
        got.clear();
        calls = &got;
        nu_draw_unit_label_iterate_characters(&unit, d, &coords, record);
        calls = nullptr;
        return got;
    }
};


// The letters' colours as one text: '.' plain, 's' selected; fills as 'F'.
std::string colours(const std::vector<Call> &cs) {
    std::string s;
    for (const Call &c : cs)
        s += c.kind == 'F' ? 'F' : nu_color_eq(c.color, WHITE) ? 's' : '.';
    return s;
}

TEST_F(DrawLabel, SelectionPaintsTheLettersBetweenTheSmallerAndTheLargerIndex) {
    Layout l;
    nu_draw_label_dsc_t d;
    nu_draw_label_dsc_init(&d);
    d.text = "abcdefg";
    d.color = RED, d.sel_color = WHITE, d.sel_bg_color = BLUE;
    nu_area_t a = {10, 10, 200, 40};
    // The order of the two ends does not matter and the larger one is left out: 5 and 2 select
    // indices 2, 3 and 4, the letters c, d and e. Two plain letters remain on either side.
    d.sel_start = 5, d.sel_end = 2;
    auto cs = l.run(&d, a);
    EXPECT_EQ(colours(cs), "..FsFsFs..");
    // Each background is the selected letter's cell, painted before it.
    for (size_t i = 0; i < cs.size(); i++)
        if (cs[i].kind == 'F') {
            EXPECT_TRUE(nu_color_eq(cs[i].color, BLUE));
            EXPECT_EQ(nu_area_text(cs[i].area), nu_area_text(cs[i + 1].cell));
        }
    d.sel_start = NU_DRAW_LABEL_NO_TXT_SEL, d.sel_end = 3;
    EXPECT_EQ(colours(l.run(&d, a)), ".......");
    // Selected letters of a second line keep counting from the first line.
    d.text = "ab\ncd";
    // The line break takes index 2, so c is 3 and d is 4, and this range selects c alone.
    d.sel_start = 3, d.sel_end = 4;
    EXPECT_EQ(colours(l.run(&d, a)), "..Fs.");
}

TEST_F(DrawLabel, SpacesAdvanceZeroWidthMarksDoNotAndNeitherCallsTheCallback) {
    Layout l;
    nu_draw_label_dsc_t d;
    nu_draw_label_dsc_init(&d);
    nu_area_t a = {0, 0, 200, 40};
    d.text = "a b";
    auto cs = l.run(&d, a);
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(cs[1].cell.x1, adv('a') + adv(' '));
    // A selected space paints only its background.
    d.sel_start = 1, d.sel_end = 2;
    cs = l.run(&d, a);
    ASSERT_EQ(colours(cs), ".F.");
    EXPECT_EQ(nu_area_text(cs[1].area), nu_area_text({adv('a'), 0, adv('a') + adv(' ') - 1, font14()->line_height - 1}));
    d.sel_start = d.sel_end = NU_DRAW_LABEL_NO_TXT_SEL;
    d.text = "ab";
    auto plain = l.run(&d, a);
    // The literal is split because b is a hexadecimal digit and would otherwise be read as part of
    // the escape before it.
    d.text = "a\xE2\x80\x8B" "b";    // U+200B between
    cs = l.run(&d, a);
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(nu_area_text(cs[1].area), nu_area_text(plain[1].area));
}

TEST_F(DrawLabel, AlignmentMovesEachLineByItsOwnWidth) {
    Layout l;
    nu_draw_label_dsc_t d;
    nu_draw_label_dsc_init(&d);
    d.text = "ab\nw";
    nu_area_t a = {10, 0, 109, 60};    // 100 wide
    int32_t w1 = nu_text_get_width("ab", 2, font14(), 0), w2 = adv('w');
    struct Case {
        uint8_t align;
        int32_t x1, x2;    // the cells of 'a' and of 'w'
    } cases[] = {
        {NU_TEXT_ALIGN_AUTO, 10, 10},
        {NU_TEXT_ALIGN_LEFT, 10, 10},
        {NU_TEXT_ALIGN_CENTER, 10 + (100 - w1) / 2, 10 + (100 - w2) / 2},
        {NU_TEXT_ALIGN_RIGHT, 10 + 100 - w1, 10 + 100 - w2},
    };
    for (const Case &c : cases) {
        d.align = c.align;
        auto cs = l.run(&d, a);
        ASSERT_EQ(cs.size(), 3u);
        EXPECT_EQ(cs[0].cell.x1, c.x1) << int(c.align);
        EXPECT_EQ(cs[2].cell.x1, c.x2) << int(c.align);
        EXPECT_EQ(cs[2].cell.y1, font14()->line_height);
    }
}

TEST_F(DrawLabel, EachLineGetsOneUnderlineAndOneStrikeThroughBar) {
    Layout l;
    nu_draw_label_dsc_t d;
    nu_draw_label_dsc_init(&d);
    d.text = "ab\ncde";
    d.color = RED;
    d.line_space = 3;
    d.decor = NU_TEXT_DECOR_UNDERLINE | NU_TEXT_DECOR_STRIKETHROUGH;
    nu_area_t a = {5, 7, 200, 80};
    const nu_font_t *f = font14();
    int32_t lh = f->line_height, thick = f->underline_thickness ? f->underline_thickness : 1;
    std::vector<std::string> bars;
    for (const Call &c : l.run(&d, a))
        if (c.kind == 'F') {
            EXPECT_TRUE(nu_color_eq(c.color, RED));
            bars.push_back(nu_area_text(c.area));
        }
    auto bar = [&](int32_t line, int32_t x2, bool under) {
        int32_t top = 7 + line * (lh + 3);
        int32_t y = under ? top + lh - f->base_line - f->underline_position
                          : top + (lh - f->base_line) * 2 / 3 + f->underline_thickness / 2;
        return nu_area_text({5, y, x2, y + thick - 1});
    };
    // The first line ends with its line break, which takes no width.
    int32_t end1 = 5 + nu_text_get_width("ab", 2, f, 0) - 1, end2 = 5 + nu_text_get_width("cde", 3, f, 0) - 1;
    EXPECT_EQ(bars, (std::vector<std::string>{bar(0, end1, true), bar(0, end1, false), bar(1, end2, true),
                                               bar(1, end2, false)}));
}

TEST_F(DrawLabel, AMissingLetterIsABoxOfItsCell) {
    Layout l;
    nu_draw_label_dsc_t d;
    nu_draw_label_dsc_init(&d);
    d.text = "a\xE4\xB8\xAD";    // U+4E2D: in none of the built-in fonts
    nu_area_t a = {0, 0, 200, 40};
    auto cs = l.run(&d, a);
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(cs[0].format, NU_FONT_GLYPH_FORMAT_A4);
    EXPECT_EQ(cs[1].format, NU_FONT_GLYPH_FORMAT_NONE);
    int32_t lh = font14()->line_height;
    // The cell of a missing letter is half a line height plus 2 wide and a full line high. At a
    // line height of 16 that is 10 px, so it ends 9 px after its first column.
    EXPECT_EQ(nu_area_text(cs[1].cell), nu_area_text({adv('a'), 0, adv('a') + lh / 2 + 2 - 1, lh - 1}));
}

TEST_F(DrawLabel, OnlyLinesInsideTheClipAreaAreLaidOut) {
    Layout l;
    l.clip = {0, 40, 299, 60};
    nu_draw_label_dsc_t d;
    nu_draw_label_dsc_init(&d);
    d.text = "a\nb\nc\nd\ne\nf";
    nu_area_t a = {0, 0, 200, 400};
    std::string seen;
    for (const Call &c : l.run(&d, a)) seen += char('a' + c.cell.y1 / font14()->line_height);
    // Line 2 (y 32..47) and line 3 (48..63) touch rows 40..60.
    EXPECT_EQ(seen, "cd");
    nu_area_t away = {0, 100, 200, 400};
    EXPECT_TRUE(l.run(&d, away).empty());
}

// ---- Pixels ----

// A tall text of numbered lines, drawn by the software unit into a small
// buffer whose top-left pixel is the screen's.
struct Canvas {
    nu_draw_buf_t *buf;
    nu_draw_target_t t;
    Canvas(int32_t w, int32_t h) {
        buf = nu_draw_buf_create(w, h, NU_COLOR_FORMAT_XRGB8888, 0);
        nu_draw_target_init(&t, buf);
    }
    ~Canvas() { nu_draw_buf_destroy(buf); }
    std::vector<uint8_t> draw(const nu_draw_label_dsc_t *d, const nu_area_t &coords) {
        // Refilled before each draw so that the result depends on this call alone and two draws
        // can be compared byte for byte. The unit is called directly, so no queue has to be
        // emptied first.
        memset(buf->data, 0xFF, buf->data_size);
        nu_draw_unit_sw_label(&t.unit, d, &coords);
        return std::vector<uint8_t>(buf->data, buf->data + buf->data_size);
    }
};

TEST_F(DrawLabel, ALongTextScrolledFarUpDrawsTheSamePixelsWithItsHint) {
    std::string text;
    for (int i = 0; i < 600; i++) text += "line " + std::to_string(i) + "\n";
    Canvas cv(120, 60);
    nu_draw_label_dsc_t d;
    nu_draw_label_dsc_init(&d);
    d.text = text.c_str();
    int32_t lh = font14()->line_height;
    auto at = [&](int32_t y1) { return nu_area_t{0, y1, 119, y1 + 600 * lh - 1}; };
    nu_draw_label_hint_t hint = {-1, 0, 0};
    // The steps share one hint, so their order counts. From the save at -5000 a move of 13 px
    // reuses it; -3900 is 1100 px away and saves anew, -8000 does so too, and -7990 is only 10 px
    // from that.
    struct Step {
        int32_t y1;
        bool saves;    // the hint is (re)saved on this draw
    } steps[] = {{-5000, true}, {-5000, false}, {-5013, false}, {-3900, true}, {-8000, true}, {-7990, false}};
    for (const Step &s : steps) {
        d.hint = nullptr;
        auto plain = cv.draw(&d, at(s.y1));
        // Kept from before the hinted draw, because a save is recognised by a changed coord_y. A
        // step that expects one must therefore use another y1 than the last save.
        nu_draw_label_hint_t before = hint;
        d.hint = &hint;
        EXPECT_EQ(cv.draw(&d, at(s.y1)), plain) << "y1 " << s.y1;
        EXPECT_EQ(hint.coord_y != before.coord_y, s.saves) << "y1 " << s.y1;
        // The hint names the start of a line and where that line lies.
        ASSERT_GT(hint.line_start, 0);
        EXPECT_EQ(text[hint.line_start - 1], '\n');
        int32_t line = std::count(text.begin(), text.begin() + hint.line_start, '\n');
        EXPECT_EQ(hint.y, line * lh);
        EXPECT_GE(hint.coord_y + hint.y, -1024);
    }
}

TEST_F(DrawLabel, AZeroWidthMarkDrawsNothing) {
    Canvas cv(80, 20);
    nu_draw_label_dsc_t d;
    nu_draw_label_dsc_init(&d);
    nu_area_t a = {2, 2, 79, 19};
    d.text = "abcd";
    auto plain = cv.draw(&d, a);
    d.text = "ab\xE2\x80\x8B" "cd";
    EXPECT_EQ(cv.draw(&d, a), plain);
}

// ---- Goldens: labels drawn by objects on a memory display ----

struct GoldenCase {
    const char *name;
    int32_t w, h;
    void (*draw)(nu_layer_t *layer);
};

void label_at(nu_layer_t *layer, nu_draw_label_dsc_t *d, int32_t x, int32_t y, int32_t w, int32_t h) {
    nu_area_t a = {x, y, x + w - 1, y + h - 1};
    nu_draw_label(layer, d, &a);
}

// The descriptor only points at the text, which has to live until the label is queued and drawn;
// the cases pass string literals.
nu_draw_label_dsc_t base_dsc(const char *text) {
    nu_draw_label_dsc_t d;
    nu_draw_label_dsc_init(&d);
    d.text = text;
    d.color = nu_color_make(30, 30, 40);
    d.sel_color = nu_color_white();
    return d;
}

void draw_align(nu_layer_t *layer) {
    const uint8_t aligns[] = {NU_TEXT_ALIGN_LEFT, NU_TEXT_ALIGN_CENTER, NU_TEXT_ALIGN_RIGHT};
    // The boxes start at rows 2, 36 and 70, and the last ends at row 101, inside the 104 rows of
    // its case.
    for (int i = 0; i < 3; i++) {
        nu_draw_label_dsc_t d = base_dsc("Short\nA longer line");
        d.align = aligns[i];
        label_at(layer, &d, 4, 2 + 34 * i, 152, 32);
    }
}

void draw_selection(nu_layer_t *layer) {
    nu_draw_label_dsc_t d = base_dsc("Selection 5..2");
    d.sel_start = 5, d.sel_end = 2;
    label_at(layer, &d, 4, 4, 152, 16);
    d.sel_start = NU_DRAW_LABEL_NO_TXT_SEL, d.sel_end = 4;    // off
    label_at(layer, &d, 4, 24, 152, 16);
}

void draw_decor(nu_layer_t *layer) {
    nu_draw_label_dsc_t d = base_dsc("Underlined text that wraps");
    d.decor = NU_TEXT_DECOR_UNDERLINE;
    label_at(layer, &d, 4, 2, 120, 34);
    d = base_dsc("Struck\nthrough");
    d.decor = NU_TEXT_DECOR_STRIKETHROUGH;
    d.color = nu_color_make(200, 30, 30);
    label_at(layer, &d, 4, 38, 120, 34);
}

void draw_zero_width(nu_layer_t *layer) {
    nu_draw_label_dsc_t d = base_dsc("ab\xE2\x80\x8B" "cd ef");
    label_at(layer, &d, 4, 2, 152, 16);
    d.text = "abcd ef";
    label_at(layer, &d, 4, 20, 152, 16);
}

void draw_missing(nu_layer_t *layer) {
    nu_draw_label_dsc_t d = base_dsc("a\xE4\xB8\xAD" "b \xE4\xB8\xAD");
    d.letter_space = 2;
    label_at(layer, &d, 4, 4, 152, 16);
}

const GoldenCase golden_cases[] = {
    {"text_align", 160, 104, draw_align},
    {"text_selection", 160, 44, draw_selection},
    {"text_decor", 160, 74, draw_decor},
    {"text_zero_width", 160, 40, draw_zero_width},
    {"text_missing", 160, 24, draw_missing},
};

// The case travels as user data, so one callback serves the whole table. The cast restores the
// const that had to be removed when the callback was registered.
void draw_case(nu_event_t *e) {
    static_cast<const GoldenCase *>(nu_event_get_user_data(e))->draw(
        static_cast<nu_layer_t *>(nu_event_get_layer(e)));
}

class DrawLabelGolden : public NuTest {
protected:
    nu_memdisp_t md;
    void TearDown() override {
        NuTest::TearDown();
        nu_memdisp_close(&md);
    }
};

TEST_F(DrawLabelGolden, Cases) {
    for (const GoldenCase &c : golden_cases) {
        nu_memdisp_close(&md);    // the previous case's frame
        nu_memdisp_open(&md, c.w, c.h, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_DIRECT, 0, false);
        nu_obj_t *scr = md.disp->act_scr;
        nu_obj_set_style_bg_color(scr, nu_color_make(250, 250, 245), 0);
        nu_obj_set_style_bg_opa(scr, NU_OPA_COVER, 0);
        nu_obj_add_event_cb(scr, draw_case, NU_EVENT_DRAW_MAIN, const_cast<GoldenCase *>(&c));
        nu_memdisp_refresh(&md);
        EXPECT_EQ(nu_render_compare_golden(md.disp->buf_1, c.name), "") << c.name;
        // Removed once the frame is compared, so that nothing drawn on this screen afterwards can
        // run the case again.
        nu_obj_remove_event_cb(scr, draw_case);
    }
}

}    // namespace
