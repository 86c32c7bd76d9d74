// Scales in the default theme: the ticks, labels and main line or arc they
// queue in each mode, sections restyling a range, the needles, and goldens.
#include "tests/unit/nu_widget_fixture.h"
#include "tests/unit/nu_testutil.h"
#include "toolkit/widgets/nu_label.h"
#include "toolkit/draw/nu_draw_label.h"
#include "toolkit/draw/nu_draw_shapes.h"
#include "toolkit/widgets/nu_image.h"
#include "toolkit/widgets/nu_line.h"
#include "toolkit/widgets/nu_scale.h"

namespace {

// Captures the draw tasks a scale queues and checks them as plain numbers, so ticks, labels and
// arcs are tested without comparing pixels. A test builds a scale with the fixture's helper,
// changes it, and calls draw, which sends a draw event to a throwaway layer and copies the queued
// tasks into a drawn_t. The vectors keep queue order, and the tests index by it: ticks first, then
// the main line, then a section's overlay. The needle tests skip drawing and read the line's
// points or the image's rotation, while the last test compares whole rendered screens with golden
// images.
struct drawn_line_t {
    // For a tick, p1 is the end at the main line and p2 the free end, so p2 minus p1 gives the
    // tick's length and direction.
    nu_point_t p1, p2;
    int32_t width;
    uint32_t color;
};
struct drawn_label_t {
    std::string text;
    nu_area_t area;
    uint32_t color;
};
struct drawn_arc_t {
    // Angles are in whole degrees and end may pass 360: the default sweep is stored as 135 to 405,
    // not 135 to 45.
    int32_t start, end, width;
    uint32_t color;
};
struct drawn_t {
    std::vector<drawn_line_t> lines;
    std::vector<drawn_label_t> labels;
    std::vector<drawn_arc_t> arcs;
};

// Packs a colour as 0xRRGGBB, so a test can compare it with a literal such as 0xFF0000 for red.
uint32_t rgb(nu_color_t c) { return (uint32_t)c.red << 16 | (uint32_t)c.green << 8 | c.blue; }

// The lines, labels and arcs the scale queues when drawn with `code`.
drawn_t draw(nu_obj_t *s, nu_event_code_t code = NU_EVENT_DRAW_MAIN) {
    // Positions must be settled before the event, since the expected coordinates are absolute ones
    // on the screen.
    nu_obj_update_layout(s);
    nu_draw_buf_t *buf = nu_draw_buf_create(240, 240, NU_COLOR_FORMAT_XRGB8888, 0);
    nu_layer_t layer;
    nu_render_layer_init(&layer, buf, 0, 0);
    // Sending the event by hand runs the scale's own drawing alone; choosing the code lets
    // PostDrawDrawsAfterTheChildren look at the main and the post pass separately.
    nu_obj_send_event(s, code, &layer);
    drawn_t out;
    // The list is read before the drain, while the tasks still hang on the layer. Other task types
    // are skipped, so the counts in the tests cover lines, labels and arcs only.
    for (nu_draw_task_t *t = layer.draw_task_head; t != nullptr; t = t->next) {
        if (t->type == NU_DRAW_TASK_TYPE_LINE) {
            const nu_draw_line_dsc_t *d = nu_draw_task_get_line_dsc(t);
            out.lines.push_back({d->p1, d->p2, d->width, rgb(d->color)});
        } else if (t->type == NU_DRAW_TASK_TYPE_LABEL) {
            const nu_draw_label_dsc_t *d = nu_draw_task_get_label_dsc(t);
            // The text goes into a std::string of its own, so the result stays valid after the
            // tasks and the buffer are gone.
            out.labels.push_back({d->text, t->area, rgb(d->color)});
        } else if (t->type == NU_DRAW_TASK_TYPE_ARC) {
            const nu_draw_arc_dsc_t *d = nu_draw_task_get_arc_dsc(t);
            out.arcs.push_back({d->start_angle, d->end_angle, d->width, rgb(d->color)});
        }
    }
    // Drain before destroying the buffer: the queued tasks draw into it.
    nu_render_drain(&layer);
    nu_draw_buf_destroy(buf);
    return out;
}

std::string texts(const drawn_t &d) {
    std::string s;
    // Each label is followed by a space, the last one too, so expected strings end in a space, as
    // in "0 50 100 ".
    for (auto &l : d.labels) s += l.text + " ";
    return s;
}

// Section styles, on the collected heap (a test keeps them in locals): red
// ticks and labels with 3-pixel lines, or a blue main line 5 wide and arc 6.
nu_style_t *section_style(bool red) {
    nu_style_t *st = static_cast<nu_style_t *>(nu_malloc_zeroed(sizeof(nu_style_t)));
    nu_style_init(st);
    nu_color_t c = red ? nu_color_make(255, 0, 0) : nu_color_make(0, 0, 255);
    nu_style_set_line_color(st, c);
    // The widths 3, 5 and 6 differ on purpose of telling them apart: a captured width shows which
    // style, and which of its line or arc properties, was used.
    nu_style_set_line_width(st, red ? 3 : 5);
    if (red) nu_style_set_text_color(st, c);
    else nu_style_set_arc_color(st, c), nu_style_set_arc_width(st, 6);
    return st;
}
nu_style_t *red_style() { return section_style(true); }
nu_style_t *blue_style() { return section_style(false); }

class NuScale : public NuWidgetTest {
protected:
    void TearDown() override {
        // Cleaning here rather than at the end of each test also removes the widgets when a failed
        // ASSERT leaves the test early.
        nu_obj_clean(scr());
        NuWidgetTest::TearDown();
    }
    // A scale at (10, 10) with tick lengths 10 (major) and 5 (minor).
    nu_obj_t *scale(int32_t w, int32_t h, nu_scale_mode_t mode = NU_SCALE_MODE_HORIZONTAL_BOTTOM) {
        nu_obj_t *s = nu_scale_create(scr());
        nu_obj_set_pos(s, 10, 10);
        nu_obj_set_size(s, w, h);
        nu_scale_set_mode(s, mode);
        // Fixed lengths make the expected tick ends independent of the theme: a major tick spans
        // 10 pixels, a minor one 5.
        nu_obj_set_style_length(s, 10, NU_PART_INDICATOR);
        nu_obj_set_style_length(s, 5, NU_PART_ITEMS);
        return s;
    }
};

TEST_F(NuScale, DefaultScaleTicksAndLabels) {
    nu_obj_t *s = nu_scale_create(scr());
    EXPECT_EQ(nu_scale_get_mode(s), NU_SCALE_MODE_HORIZONTAL_BOTTOM);
    EXPECT_EQ(nu_scale_get_total_tick_count(s), NU_SCALE_TOTAL_TICK_COUNT_DEFAULT);
    EXPECT_EQ(nu_scale_get_major_tick_every(s), 5);
    EXPECT_TRUE(nu_scale_get_label_show(s));
    EXPECT_EQ(nu_scale_get_angle_range(s), 270u);
    EXPECT_EQ(nu_scale_get_range_min_value(s), 0);
    EXPECT_EQ(nu_scale_get_range_max_value(s), 100);
    // The untouched scale was only for reading the defaults; it is deleted so that the next one is
    // drawn alone.
    nu_obj_delete(s);

    s = scale(200, 40);
    drawn_t d = draw(s);
    // With a major tick every 5 of 11 ticks, ticks 0, 5 and 10 carry labels, which are the values
    // 0, 50 and 100.
    EXPECT_EQ(texts(d), "0 50 100 ");
    ASSERT_EQ(d.lines.size(), 12u);    // 11 ticks, then the main line
    // Even spacing from x 10 to the right edge 209; majors 10 long, minors 5,
    // all hanging down from the main line at y 10 + half the line width.
    const int32_t y0 = 10 + nu_obj_get_style_line_width(s, NU_PART_MAIN) / 2;
    for (int i = 0; i < 11; i++) {
        const drawn_line_t &t = d.lines[i];
        // The step is 20 pixels, so tick 10 would fall on x 210; it is expected on 209, the last
        // column of a 200-pixel scale starting at 10.
        EXPECT_EQ(t.p1.x, i == 10 ? 209 : 10 + i * 200 / 10) << i;
        EXPECT_EQ(t.p1.y, y0);
        EXPECT_EQ(t.p2.y - t.p1.y, i % 5 == 0 ? 10 : 5) << i;
    }
    for (int k = 0; k < 3; k++) {
        const drawn_label_t &l = d.labels[k];
        // Adding 1 before halving gives the centre of an inclusive pixel range: columns 100 to 119
        // give 110.
        EXPECT_EQ((l.area.x1 + l.area.x2 + 1) / 2, d.lines[k * 5].p1.x) << l.text;    // centred on its tick
        EXPECT_GE(l.area.y1, d.lines[k * 5].p2.y) << "below the tick";
    }
    const drawn_line_t &m = d.lines[11];
    EXPECT_EQ(m.p1.y, y0);
    EXPECT_LT(m.p1.x, 10);    // reaching half a tick width beyond each end tick
    EXPECT_GT(m.p2.x, 209);
}

TEST_F(NuScale, TickCountsTextListsAndMajorEvery) {
    nu_obj_t *s = scale(200, 40);
    // One tick leaves no interval to spread the range over.
    nu_scale_set_total_tick_count(s, 1);
    drawn_t d = draw(s);
    EXPECT_TRUE(d.lines.empty() && d.labels.empty()) << "one tick draws nothing, not even the main line";

    static const char *const two[] = {"lo", "mid", nullptr};
    nu_scale_set_total_tick_count(s, 11);
    nu_scale_set_text_src(s, two);
    EXPECT_EQ(texts(draw(s)), "lo mid ");    // the third major tick has no text
    nu_scale_set_text_src(s, nullptr);
    nu_scale_set_label_show(s, false);
    EXPECT_EQ(texts(draw(s)), "");

    nu_scale_set_label_show(s, true);
    // Labels belong to major ticks, so with none the text is empty although labels are switched on
    // again, and each of the 11 ticks has the minor length.
    nu_scale_set_major_tick_every(s, 0);    // no major ticks at all
    d = draw(s);
    EXPECT_EQ(texts(d), "");
    for (int i = 0; i < 11; i++) EXPECT_EQ(d.lines[i].p2.y - d.lines[i].p1.y, 5) << i;

    nu_scale_set_major_tick_every(s, 0x8003);    // the low 15 bits
    EXPECT_EQ(nu_scale_get_major_tick_every(s), 3);
    // The step is 60 / 10 = 6 and every third tick is major: ticks 0, 3, 6 and 9 have the values
    // -30, -12, 6 and 24. Numbers appear again because the text list was set to null above.
    nu_scale_set_range(s, -30, 30);
    EXPECT_EQ(texts(draw(s)), "-30 -12 6 24 ");
}

TEST_F(NuScale, LinearModesPlaceTicksAndLabels) {
    // Tick 0 and the last tick, and the first label, per mode: ticks point
    // away from the main line; labels sit beyond the tick ends.
    struct {
        nu_scale_mode_t mode;
        // a0 and b0 are the two ends of tick 0, a_last the main line end of the last tick. The box
        // covers 10 to 109 both ways. Vertical scales count upwards, so tick 0 is at y 109 and the
        // last at y 10, and their main lines sit one pixel left of the box edge, at 108 and 9.
        nu_point_t a0, b0, a_last;
        const char *label_side;
    } cases[] = {
        {NU_SCALE_MODE_HORIZONTAL_TOP, {10, 109}, {10, 99}, {109, 109}, "above"},
        {NU_SCALE_MODE_VERTICAL_LEFT, {108, 109}, {98, 109}, {108, 10}, "left"},
        {NU_SCALE_MODE_VERTICAL_RIGHT, {9, 109}, {19, 109}, {9, 10}, "right"},
    };
    for (auto &c : cases) {
        nu_obj_t *s = scale(100, 100, c.mode);
        // A one-pixel main line has a half width of 0 in integer division, so the ticks start at
        // the plain edge coordinates in the table.
        nu_obj_set_style_line_width(s, 1, NU_PART_MAIN);    // half 0
        drawn_t d = draw(s);
        ASSERT_EQ(d.lines.size(), 12u);
        EXPECT_EQ(d.lines[0].p1.x, c.a0.x) << c.label_side;
        EXPECT_EQ(d.lines[0].p1.y, c.a0.y) << c.label_side;
        EXPECT_EQ(d.lines[0].p2.x, c.b0.x) << c.label_side;
        EXPECT_EQ(d.lines[0].p2.y, c.b0.y) << c.label_side;
        EXPECT_EQ(d.lines[10].p1.x, c.a_last.x) << c.label_side;
        EXPECT_EQ(d.lines[10].p1.y, c.a_last.y) << c.label_side;
        const nu_area_t &l = d.labels[0].area;
        // The order of the tests matters. A vertical scale's first label passes the "above" test
        // unless it reaches below its tick's y, so a label centred on the tick falls through to
        // the left and right tests.
        std::string side = l.y2 <= c.b0.y ? "above" : l.x2 <= c.b0.x ? "left" : l.x1 >= c.b0.x ? "right" : "?";
        EXPECT_EQ(side, c.label_side);
        nu_obj_delete(s);
    }
}

TEST_F(NuScale, SectionRestylesItsTicksAndMainLine) {
    nu_style_t *red = red_style(), *blue = blue_style();
    nu_obj_t *s = scale(60, 200, NU_SCALE_MODE_VERTICAL_LEFT);
    nu_scale_section_t *sec = nu_scale_add_section(s);
    EXPECT_EQ(sec->first_tick_idx_in_section, NU_SCALE_TICK_IDX_NONE);
    // Ticks are 10 apart in value, so 20 to 40 takes in ticks 2, 3 and 4, both ends included.
    nu_scale_section_set_range(sec, 20, 40);
    nu_scale_section_set_style(sec, NU_PART_INDICATOR, red);
    nu_scale_section_set_style(sec, NU_PART_ITEMS, red);
    nu_scale_section_set_style(sec, NU_PART_MAIN, blue);
    // Neither the part without a section style nor a null section may crash or change the drawing
    // checked below.
    nu_scale_section_set_style(sec, NU_PART_KNOB, blue);    // ignored
    nu_scale_section_set_range(nullptr, 1, 2);                    // ignored
    nu_scale_section_set_style(nullptr, NU_PART_MAIN, blue);
    drawn_t d = draw(s);
    ASSERT_EQ(d.lines.size(), 13u);    // 11 ticks, the main line, the section's line
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(d.lines[i].color == 0xFF0000, i >= 2 && i <= 4) << "tick " << i;
    EXPECT_EQ(d.lines[3].width, 3);
    EXPECT_EQ(texts(d), "0 50 100 ");
    // Label 0 belongs to tick 0, outside the section, so the section's red text must not reach it.
    EXPECT_NE(d.labels[0].color, 0xFF0000u);
    EXPECT_EQ(sec->first_tick_idx_in_section, 2u);
    EXPECT_EQ(sec->last_tick_idx_in_section, 4u);
    const drawn_line_t &ov = d.lines[12];
    EXPECT_EQ(ov.color, 0x0000FFu);
    EXPECT_EQ(ov.width, 5);
    EXPECT_EQ(ov.p1.x, d.lines[2].p1.x);
    // From tick 20 (lower on screen) up to tick 40, each end moved inwards by
    // half the even tick width.
    EXPECT_EQ(ov.p1.y, d.lines[2].p1.y + 2);
    // A larger y is lower on the screen, so the overlay runs from 2 pixels below tick 2's point to
    // 1 pixel above tick 4's.
    EXPECT_EQ(ov.p2.y, d.lines[4].p1.y - 1);

    // The ticks are found afresh on each draw: a moved range moves the overlay.
    nu_scale_section_set_range(sec, 70, 70);    // one tick: both ends there
    d = draw(s);
    ASSERT_EQ(d.lines.size(), 13u);
    EXPECT_EQ(sec->first_tick_idx_in_section, 7u);
    EXPECT_EQ(sec->last_tick_idx_in_section, 7u);
    EXPECT_EQ(d.lines[12].p1.y, d.lines[7].p1.y + 2);
    EXPECT_EQ(d.lines[12].p2.y, d.lines[7].p1.y - 1);
    // The ticks nearby are at 70 and 80. The index must go back to NONE instead of keeping the 7
    // from the draw before, or a stale overlay would remain.
    nu_scale_section_set_range(sec, 71, 79);    // between ticks: no overlay
    d = draw(s);
    EXPECT_EQ(d.lines.size(), 12u);
    EXPECT_EQ(sec->first_tick_idx_in_section, NU_SCALE_TICK_IDX_NONE);
}

TEST_F(NuScale, SectionTickIndicesBeyond255) {
    nu_style_t *blue = blue_style();
    // 300 ticks: indices past 255 are compared whole, not by their low bits.
    nu_obj_t *s = scale(220, 40);
    nu_scale_set_total_tick_count(s, 300);
    // With 300 ticks over 0 to 299 a tick's value equals its index, so the section ranges can be
    // read as indices.
    nu_scale_set_range(s, 0, 299);
    nu_scale_set_label_show(s, false);
    nu_scale_section_t *a = nu_scale_add_section(s);
    // 256 has the low byte 0, so a comparison by one byte would take tick 256 for section a's tick
    // 0. That is why one section sits at 0 and the other starts at 256.
    nu_scale_section_set_range(a, 0, 0);
    nu_scale_section_t *b = nu_scale_add_section(s);
    nu_scale_section_set_range(b, 256, 260);
    nu_scale_section_set_style(b, NU_PART_MAIN, blue);
    drawn_t d = draw(s);
    EXPECT_EQ(a->first_tick_idx_in_section, 0u);
    EXPECT_EQ(a->last_tick_idx_in_section, 0u);
    EXPECT_EQ(b->first_tick_idx_in_section, 256u);
    EXPECT_EQ(b->last_tick_idx_in_section, 260u);
    EXPECT_EQ(b->first_tick_in_section.x, d.lines[256].p1.x);
    EXPECT_EQ(b->last_tick_in_section.x, d.lines[260].p1.x);
    EXPECT_EQ(a->first_tick_in_section.x, d.lines[0].p1.x);
}

TEST_F(NuScale, RoundTicksArcsAndSections) {
    nu_style_t *blue = blue_style();
    nu_obj_t *s = scale(200, 200, NU_SCALE_MODE_ROUND_INNER);
    // Without padding the circle fills the box: centre (110, 110), radius 100. The 4-pixel main
    // line then puts the tick starts at 96, and major ticks end at 86.
    nu_obj_set_style_pad_all(s, 0, 0);
    nu_obj_set_style_line_width(s, 4, NU_PART_MAIN);
    nu_scale_section_t *sec = nu_scale_add_section(s);
    nu_scale_section_set_range(sec, 50, 100);
    nu_scale_section_set_style(sec, NU_PART_MAIN, blue);
    drawn_t d = draw(s);
    ASSERT_EQ(d.lines.size(), 11u);
    // Tick 0 at 135 degrees, tick 10 at 405 (= 45): from radius 96 inwards.
    const nu_point_t c = {110, 110};
    // Starts at the point right of the centre and turns it about c. The transform takes tenths of
    // a degree, and 256 means no zoom on either axis.
    auto at = [&](int32_t deg, int32_t r) {
        nu_point_t p = {c.x + r, c.y};
        nu_point_transform(&p, deg * 10, 256, 256, &c, false);
        return p;
    };
    EXPECT_EQ(d.lines[0].p1.x, at(135, 96).x);
    EXPECT_EQ(d.lines[0].p1.y, at(135, 96).y);
    EXPECT_EQ(d.lines[0].p2.x, at(135, 86).x);
    EXPECT_EQ(d.lines[10].p2.y, at(45, 86).y);
    // Angles grow clockwise because y points down, so 135 degrees is at the lower left.
    EXPECT_LT(d.lines[0].p1.x, c.x);
    EXPECT_GT(d.lines[0].p1.y, c.y);
    EXPECT_EQ(texts(d), "0 50 100 ");
    ASSERT_EQ(d.arcs.size(), 2u);
    EXPECT_EQ(d.arcs[0].start, 135);
    EXPECT_EQ(d.arcs[0].end, 405);
    // Value 50 is half of the 270-degree sweep: 135 + 135 = 270, the top of the circle. The
    // section's arc follows the main arc, so it covers it.
    EXPECT_EQ(d.arcs[1].start, 270);
    EXPECT_EQ(d.arcs[1].end, 405);
    EXPECT_EQ(d.arcs[1].width, 6);
    EXPECT_EQ(d.arcs[1].color, 0x0000FFu);

    // Outer labels lie outside the circle, inner ones inside.
    nu_scale_set_mode(s, NU_SCALE_MODE_ROUND_OUTER);
    d = draw(s);
    const nu_area_t &l = d.labels[1].area;    // "50", at the top
    EXPECT_LT(l.y2, c.y - 96);
}

TEST_F(NuScale, PostDrawDrawsAfterTheChildren) {
    nu_obj_t *s = scale(200, 40);
    // By default the post pass draws nothing; the switch moves all 12 lines there and leaves the
    // main pass empty, so nothing is drawn twice.
    EXPECT_EQ(draw(s, NU_EVENT_DRAW_POST).lines.size(), 0u);
    nu_scale_set_post_draw(s, true);
    EXPECT_EQ(draw(s, NU_EVENT_DRAW_MAIN).lines.size(), 0u);
    EXPECT_EQ(draw(s, NU_EVENT_DRAW_POST).lines.size(), 12u);
    int32_t ext = 0;
    nu_obj_send_event(s, NU_EVENT_REFR_EXT_DRAW_SIZE, &ext);
    EXPECT_EQ(ext, 100);
}

TEST_F(NuScale, LineNeedlesKeepTheirOwnPoints) {
    nu_obj_t *s = scale(200, 200, NU_SCALE_MODE_ROUND_INNER);
    nu_obj_t *n1 = nu_line_create(s), *n2 = nu_line_create(s);
    // A negative length counts back from the radius: 100 - 10 = 90. Needle points are relative to
    // the scale, so the centre is (100, 100) although the scale sits at (10, 10).
    nu_scale_set_line_needle_value(s, n1, -10, 200);    // beyond the maximum: at 135 + 270 = 45 degrees
    nu_scale_set_line_needle_value(s, n2, 60, 0);       // at the minimum: 135 degrees
    const nu_line_t *l1 = reinterpret_cast<const nu_line_t *>(n1), *l2 = reinterpret_cast<const nu_line_t *>(n2);
    ASSERT_EQ(l1->point_num, 2u);
    // Two needles sharing one array would both show the value set last.
    ASSERT_NE(l1->point_array, l2->point_array);
    EXPECT_EQ(l1->point_array[0].x, 100);
    EXPECT_EQ(l1->point_array[0].y, 100);
    // The sine is a fraction scaled by 32768, hence the shift by 15, and sin(a + 90) serves as the
    // cosine for x.
    EXPECT_EQ(l1->point_array[1].x, 100 + ((90 * nu_trigo_sin(45 + 90)) >> 15));    // 90 long
    EXPECT_EQ(l1->point_array[1].y, 100 + ((90 * nu_trigo_sin(45)) >> 15));
    EXPECT_EQ(l2->point_array[1].x, 100 + ((60 * nu_trigo_sin(135 + 90)) >> 15));
    EXPECT_EQ(l2->point_array[1].y, 100 + ((60 * nu_trigo_sin(135)) >> 15));

    // A new value reuses the needle's array; lengths are capped at the radius.
    const nu_point_t *before = l1->point_array;
    nu_scale_set_line_needle_value(s, n1, 500, 50);    // 135 + 135 = 270 degrees: straight up
    EXPECT_EQ(l1->point_array, before);
    EXPECT_EQ(l1->point_array[1].x, 100);
    EXPECT_EQ(l1->point_array[1].y, 0);
    // 100 - 300 is negative and is held at 0, so both points fall on the centre.
    nu_scale_set_line_needle_value(s, n1, -300, 50);    // counts back past 0: length 0
    EXPECT_EQ(l1->point_array[1].y, 100);

    // An empty range gives angle 0; a linear or non-square scale moves nothing.
    nu_scale_set_range(s, 5, 5);
    nu_scale_set_line_needle_value(s, n2, 50, 5);
    EXPECT_EQ(l2->point_array[1].x, 100 + ((50 * nu_trigo_sin(135 + 90)) >> 15));
    nu_scale_set_mode(s, NU_SCALE_MODE_HORIZONTAL_BOTTOM);
    // With a real range again, value 100 would turn the needle to 45 degrees. An unchanged point
    // therefore proves the call was refused for the mode, and further down for the shape.
    nu_scale_set_range(s, 0, 100);
    nu_scale_set_line_needle_value(s, n2, 50, 100);
    EXPECT_EQ(l2->point_array[1].x, 100 + ((50 * nu_trigo_sin(135 + 90)) >> 15));
    nu_scale_set_mode(s, NU_SCALE_MODE_ROUND_OUTER);
    nu_obj_set_size(s, 200, 180);
    nu_scale_set_line_needle_value(s, n2, 50, 100);
    EXPECT_EQ(l2->point_array[1].x, 100 + ((50 * nu_trigo_sin(135 + 90)) >> 15));

    // A deleted needle's record goes when another needle is added.
    nu_obj_set_size(s, 200, 200);
    nu_obj_delete(n2);
    nu_obj_t *n3 = nu_line_create(s);
    nu_scale_set_line_needle_value(s, n3, 50, 100);
    // The records left are those of n1 and n3; keeping n2's would give 3.
    EXPECT_EQ(nu_ll_count(&reinterpret_cast<nu_scale_t *>(s)->needle_ll), 2u);

    nu_obj_t *label = nu_label_create(s);
    EXPECT_EQ(nu_check_message([&] { nu_scale_set_line_needle_value(s, label, 50, 10); }), "toolkit check failed: needle_line is not a line");
}

TEST_F(NuScale, ImageNeedleRotates) {
    nu_obj_t *s = scale(200, 200, NU_SCALE_MODE_ROUND_INNER);
    nu_obj_t *img = nu_image_create(s);
    struct {
        // Rotation is in tenths of a degree and wraps at 360: value 100 gives 135 + 270 = 405,
        // stored as 450. Values outside the range stop at its ends.
        int32_t value, rotation;
    } cases[] = {{-5, 1350}, {0, 1350}, {50, 2700}, {100, 450}, {150, 450}};
    for (auto &c : cases) {
        nu_scale_set_image_needle_value(s, img, c.value);
        EXPECT_EQ(nu_image_get_rotation(img), c.rotation) << c.value;
    }
    nu_scale_set_mode(s, NU_SCALE_MODE_VERTICAL_RIGHT);
    nu_scale_set_image_needle_value(s, img, 50);
    // A linear scale leaves the image alone, so the 450 of the last case stays; value 50 would
    // have given 2700.
    EXPECT_EQ(nu_image_get_rotation(img), 450);
}

// A small arrow image for the needle: a white bar with a red tip.
struct arrow_t {
    nu_image_dsc_t dsc;
    // The descriptor's data pointer leads into this array, so a filled arrow_t must not be copied
    // or moved: the copy would still point to the old pixels.
    uint32_t px[40 * 6];
};
void make_arrow(arrow_t *a) {
    memset(a, 0, sizeof *a);
    a->dsc.header.magic = NU_IMAGE_HEADER_MAGIC;
    a->dsc.header.cf = NU_COLOR_FORMAT_ARGB8888;
    a->dsc.header.w = 40;
    a->dsc.header.h = 6;
    a->dsc.header.stride = 40 * 4;
    a->dsc.data_size = sizeof a->px;
    a->dsc.data = reinterpret_cast<const uint8_t *>(a->px);
    // Rows 0 and 5 keep the zeros of the memset and are transparent. Columns 30 to 39 form the red
    // tip, the rest is dark grey.
    for (int y = 1; y < 5; y++)
        for (int x = 0; x < 40; x++) a->px[y * 40 + x] = x >= 30 ? 0xFFE02020u : 0xFF303030u;
}

TEST_F(NuScale, Goldens) {
    nu_style_t *red = red_style(), *blue = blue_style();
    open(230, 50);
    nu_obj_t *lin = scale(200, 30);
    nu_obj_set_pos(lin, 15, 5);
    nu_scale_section_t *hot = nu_scale_add_section(lin);
    // Ticks 7 to 10 lie in the section. Tick 10 is a major one, so this image also shows a
    // restyled major tick, which the section test above does not reach.
    nu_scale_section_set_range(hot, 70, 100);
    nu_scale_section_set_style(hot, NU_PART_INDICATOR, red);
    nu_scale_section_set_style(hot, NU_PART_ITEMS, red);
    nu_scale_section_set_style(hot, NU_PART_MAIN, blue);
    EXPECT_EQ(golden("scale_linear_section"), "");
    nu_obj_clean(scr());

    open(150, 150);
    nu_obj_t *rnd = scale(130, 130, NU_SCALE_MODE_ROUND_INNER);
    nu_obj_set_style_pad_all(rnd, 0, 0);
    nu_obj_set_style_line_width(rnd, 3, NU_PART_MAIN);
    nu_scale_section_t *sec = nu_scale_add_section(rnd);
    nu_scale_section_set_range(sec, 60, 100);
    nu_scale_section_set_style(sec, NU_PART_MAIN, blue);
    nu_scale_section_set_style(sec, NU_PART_INDICATOR, red);
    nu_obj_t *n1 = nu_line_create(rnd), *n2 = nu_line_create(rnd);
    nu_obj_set_style_line_width(n1, 3, 0);
    nu_obj_set_style_line_color(n2, nu_palette_main(NU_PALETTE_GREEN), 0);
    nu_obj_set_style_line_width(n2, 2, 0);
    // Value 20 points to 135 + 54 = 189 degrees. The next needle is 65 - 20 = 45 long and points
    // to about 337 degrees, so the two stay clear of each other.
    nu_scale_set_line_needle_value(rnd, n1, 50, 20);
    nu_scale_set_line_needle_value(rnd, n2, -20, 75);
    static arrow_t arrow;
    make_arrow(&arrow);
    nu_obj_t *img = nu_image_create(rnd);
    nu_image_set_src(img, &arrow.dsc);
    // The image is 40 wide, so shifting its centre by 20 brings its left end to the scale's
    // centre. The pivot (0, 3) is the middle of that end, so the arrow turns about the scale's
    // centre.
    nu_obj_align(img, NU_ALIGN_CENTER, 20, 0);    // the arrow's left end at the centre
    nu_image_set_pivot(img, 0, 3);
    nu_scale_set_image_needle_value(rnd, img, 45);
    EXPECT_EQ(golden("scale_round_needles"), "");
}

}    // namespace
