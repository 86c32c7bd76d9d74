// Charts: ranges, point counts and update modes; the draw tasks of division
// lines, line, bar and scatter series and cursors with their ids; the
// pressed column; values too large for 32-bit products; external arrays
// kept within their length; series and cursors of other charts ignored;
// the clip area put back after an unwind; goldens.
#include "tests/unit/nu_widget_fixture.h"
#include "tests/unit/nu_widget_testutil.h"
#include "toolkit/widgets/nu_chart.h"

namespace {

// Sets up charts whose geometry can be worked out by hand and compares what they compute with
// exact numbers. bare() gives a chart whose content starts at its own corner; a test then adds
// series, writes values, and reads the result as point positions, as draw tasks listed by drawn(),
// as redraw areas listed by invalidated(), or as a golden picture. Values outside an array's used
// slots are NONE, the mark for a point without a value. Series and cursors are identified in the
// listings by index, so the order in which they are added is part of what the tests pin down.
#define NONE NU_CHART_POINT_NONE

class NuChart : public NuWidgetTest {
protected:
    // A chart of w x h at (0, 0) without paddings, border or division lines,
    // so that content and chart coincide.
    nu_obj_t *bare(int32_t w, int32_t h) {
        // The theme's paddings, border, radius and division lines are overridden one by one, since
        // any of them would move the content or add tasks to the listings. The layout update at
        // the end makes the size valid before a test asks for positions.
        nu_obj_t *c = nu_chart_create(scr());
        nu_obj_set_size(c, w, h);
        nu_obj_set_style_pad_all(c, 0, 0);
        nu_obj_set_style_border_width(c, 0, 0);
        nu_obj_set_style_radius(c, 0, 0);
        nu_chart_set_div_line_count(c, 0, 0);
        nu_obj_update_layout(c);
        return c;
    }
};

// The chart's own draw tasks of DRAW_MAIN, one a line: lines as
// "L<id1>.<id2> x1,y1-x2,y2", rectangle fills as "<part><id1>.<id2> area"
// (I items, P point markers, C cursor markers); the background is left out.
std::string drawn(nu_obj_t *obj) {
    // Sizes changed since the last layout would otherwise give old coordinates.
    nu_obj_update_layout(obj);
    nu_draw_buf_t *buf = nu_draw_buf_create(240, 160, NU_COLOR_FORMAT_XRGB8888, 0);
    nu_layer_t layer;
    // With the layer's origin at 0, 0, task coordinates are screen coordinates.
    nu_render_layer_init(&layer, buf, 0, 0);
    nu_obj_send_event(obj, NU_EVENT_DRAW_MAIN, &layer);
    std::string out;
    char s[96];
    // The list is read before the drain below, which carries out the tasks and empties the layer.
    for (nu_draw_task_t *t = layer.draw_task_head; t != nullptr; t = t->next) {
        // Draw descriptors begin with the common base, so ids and part can be read before the task
        // type is known.
        const nu_draw_dsc_base_t *b = static_cast<const nu_draw_dsc_base_t *>(t->draw_dsc);
        if (t->type == NU_DRAW_TASK_TYPE_LINE) {
            const nu_draw_line_dsc_t *l = static_cast<const nu_draw_line_dsc_t *>(t->draw_dsc);
            snprintf(s, sizeof s, "L%u.%u %d,%d-%d,%d\n", b->id1, b->id2, l->p1.x, l->p1.y, l->p2.x, l->p2.y);
        } else if (t->type == NU_DRAW_TASK_TYPE_FILL && b->part != NU_PART_MAIN) {
            // Anything that is neither an item nor an indicator is listed as C; the main part was
            // already filtered out by the condition above.
            char part = b->part == NU_PART_ITEMS ? 'I' : b->part == NU_PART_INDICATOR ? 'P' : 'C';
            snprintf(s, sizeof s, "%c%u.%u %d,%d-%d,%d\n", part, b->id1, b->id2, t->area.x1, t->area.y1, t->area.x2,
                     t->area.y2);
        } else {
            continue;
        }
        out += s;
    }
    // Queued tasks draw into buf, so they have to be finished before it is destroyed.
    nu_render_drain(&layer);
    nu_draw_buf_destroy(buf);
    return out;
}

// The y positions of the points of a series, left to right.
std::vector<int32_t> ys(nu_obj_t *c, nu_chart_series_t *s) {
    // Points are asked for by id, not read from the array. In shift mode id 0 is the oldest value,
    // in circular mode it is slot 0.
    std::vector<int32_t> out;
    for (uint32_t i = 0; i < nu_chart_get_point_count(c); i++) {
        nu_point_t p;
        nu_chart_get_point_pos_by_id(c, s, i, &p);
        out.push_back(p.y);
    }
    return out;
}

TEST_F(NuChart, DefaultsRangesAndCounts) {
    nu_obj_t *c = nu_chart_create(scr());
    // The view as nu_chart_t reaches fields such as the ranges and the update mode, which are
    // checked here directly.
    nu_chart_t *r = reinterpret_cast<nu_chart_t *>(c);
    EXPECT_EQ(nu_chart_get_point_count(c), 10u);
    EXPECT_EQ(r->hdiv_cnt, 3u);
    EXPECT_EQ(r->vdiv_cnt, 5u);
    EXPECT_EQ(nu_chart_get_type(c), NU_CHART_TYPE_LINE);
    EXPECT_EQ(r->update_mode, NU_CHART_UPDATE_MODE_SHIFT);
    EXPECT_EQ(nu_chart_get_pressed_point(c), (uint32_t)NONE);
    for (int a = 0; a < 2; a++)
        EXPECT_TRUE(r->ymin[a] == 0 && r->ymax[a] == 100 && r->xmin[a] == 0 && r->xmax[a] == 100) << a;
    nu_obj_update_layout(c);
    EXPECT_EQ(nu_obj_get_height(c), 260);
    EXPECT_EQ(nu_obj_get_width(c), nu_obj_get_content_width(scr()));

    // lo and hi point at the fields to inspect after the call. Equal limits are widened to 5 and
    // 6, which keeps the span from being 0 when positions are divided by it; a reversed range such
    // as 7 to 3 is kept. The last row expects -20 and 40 from the second row, so the order of the
    // rows matters.
    struct {
        nu_chart_axis_t axis;
        int32_t min, max;
        const int32_t *lo, *hi;
        int32_t want_lo, want_hi;
    } cases[] = {
        {NU_CHART_AXIS_PRIMARY_Y, 5, 5, &r->ymin[0], &r->ymax[0], 5, 6},
        {NU_CHART_AXIS_SECONDARY_Y, -20, 40, &r->ymin[1], &r->ymax[1], -20, 40},
        {NU_CHART_AXIS_PRIMARY_X, 7, 3, &r->xmin[0], &r->xmax[0], 7, 3},
        {NU_CHART_AXIS_SECONDARY_X, 1, 2, &r->xmin[1], &r->xmax[1], 1, 2},
        {(nu_chart_axis_t)3, 50, 60, &r->ymin[1], &r->ymax[1], -20, 40},    // no such axis: ignored
    };
    for (auto &k : cases) {
        nu_chart_set_range(c, k.axis, k.min, k.max);
        EXPECT_EQ(*k.lo, k.want_lo) << k.axis;
        EXPECT_EQ(*k.hi, k.want_hi) << k.axis;
    }
    // A chart keeps at least one point, so 0 is raised to 1.
    nu_chart_set_point_count(c, 0);
    EXPECT_EQ(nu_chart_get_point_count(c), 1u);
    nu_obj_clean(scr());
}

TEST_F(NuChart, ResizingKeepsTheDrawingOrder) {
    nu_obj_t *c = bare(100, 50);
    nu_chart_series_t *s = nu_chart_add_series(c, nu_color_hex(0xff0000), NU_CHART_AXIS_PRIMARY_Y);
    // Thirteen values go round an array of ten: slots 0 to 2 end with 11, 12 and 13, and slot 3
    // holds 4, the oldest one left.
    for (int32_t v = 1; v <= 13; v++) nu_chart_set_next_value(c, s, v);
    EXPECT_EQ(nu_chart_get_x_start_point(c, s), 3u);
    int32_t *old = nu_chart_get_y_array(c, s);
    nu_chart_set_point_count(c, 20);
    int32_t *y = nu_chart_get_y_array(c, s);
    EXPECT_NE(y, old) << "a script may still hold the old array";
    EXPECT_EQ(old[0], 11) << "the old array is left as it was";
    // Growing unrolls the ring from its start point, so the values lie as 4 to 13 from slot 0, the
    // new slots are empty and the start point returns to 0.
    for (int i = 0; i < 10; i++) EXPECT_EQ(y[i], 4 + i) << i;
    for (int i = 10; i < 20; i++) EXPECT_EQ(y[i], NONE) << i;
    EXPECT_EQ(nu_chart_get_x_start_point(c, s), 0u);
    // Shrinking keeps the values from the start of the drawing order, here the oldest four, 4 to
    // 7.
    nu_chart_set_point_count(c, 4);
    y = nu_chart_get_y_array(c, s);
    EXPECT_TRUE(y[0] == 4 && y[3] == 7);
    nu_obj_clean(scr());
}

TEST_F(NuChart, UpdateModes) {
    // Range 0 ... 100 over 50 pixels: y = 50 - v / 2.
    struct {
        nu_chart_update_mode_t mode;
        int calls;
        uint32_t start;
        std::vector<int32_t> y;
    } cases[] = {
        {NU_CHART_UPDATE_MODE_SHIFT, 10, 0, {45, 40, 35, 30, 25, 20, 15, 10, 5, 0}},
        {NU_CHART_UPDATE_MODE_SHIFT, 12, 2, {35, 30, 25, 20, 15, 10, 5, 0, -5, -10}},
        {NU_CHART_UPDATE_MODE_CIRCULAR, 12, 2, {-5, -10, 35, 30, 25, 20, 15, 10, 5, 0}},
    };
    for (auto &k : cases) {
        nu_obj_t *c = bare(100, 50);
        nu_chart_set_update_mode(c, k.mode);
        nu_chart_series_t *s = nu_chart_add_series(c, nu_color_hex(0xff0000), NU_CHART_AXIS_PRIMARY_Y);
        for (int i = 1; i <= k.calls; i++) nu_chart_set_next_value(c, s, 10 * i);
        EXPECT_EQ(nu_chart_get_x_start_point(c, s), k.start) << k.mode << " " << k.calls;
        EXPECT_EQ(ys(c, s), k.y) << k.mode << " " << k.calls;
        nu_obj_clean(scr());
    }
}

TEST_F(NuChart, LineTasks) {
    nu_obj_t *c = bare(100, 50);
    // Markers of 8 x 8 pixels: pw = ph = 3 at this display's density.
    int32_t pw = nu_obj_get_style_width(c, NU_PART_INDICATOR) / 2;
    ASSERT_EQ(pw, 3);
    nu_chart_set_point_count(c, 2);
    nu_chart_series_t *s = nu_chart_add_series(c, nu_color_hex(0xff0000), NU_CHART_AXIS_PRIMARY_Y);
    nu_chart_set_next_value(c, s, 0);
    nu_chart_set_next_value(c, s, 100);
    // The second id of a line is the point it ends at. Value 0 lies at y = 50, one pixel below the
    // content, and the markers reach 3 pixels to each side of their point.
    EXPECT_EQ(drawn(c), "L0.1 0,50-100,0\nP0.0 -3,47-3,53\nP0.1 97,-3-103,3\n");

    // A none breaks the line on both sides and hides its marker; a hidden
    // series uses up its id.
    nu_chart_set_point_count(c, 3);
    nu_chart_series_t *h = nu_chart_add_series(c, nu_color_hex(0x00ff00), NU_CHART_AXIS_PRIMARY_Y);
    nu_chart_series_t *t = nu_chart_add_series(c, nu_color_hex(0x0000ff), NU_CHART_AXIS_SECONDARY_Y);
    nu_chart_set_range(c, NU_CHART_AXIS_SECONDARY_Y, 0, 10);
    nu_chart_hide_series(c, h, true);
    int32_t vals[3] = {20, NONE, 60};
    for (uint32_t i = 0; i < 3; i++) nu_chart_set_value_by_id(c, s, i, vals[i]);
    nu_chart_set_all_value(c, t, 5);
    // The series added last is drawn first, so earlier ones end up on top, yet ids follow the
    // order of adding: t has 2 because the hidden h still counts as 1. On its own axis of 0 to 10,
    // value 5 lies at y = 25.
    EXPECT_EQ(drawn(c),
              "L2.1 0,25-50,25\nP2.0 -3,22-3,28\nL2.2 50,25-100,25\nP2.1 47,22-53,28\nP2.2 97,22-103,28\n"
              "P0.0 -3,37-3,43\nP0.2 97,17-103,23\n");

    // As many points as pixels: min-max strokes only.
    nu_chart_remove_series(c, t);
    // With both extra series gone, the listing below holds just s with id 0.
    nu_chart_remove_series(c, h);
    nu_obj_set_width(c, 4);
    nu_chart_set_point_count(c, 5);
    int32_t zig[5] = {0, 100, 40, 60, 20};
    for (uint32_t i = 0; i < 5; i++) nu_chart_set_value_by_id(c, s, i, zig[i]);
    // Each stroke stands at the x of its left point and covers the heights of both ends: values
    // 100 and 40 are at y 0 and 30, which gives 1,0-1,30. No markers are listed.
    EXPECT_EQ(drawn(c), "L0.1 0,0-0,50\nL0.2 1,0-1,30\nL0.3 2,20-2,30\nL0.4 3,20-3,40\n");
    nu_obj_clean(scr());
}

TEST_F(NuChart, DivisionLinesSkipTheBorder) {
    nu_obj_t *c = bare(101, 51);
    nu_chart_set_div_line_count(c, 3, 5);
    // The content is 101 x 51 pixels: the last lines fall just outside.
    EXPECT_EQ(drawn(c), "L0.0 0,0-100,0\nL1.0 0,25-100,25\nL2.0 0,51-100,51\n"
                        "L0.0 0,0-0,50\nL1.0 25,0-25,50\nL2.0 50,0-50,50\nL3.0 75,0-75,50\nL4.0 101,0-101,50\n");
    nu_obj_set_style_border_width(c, 2, 0);
    nu_obj_set_style_border_side(c, NU_BORDER_SIDE_TOP | NU_BORDER_SIDE_LEFT, 0);
    nu_obj_set_style_pad_left(c, 1, 0);
    nu_chart_set_div_line_count(c, 2, 2);
    // The top edge has its border; the left one has a padding before it.
    EXPECT_EQ(drawn(c), "L1.0 0,51-100,51\nL0.0 3,0-3,50\nL1.0 101,0-101,50\n");
    nu_obj_clean(scr());
}

TEST_F(NuChart, BarTasks) {
    nu_obj_t *c = bare(100, 50);
    nu_obj_set_style_pad_column(c, 10, NU_PART_MAIN);
    nu_obj_set_style_pad_column(c, 2, NU_PART_ITEMS);
    nu_obj_set_style_radius(c, 0, NU_PART_ITEMS);
    nu_chart_set_type(c, NU_CHART_TYPE_BAR);
    nu_chart_set_point_count(c, 3);
    nu_chart_series_t *a = nu_chart_add_series(c, nu_color_hex(0xff0000), NU_CHART_AXIS_PRIMARY_Y);
    nu_chart_series_t *b = nu_chart_add_series(c, nu_color_hex(0x00ff00), NU_CHART_AXIS_PRIMARY_Y);
    int32_t va[3] = {100, 50, NONE}, vb[3] = {20, 40, 60};
    for (uint32_t i = 0; i < 3; i++) {
        nu_chart_set_value_by_id(c, a, i, va[i]);
        nu_chart_set_value_by_id(c, b, i, vb[i]);
    }
    // Blocks of (100 - 2 * 10) / 3 = 26 at 0, 37, 74; columns of 12.
    EXPECT_EQ(drawn(c), "I0.0 0,0-11,49\nI1.0 14,40-25,49\nI0.1 37,25-48,49\nI1.1 51,30-62,49\n"
                        "I1.2 88,20-99,49\n");
    nu_point_t p;
    nu_chart_get_point_pos_by_id(c, b, 1, &p);
    // The query works out its own x and gives 55, within the drawn bar at 51 to 62 but not taken
    // from it, so a change to the bar layout has to consider both.
    EXPECT_EQ(p.x, 36 + 13 + 6);
    EXPECT_EQ(p.y, 30);
    // Half of a block of 26 pixels.
    EXPECT_EQ(nu_chart_get_first_point_center_offset(c), 13);
    nu_obj_clean(scr());
}

TEST_F(NuChart, ScatterTasksAndQuery) {
    nu_obj_t *c = bare(100, 50);
    nu_chart_set_type(c, NU_CHART_TYPE_SCATTER);
    nu_chart_set_point_count(c, 3);
    nu_chart_series_t *s = nu_chart_add_series(c, nu_color_hex(0xff0000), NU_CHART_AXIS_PRIMARY_Y);
    // The array of x values exists only while the chart is a scatter chart, so the type is set
    // before it is used.
    ASSERT_NE(nu_chart_get_x_array(c, s), nullptr);
    // Four points into three: the oldest is now the second one written.
    int32_t pts[4][2] = {{10, 10}, {90, 20}, {50, 200}, {-5, 60}};
    for (auto &q : pts) nu_chart_set_next_value2(c, s, q[0], q[1]);
    EXPECT_EQ(nu_chart_get_x_start_point(c, s), 1u);
    // Drawn: (90, 20), (50, 200 at the top edge), (-5 at the left edge, 60).
    EXPECT_EQ(drawn(c), "L0.1 90,40-50,0\nP0.1 87,37-93,43\nL0.2 50,0-0,20\nP0.2 47,-3-53,3\nP0.2 -3,17-3,23\n");
    // The query reads x and y of one point.
    nu_point_t p;
    // Id 0 counts from the start point, so it is slot 1, the pair (90, 20), at y = 50 - 10.
    nu_chart_get_point_pos_by_id(c, s, 0, &p);
    EXPECT_EQ(p.x, 90);
    EXPECT_EQ(p.y, 40);
    // Leaving the type drops the x arrays; values by x and y need it.
    nu_chart_set_type(c, NU_CHART_TYPE_LINE);
    EXPECT_EQ(nu_chart_get_x_array(c, s), nullptr);
    // Without an array of x values the call does nothing, so the start point stays where it was.
    nu_chart_set_next_value2(c, s, 1, 1);
    EXPECT_EQ(nu_chart_get_x_start_point(c, s), 1u);
    nu_obj_clean(scr());
}

TEST_F(NuChart, CursorTasks) {
    nu_obj_t *c = bare(100, 50);
    // An offset chart shows which coordinates are relative: cursor positions are given from the
    // chart's corner, while tasks use the screen.
    nu_obj_set_pos(c, 10, 20);
    nu_obj_set_style_width(c, 4, NU_PART_CURSOR);
    nu_obj_set_style_height(c, 4, NU_PART_CURSOR);
    nu_obj_set_style_bg_opa(c, 255, NU_PART_CURSOR);
    nu_chart_series_t *s = nu_chart_add_series(c, nu_color_hex(0xff0000), NU_CHART_AXIS_PRIMARY_Y);
    // Markers and lines of the series are switched off so that the listing holds cursors alone.
    nu_obj_set_style_width(c, 0, NU_PART_INDICATOR);
    nu_obj_set_style_line_width(c, 0, NU_PART_ITEMS);
    nu_chart_set_update_mode(c, NU_CHART_UPDATE_MODE_CIRCULAR);
    // Eleven points over 100 pixels are 10 apart, so point 4 is at x = 40, on the screen 50, and
    // value 60 lies at y = 20, on the screen 40.
    nu_chart_set_point_count(c, 11);
    nu_chart_set_value_by_id(c, s, 4, 60);
    nu_chart_cursor_t *none = nu_chart_add_cursor(c, nu_color_hex(0x111111), NU_DIR_LEFT | NU_DIR_TOP);
    nu_chart_set_cursor_point(c, none, s, 5);    // a point without a value
    nu_chart_cursor_t *bypoint = nu_chart_add_cursor(c, nu_color_hex(0x00ff00), NU_DIR_RIGHT | NU_DIR_TOP);
    // With NULL as series the cursor attaches to the chart's own series, here s, as the cleared
    // field after the removal below confirms.
    nu_chart_set_cursor_point(c, bypoint, NULL, 4);
    nu_chart_cursor_t *bypos = nu_chart_add_cursor(c, nu_color_hex(0x0000ff), NU_DIR_LEFT | NU_DIR_BOTTOM);
    nu_point_t at = {30, 10};
    nu_chart_set_cursor_pos(c, bypos, &at);
    EXPECT_EQ(nu_chart_get_cursor_point(c, bypos).x, 30);
    // Cursors are linked at the head: the last added is drawn first.
    EXPECT_EQ(drawn(c), "L0.0 10,30-40,30\nC0.0 38,28-42,32\nL0.1 40,30-40,69\nC0.1 38,28-42,32\n"
                        "L1.0 50,40-109,40\nC1.0 48,38-52,42\nL1.1 50,20-50,40\nC1.1 48,38-52,42\n");
    // Removing the series clears the cursor on its point.
    nu_chart_remove_series(c, s);
    EXPECT_EQ(bypoint->ser, nullptr);
    EXPECT_EQ(drawn(c), "L0.0 10,30-40,30\nC0.0 38,28-42,32\nL0.1 40,30-40,69\nC0.1 38,28-42,32\n");
    nu_obj_clean(scr());
}

// The areas a value change marks for redraw, as "x1,y1-x2,y2 ...".
std::string invalidated(nu_display_t *d) {
    // Areas are listed in the order in which they were added, each followed by a space, so two
    // areas that are not joined stay visible as two.
    std::string out;
    char s[48];
    for (uint32_t i = 0; i < d->inv_p; i++) {
        const nu_area_t &a = d->inv_areas[i];
        snprintf(s, sizeof s, "%d,%d-%d,%d ", a.x1, a.y1, a.x2, a.y2);
        out += s;
    }
    return out;
}

TEST_F(NuChart, PointRedrawAreas) {
    nu_obj_t *c = bare(100, 50);
    nu_obj_set_pos(c, 20, 30);
    nu_obj_set_style_line_width(c, 2, NU_PART_ITEMS);
    nu_obj_set_style_width(c, 6, NU_PART_INDICATOR);
    nu_obj_set_style_pad_column(c, 10, NU_PART_MAIN);
    nu_chart_set_point_count(c, 11);
    nu_chart_series_t *s = nu_chart_add_series(c, nu_color_hex(0xff0000), NU_CHART_AXIS_PRIMARY_Y);
    // Points are 10 apart from x = 20, and the margin is line width 2 plus marker size 6. For id 3
    // at x = 50 the right segment 50 to 60 grows to 42-68 and the left one 40 to 50 to 32-58. End
    // points have a single segment, cut at the chart's edge. Scatter charts and shift mode redraw
    // the whole chart, as one value there can affect lines anywhere.
    struct {
        nu_chart_type_t type;
        nu_chart_update_mode_t mode;
        uint32_t id;
        const char *areas;
    } cases[] = {
        // The segments on both sides, grown by line width and marker size.
        {NU_CHART_TYPE_LINE, NU_CHART_UPDATE_MODE_CIRCULAR, 3, "42,30-68,79 32,30-58,79 "},
        {NU_CHART_TYPE_LINE, NU_CHART_UPDATE_MODE_CIRCULAR, 0, "20,30-38,79 "},
        {NU_CHART_TYPE_LINE, NU_CHART_UPDATE_MODE_CIRCULAR, 10, "102,30-119,79 "},
        // The bar block, from the gap before it: (100 + 10) / 11 = 10 wide.
        {NU_CHART_TYPE_BAR, NU_CHART_UPDATE_MODE_CIRCULAR, 4, "50,30-70,79 "},
        {NU_CHART_TYPE_SCATTER, NU_CHART_UPDATE_MODE_CIRCULAR, 4, "20,30-119,79 "},
        {NU_CHART_TYPE_LINE, NU_CHART_UPDATE_MODE_SHIFT, 4, "20,30-119,79 "},
    };
    for (auto &k : cases) {
        nu_chart_set_type(c, k.type);
        nu_chart_set_update_mode(c, k.mode);
        // Changing type or mode marks areas of its own; the refresh uses them up, so the list
        // afterwards belongs to the one value.
        refresh();
        ASSERT_EQ(md.disp->inv_p, 0u);
        nu_chart_set_value_by_id(c, s, k.id, 50);
        EXPECT_EQ(invalidated(md.disp), k.areas) << k.type << " " << k.mode << " " << k.id;
    }
    nu_obj_clean(scr());
}

TEST_F(NuChart, PressedColumn) {
    nu_obj_t *c = bare(120, 50);
    nu_obj_set_style_pad_hor(c, 10, 0);
    nu_chart_set_point_count(c, 11);    // points 10 pixels apart
    watch_values(c);
    // The content starts at x = 10. An offset of 15 rounds as (15 + 5) / 10 = 2 and 14 as 19 / 10
    // = 1. Presses in the padding go to the nearest end point.
    struct {
        int32_t x;
        uint32_t id;
    } cases[] = {
        {10 + 15, 2},    // half-way picks the right-hand point
        {10 + 14, 1},
        {5, 0},          // left of the content
        {115, 10},       // right of it
    };
    for (auto &k : cases) {
        log.clear();
        play(pointer, {{10, k.x, 25, true}});
        EXPECT_EQ(nu_chart_get_pressed_point(c), k.id) << k.x;
        // One value event per press; it is checked before the release, and the log is cleared at
        // the start of each round.
        EXPECT_EQ(log, "V ") << k.x;
        play(pointer, {{10, k.x, 25, false}});
        EXPECT_EQ(nu_chart_get_pressed_point(c), (uint32_t)NONE);
    }
    log.clear();
    nu_chart_set_type(c, NU_CHART_TYPE_BAR);
    // A bar chart divides the width into equal columns: offset 99 of 100 falls into the last of
    // eleven. The log is read after the release here, so the release itself must not send a second
    // event.
    play(pointer, {{10, 10 + 99, 25, true}});
    EXPECT_EQ(nu_chart_get_pressed_point(c), 10u);
    play(pointer, {{10, 10 + 99, 25, false}});
    EXPECT_EQ(log, "V ");
    nu_obj_clean(scr());
}

TEST_F(NuChart, LargeValuesLandWhereTheyBelong) {
    nu_obj_t *c = bare(100, 200);
    nu_chart_set_point_count(c, 2);
    nu_chart_series_t *s = nu_chart_add_series(c, nu_color_hex(0xff0000), NU_CHART_AXIS_PRIMARY_Y);
    // The position is 200 - (v - min) * 200 / (max - min). 40000000 * 200 is 8000000000, far over
    // 32 bits, so the product needs a wider type. In the third row the span of 4000000000 already
    // exceeds a signed 32-bit value before any multiplication.
    struct {
        int32_t min, max, v, y;
    } cases[] = {
        {0, 80000000, 40000000, 100},
        {0, 2000000000, 1500000000, 50},
        {-2000000000, 2000000000, -1000000000, 150},
        {0, 100, 30, 140},    // small values as before
    };
    for (auto &k : cases) {
        nu_chart_set_range(c, NU_CHART_AXIS_PRIMARY_Y, k.min, k.max);
        nu_chart_set_value_by_id(c, s, 0, k.v);
        nu_point_t p;
        nu_chart_get_point_pos_by_id(c, s, 0, &p);
        EXPECT_EQ(p.y, k.y) << k.v;
    }
    // Many points on a wide chart: the x of the last point.
    nu_obj_set_width(c, 200000);
    nu_chart_set_point_count(c, 40000);
    nu_obj_update_layout(c);
    nu_point_t p;
    nu_chart_get_point_pos_by_id(c, s, 39999, &p);
    EXPECT_EQ(p.x, 200000);
    nu_obj_clean(scr());
}

TEST_F(NuChart, ExternalArraysKeepTheirLength) {
    nu_obj_t *c = bare(100, 50);
    nu_chart_set_point_count(c, 5);
    nu_chart_series_t *s = nu_chart_add_series(c, nu_color_hex(0xff0000), NU_CHART_AXIS_PRIMARY_Y);
    int32_t mem[8] = {10, 20, 30, 40, 50, -1, -1, -1};    // five values and guard words
    // The caller's array is taken to hold as many values as the chart has points at this moment,
    // five, and that length stays with it.
    nu_chart_set_ext_y_array(c, s, mem);
    EXPECT_EQ(nu_chart_get_y_array(c, s), mem);
    nu_chart_set_point_count(c, 8);
    EXPECT_EQ(nu_chart_get_y_array(c, s), mem) << "left alone";
    // Slot 6 is within the chart's new count but outside the array, so the write is dropped.
    nu_chart_set_value_by_id(c, s, 6, 99);
    // Eight calls would reach the guard words if the ring ran to the chart's count; it has to turn
    // after slot 4.
    for (int i = 0; i < 8; i++) nu_chart_set_next_value(c, s, 70);
    nu_chart_set_all_value(c, s, 80);
    for (int i = 0; i < 5; i++) EXPECT_EQ(mem[i], 80);
    for (int i = 5; i < 8; i++) EXPECT_EQ(mem[i], -1) << i;
    // Positions past the array have no value: the line ends at point 4.
    nu_obj_set_style_width(c, 0, NU_PART_INDICATOR);
    std::string d = drawn(c);
    // Lines are named after the point they end at, so 0.4 is the last one inside the array and 0.5
    // would need a sixth value.
    EXPECT_NE(d.find("L0.4 "), std::string::npos) << d;
    EXPECT_EQ(d.find("L0.5 "), std::string::npos) << d;
    // Removing the series leaves the caller's array as it is.
    nu_chart_remove_series(c, s);
    for (int i = 0; i < 5; i++) EXPECT_EQ(mem[i], 80);
    nu_obj_clean(scr());
}

TEST_F(NuChart, SeriesAndCursorsOfOtherChartsAreIgnored) {
    nu_obj_t *a = bare(100, 50);
    nu_obj_t *b = bare(100, 50);
    nu_chart_series_t *s = nu_chart_add_series(a, nu_color_hex(0xff0000), NU_CHART_AXIS_PRIMARY_Y);
    nu_chart_cursor_t *k = nu_chart_add_cursor(a, nu_color_hex(0xff0000), NU_DIR_LEFT);
    nu_chart_set_next_value(b, s, 5);
    nu_chart_set_value_by_id(b, s, 3, 5);
    nu_chart_set_cursor_point(b, k, nullptr, 1);
    // A cursor passed as a series has to be refused by looking for its address among the chart's
    // series, because its memory cannot be read as one.
    nu_chart_set_cursor_point(a, k, reinterpret_cast<nu_chart_series_t *>(k), 1);
    nu_chart_remove_series(b, s);
    EXPECT_EQ(nu_chart_get_y_array(b, s), nullptr);
    EXPECT_EQ(nu_chart_get_series_next(b, s), nullptr);
    // Asking for the series after null gives the first one, which also proves that s survived its
    // removal through the wrong chart.
    EXPECT_EQ(nu_chart_get_series_next(a, nullptr), s);
    EXPECT_EQ(nu_chart_get_x_start_point(a, s), 0u);
    EXPECT_EQ(k->point_id, NONE);
    for (int i = 0; i < 10; i++) EXPECT_EQ(nu_chart_get_y_array(a, s)[i], NONE);
    nu_chart_remove_series(a, s);
    nu_chart_set_next_value(a, s, 5);    // no longer the chart's
    EXPECT_EQ(nu_chart_get_series_next(a, nullptr), nullptr);
    // Null is treated differently from a foreign series: it raises a check message instead of
    // being ignored.
    EXPECT_NE(nu_check_message([&] { nu_chart_set_next_value(a, nullptr, 1); }), "");
    nu_obj_clean(scr());
}

TEST_F(NuChart, UnwindRestoresTheClipArea) {
    nu_obj_t *c = bare(100, 50);
    // With background, shadow and outline off, and the border already removed by bare(), the
    // division lines are left as the work that needs memory for tasks, so the failure comes while
    // the chart itself is drawing.
    nu_obj_set_style_bg_opa(c, 0, 0);
    nu_obj_set_style_shadow_width(c, 0, 0);
    nu_obj_set_style_outline_width(c, 0, 0);
    nu_chart_set_div_line_count(c, 3, 3);
    nu_draw_buf_t *buf = nu_draw_buf_create(240, 160, NU_COLOR_FORMAT_XRGB8888, 0);
    nu_layer_t layer;
    nu_render_layer_init(&layer, buf, 0, 0);
    // A copy, since the drawing changes the layer's own clip area in place.
    nu_area_t before = layer._clip_area;
    kl_value_t exc = nu_test_raised_with_full_heap([&] { nu_obj_send_event(c, NU_EVENT_DRAW_MAIN, &layer); });
    // The exception's type can be inspected only if there is one, hence the assertion first.
    ASSERT_NE(exc, KL_NULL);
    EXPECT_EQ(raised_type(exc), &kl_type_MemoryError);
    EXPECT_EQ(memcmp(&layer._clip_area, &before, sizeof before), 0);
    // Tasks queued before the failure may still be on the layer and must not outlive the buffer.
    nu_render_drain(&layer);
    nu_draw_buf_destroy(buf);
    nu_obj_clean(scr());
}

TEST_F(NuChart, Goldens) {
    // The display is opened at the size of the chart, so the golden pictures contain nothing else.
    open(120, 80);
    struct {
        nu_chart_type_t type;
        const char *name;
    } cases[] = {{NU_CHART_TYPE_LINE, "chart_line"}, {NU_CHART_TYPE_BAR, "chart_bar"},
                 {NU_CHART_TYPE_SCATTER, "chart_scatter"}};
    for (auto &k : cases) {
        nu_obj_t *c = nu_chart_create(scr());
        nu_obj_set_size(c, 120, 80);
        nu_chart_set_type(c, k.type);
        nu_chart_set_point_count(c, 6);
        nu_chart_series_t *a = nu_chart_add_series(c, nu_palette_main(NU_PALETTE_RED), NU_CHART_AXIS_PRIMARY_Y);
        nu_chart_series_t *b = nu_chart_add_series(c, nu_palette_main(NU_PALETTE_GREEN), NU_CHART_AXIS_PRIMARY_Y);
        int32_t va[6] = {10, 60, 35, 90, 50, 70}, vb[6] = {40, 20, 75, 55, 15, 30};
        for (uint32_t i = 0; i < 6; i++) {
            if (k.type == NU_CHART_TYPE_SCATTER) {
                // Scatter points need an x as well: a runs right from 5 to 90, b left from 95 to
                // 0, all within the default range of 0 to 100. The cast keeps the arithmetic
                // signed although i is unsigned.
                nu_chart_set_value_by_id2(c, a, i, 5 + 17 * (int32_t)i, va[i]);
                nu_chart_set_value_by_id2(c, b, i, 95 - 19 * (int32_t)i, vb[i]);
            } else {
                nu_chart_set_value_by_id(c, a, i, va[i]);
                nu_chart_set_value_by_id(c, b, i, vb[i]);
            }
        }
        nu_chart_cursor_t *cur = nu_chart_add_cursor(c, nu_palette_main(NU_PALETTE_BLUE), NU_DIR_LEFT | NU_DIR_BOTTOM);
        // Point 3 of a has the value 90, near the top, so the downward cursor line crosses most of
        // the chart and shows how it is layered with the series.
        nu_chart_set_cursor_point(c, cur, a, 3);
        EXPECT_EQ(golden(k.name), "") << k.name;
        nu_obj_clean(scr());
    }
}

}  // namespace
