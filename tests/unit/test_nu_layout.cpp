// Position, size, the layout pass and the flex layout.
#include "tests/unit/nu_testutil.h"
#include "toolkit/core/nu_standin.h"

namespace {

// Checks where the layout pass puts objects and how large it makes them, by plain position and
// size, by flex and by grid. Each test builds a small tree on an 800 by 480 display without a
// theme, sets styles, runs nu_obj_update_layout and compares the resulting coordinates with
// figures worked out by hand. Coordinates are read only after that call, because the setters leave
// the work to the pass. Other tests run handlers in the middle of a pass, which delete objects or
// exhaust memory, and check that the global guard and event stack are restored. The handlers are
// plain functions, so they share data with their tests through file-level or static variables.
class NuLayoutTest : public NuTest {
protected:
    nu_display_t *disp = nullptr;
    void SetUp() override {
        NuTest::SetUp();
        disp = nu_test_display_unthemed(800, 480);
    }
    nu_obj_t *scr() { return disp->act_scr; }
    nu_obj_t *box(nu_obj_t *parent, int32_t w, int32_t h) {
        nu_obj_t *o = nu_obj_create(parent);
        nu_obj_set_size(o, w, h);
        return o;
    }
};

// Measured from the parent's outer edge, so padding or a border on the parent would count in the
// offset. The object must have a parent.
int32_t rel_x(nu_obj_t *o) { return o->coords.x1 - o->parent->coords.x1; }
int32_t rel_y(nu_obj_t *o) { return o->coords.y1 - o->parent->coords.y1; }

TEST_F(NuLayoutTest, SizesAndPositions) {
    // The odd width shows the rounding: 50 % of 201 is 100.5, cut to 100.
    nu_obj_t *p = box(scr(), 201, 100);
    nu_obj_t *a = box(p, nu_pct(50), nu_pct(-10));
    nu_obj_t *b = box(p, 20, 20);
    // The limits conflict on purpose. The minimum wins: 20 ends up as 100, not as 50.
    nu_obj_set_style_min_width(b, 100, 0);
    nu_obj_set_style_max_width(b, 50, 0);
    nu_obj_update_layout(p);
    EXPECT_EQ(nu_obj_get_width(a), 100);
    EXPECT_EQ(nu_obj_get_height(a), 0);    // -10 raised to the minimum height
    // The conversion itself keeps the sign; only the size calculation raises a negative result.
    EXPECT_EQ(nu_pct_to_px(nu_pct(-10), 100), -10);
    EXPECT_EQ(nu_obj_get_width(b), 100);

    nu_obj_t *q = box(scr(), 200, 100);
    nu_obj_t *c = box(q, 50, 20);
    nu_obj_set_align(c, NU_ALIGN_BOTTOM_RIGHT);
    nu_obj_update_layout(q);
    EXPECT_EQ(rel_x(c), 150);
    EXPECT_EQ(rel_y(c), 80);
    nu_obj_t *d = box(q, 20, 10);
    // The middle of c is at 150 + 25 = 175, and half of d's width of 20 comes off, giving 165. The
    // y of 110 lies below q's own height of 100, so the parent does not limit the place.
    nu_obj_align_to(d, c, NU_ALIGN_OUT_BOTTOM_MID, 0, 10);
    nu_obj_update_layout(q);
    EXPECT_EQ(rel_x(d), 150 + 25 - 10);
    EXPECT_EQ(rel_y(d), 80 + 20 + 10);
    // The result is stored as an ordinary top-left position, so no OUT_ value stays in the style.
    EXPECT_EQ(nu_obj_get_style_align(d, 0), NU_ALIGN_TOP_LEFT);

    // Content size: the far edges of the children, margins included.
    nu_obj_t *cs = box(scr(), NU_SIZE_CONTENT, NU_SIZE_CONTENT);
    // k1 reaches 50 + 5 = 55 and k2 reaches 60 + 30 = 90, so the width is 90. The height is the
    // larger of 10 and 40.
    nu_obj_t *k1 = box(cs, 50, 10);
    nu_obj_set_style_margin_right(k1, 5, 0);
    nu_obj_t *k2 = box(cs, 30, 40);
    nu_obj_set_x(k2, 60);
    nu_obj_update_layout(cs);
    EXPECT_EQ(nu_obj_get_width(cs), 90);
    EXPECT_EQ(nu_obj_get_height(cs), 40);
    // A percentage inside a content-sized parent resolves to its own spaces.
    nu_obj_t *pc = box(cs, nu_pct(100), 5);
    // The parent's width depends on its children, so 100 % of it would be circular. What remains
    // is the padding, 3 + 3 = 6.
    nu_obj_set_style_pad_hor(pc, 3, 0);
    nu_obj_update_layout(cs);
    EXPECT_EQ(nu_obj_get_width(pc), 6);
}

std::string events;
void log_event(nu_event_t *e) {
    // The space after each code ends the number, so a search for "37 " does not match 370.
    events += std::to_string(nu_event_get_code(e)) + " ";
}

TEST_F(NuLayoutTest, SizeChangeEventsAndRerun) {
    nu_obj_t *p = box(scr(), 300, 100);
    nu_obj_set_flex_flow(p, NU_FLEX_FLOW_ROW);
    nu_obj_t *a = box(p, 50, 20);
    nu_obj_t *b = box(p, 50, 20);
    // Settles the first sizes before any handler is attached, so that only the later width change
    // is recorded.
    nu_obj_update_layout(p);
    // Static because a lambda without captures has to reach it. The handler copies the area itself
    // and does not keep the pointer.
    static nu_area_t old;
    nu_obj_add_event_cb(a, [](nu_event_t *e) { old = *nu_event_get_old_size(e); }, NU_EVENT_SIZE_CHANGED, nullptr);
    nu_obj_add_event_cb(p, log_event, NU_EVENT_CHILD_CHANGED, nullptr);
    nu_obj_add_event_cb(p, log_event, NU_EVENT_LAYOUT_CHANGED, nullptr);
    events.clear();
    nu_obj_set_width(a, 80);
    nu_obj_update_layout(p);
    EXPECT_EQ(nu_area_get_width(&old), 50);
    EXPECT_EQ(rel_x(b), 80);
    // The searches accept the two codes in either order and any number of times.
    EXPECT_NE(events.find("37 "), std::string::npos);
    EXPECT_NE(events.find("46 "), std::string::npos);
    // Setting the same value again changes nothing.
    p->layout_invalid = 0;
    // Both flags are cleared by hand, so a set flag afterwards could only come from the repeated
    // nu_obj_set_width.
    nu_obj_get_screen(p)->screen_layout_invalid = 0;
    nu_obj_set_width(a, 80);
    EXPECT_FALSE(nu_obj_get_screen(p)->screen_layout_invalid);
    EXPECT_FALSE(NU_STATE->layout_update_guard);
}

// ---- Flex ----

struct flex_case_t {
    const char *name;
    // The placement of the tracks themselves is not part of a case; FlexCases passes 0 for it.
    uint32_t flow, main_place, cross_place;
    int32_t cont_w, cont_h, gap;
    // A width of 0 ends the list, so a case cannot hold a child of zero width. A grow, max_w or
    // flags of 0 leaves that property unset.
    struct { int32_t w, h, grow, max_w; uint32_t flags; } kids[4];
    // Same order as kids, with x and y relative to the container. Heights are not compared.
    struct { int32_t x, y, w; } want[4];
};

// Some figures worked out. "wrap": 120 + 10 + 120 fills the 250 exactly, so two children share a
// track; the third starts at y 10 + 10 = 20, and the 300 wide child overflows alone on a track at
// 40. "column": the children and the gap take 20 + 5 + 30 = 55, so END starts them at 45 and 45 +
// 25 = 70. "reverse": the last child comes first from the left, which puts the first child at 30.
const flex_case_t flex_cases[] = {
    {"start", NU_FLEX_FLOW_ROW, NU_FLEX_ALIGN_START, 0, 300, 50, 10,
     {{50, 10}, {60, 10}, {70, 10}}, {{0, 0, 50}, {60, 0, 60}, {130, 0, 70}}},
    {"space between", NU_FLEX_FLOW_ROW, NU_FLEX_ALIGN_SPACE_BETWEEN, 0, 300, 50, 0,
     {{50, 10}, {60, 10}, {70, 10}}, {{0, 0, 50}, {110, 0, 60}, {230, 0, 70}}},
    {"one child between", NU_FLEX_FLOW_ROW, NU_FLEX_ALIGN_SPACE_BETWEEN, 0, 300, 50, 0,
     {{100, 10}}, {{100, 0, 100}}},
    {"grow", NU_FLEX_FLOW_ROW, 0, 0, 400, 50, 0,
     {{10, 10, 1}, {10, 10, 2}, {100, 10}}, {{0, 0, 100}, {100, 0, 200}, {300, 0, 100}}},
    {"grow clamped", NU_FLEX_FLOW_ROW, 0, 0, 400, 50, 0,
     {{10, 10, 1}, {10, 10, 2, 150}, {100, 10}}, {{0, 0, 150}, {150, 0, 150}, {300, 0, 100}}},
    {"wrap", NU_FLEX_FLOW_ROW_WRAP, 0, 0, 250, 200, 10,
     {{120, 10}, {120, 10}, {120, 10}, {300, 10}}, {{0, 0, 120}, {130, 0, 120}, {0, 20, 120}, {0, 40, 300}}},
    {"new track", NU_FLEX_FLOW_ROW, 0, 0, 300, 100, 0,
     {{20, 10}, {20, 15}, {20, 10, 0, 0, NU_OBJ_FLAG_FLEX_IN_NEW_TRACK}}, {{0, 0, 20}, {20, 0, 20}, {0, 15, 20}}},
    {"reverse", NU_FLEX_FLOW_ROW_REVERSE, 0, 0, 300, 50, 0,
     {{20, 10}, {30, 10}}, {{30, 0, 20}, {0, 0, 30}}},
    {"cross centre", NU_FLEX_FLOW_ROW, 0, NU_FLEX_ALIGN_CENTER, 300, 50, 0,
     {{10, 20}, {10, 11}}, {{0, 0, 10}, {10, 4, 10}}},
    {"column", NU_FLEX_FLOW_COLUMN, NU_FLEX_ALIGN_END, 0, 100, 100, 5,
     {{10, 20}, {10, 30}}, {{0, 45, 10}, {0, 70, 10}}},
    {"hidden keeps its place", NU_FLEX_FLOW_ROW, 0, 0, 300, 50, 0,
     {{20, 10}, {30, 10, 0, 0, NU_OBJ_FLAG_HIDDEN}, {40, 10}}, {{0, 0, 20}, {0, 0, 30}, {20, 0, 40}}},
};

TEST_F(NuLayoutTest, FlexCases) {
    for (const flex_case_t &k : flex_cases) {
        nu_obj_t *c = box(scr(), k.cont_w, k.cont_h);
        nu_obj_set_flex_flow(c, k.flow);
        // For "space between" the free 300 - 180 = 120 is split over two gaps of 60, giving 0, 110
        // and 230. With a single child there is no gap to widen and it is centred: (300 - 100) / 2
        // = 100.
        nu_obj_set_flex_align(c, k.main_place, k.cross_place, 0);
        nu_obj_set_style_pad_gap(c, k.gap, 0);
        nu_obj_t *kids[4] = {};
        int n = 0;
        for (auto &kd : k.kids) {
            if (kd.w == 0) break;
            kids[n] = box(c, kd.w, kd.h);
            // In "grow" the 300 left beside the fixed child is shared 1 to 2, as 100 and 200. In
            // "grow clamped" the second child stops at 150 and what it cannot take goes to the
            // first, which becomes 150 as well.
            if (kd.grow) nu_obj_set_flex_grow(kids[n], (uint8_t)kd.grow);
            if (kd.max_w) nu_obj_set_style_max_width(kids[n], kd.max_w, 0);
            // Flags must be set before the pass. A hidden child takes no room, so the next one
            // starts at 20 as if it were absent. A new-track child breaks the row even without
            // wrapping and lands at y 15, below the taller of the first two.
            if (kd.flags) nu_obj_add_flag(kids[n], kd.flags);
            n++;
        }
        nu_obj_update_layout(c);
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(rel_x(kids[i]), k.want[i].x) << k.name << " child " << i;
            // Cross placement works within the track, not the container: in "cross centre" the
            // track is 20 high, and (20 - 11) / 2 is cut to 4.
            EXPECT_EQ(rel_y(kids[i]), k.want[i].y) << k.name << " child " << i;
            EXPECT_EQ(nu_obj_get_width(kids[i]), k.want[i].w) << k.name << " child " << i;
        }
        // Takes the children along, so each case starts on an empty screen.
        nu_obj_delete(c);
    }
}

TEST_F(NuLayoutTest, ContentHeightRowTakesTallestTrack) {
    nu_obj_t *c = box(scr(), 300, NU_SIZE_CONTENT);
    nu_obj_set_flex_flow(c, NU_FLEX_FLOW_ROW);
    // Aligning the track to the end moves nothing, since the content height equals the track
    // height of 35 and leaves no free space.
    nu_obj_set_flex_align(c, 0, 0, NU_FLEX_ALIGN_END);
    box(c, 20, 15);
    nu_obj_t *b = box(c, 20, 35);
    nu_obj_update_layout(c);
    EXPECT_EQ(nu_obj_get_height(c), 35);
    EXPECT_EQ(rel_y(b), 0);
}

// A SIZE_CHANGED handler deleting siblings while the layout runs.
nu_obj_t *doomed[2];
void delete_siblings(nu_event_t *) {
    // Taken by reference so that the slot in the array is cleared. The handler can run more than
    // once in a pass, and a slot left set would be deleted twice.
    for (nu_obj_t *&d : doomed)
        if (d) nu_obj_delete(d), d = nullptr;
}

TEST_F(NuLayoutTest, HandlerDeletesSiblingsDuringLayout) {
    nu_obj_t *c = box(scr(), 300, 50);
    nu_obj_set_flex_flow(c, NU_FLEX_FLOW_ROW);
    nu_obj_t *g = box(c, 10, 10);
    nu_obj_set_flex_grow(g, 1);
    doomed[0] = box(c, 20, 10);
    doomed[1] = box(c, 30, 10);
    // Attached before the first pass, so the growth of g from 10 fires it while the siblings are
    // still part of the row.
    nu_obj_add_event_cb(g, delete_siblings, NU_EVENT_SIZE_CHANGED, nullptr);
    nu_obj_update_layout(c);
    // Only g is left, and both the guard and the event stack are back at rest although the child
    // list shrank during the pass.
    EXPECT_EQ(nu_obj_get_child_count(c), 1u);
    EXPECT_FALSE(NU_STATE->layout_update_guard);
    EXPECT_EQ(NU_STATE->event_stack, nullptr);
    // With the siblings gone, a second pass gives g the full 300.
    nu_obj_update_layout(c);
    EXPECT_EQ(nu_obj_get_width(g), 300);
}

void hog(nu_event_t *) {
    void **p = nullptr;
    // There is no exit from the loop: it ends when nu_malloc raises instead of returning. Each
    // block stores the address of the one before, so the whole chain stays linked from p.
    for (;;) {
        void **q = static_cast<void **>(nu_malloc(1 << 16));
        q[0] = p;
        p = q;
    }
}

TEST_F(NuLayoutTest, MemoryErrorInALayoutUpdate) {
    nu_obj_t *c = box(scr(), 300, 50);
    nu_obj_set_flex_flow(c, NU_FLEX_FLOW_ROW);
    nu_obj_t *a = box(c, 10, 10);
    // Run before hog is attached, so that the first sizing does not trigger it.
    nu_obj_update_layout(c);
    nu_obj_add_event_cb(a, hog, NU_EVENT_SIZE_CHANGED, nullptr);
    nu_obj_set_width(a, 20);
    kl_value_t exc = raised_by([c] { nu_obj_update_layout(c); });
    EXPECT_EQ(raised_type(exc), &kl_type_MemoryError);
    // The error leaves the pass from inside a handler, past the normal end of the update, so these
    // three fields show that the state was put back on that way out too.
    EXPECT_FALSE(NU_STATE->layout_update_guard);
    EXPECT_EQ(NU_STATE->event_stack, nullptr);
    EXPECT_TRUE(NU_STATE->style_refresh);
    // Must go before the next width change, or that change would exhaust the memory again. The
    // pass below then shows that layout still works after the error.
    nu_obj_remove_event_cb(a, hog);
    nu_obj_t *b = box(c, 30, 10);
    nu_obj_set_width(a, 25);
    nu_obj_update_layout(c);
    EXPECT_EQ(rel_x(b), 25);
}

TEST_F(NuLayoutTest, RegisteredLayoutsAndHitTest) {
    static int runs, two = 2;
    runs = 0;
    uint32_t id = nu_layout_register([](nu_obj_t *, void *ud) { runs += *static_cast<int *>(ud); }, &two);
    // Expects a fixed id, so an earlier registration in the same toolkit state would break it. It
    // also makes 4, used below, an id without a callback.
    EXPECT_EQ(id, 3u);
    nu_obj_t *c = box(scr(), 100, 100);
    box(c, 10, 10);
    nu_obj_set_layout(c, id);
    nu_obj_update_layout(c);
    // The number of runs is left open. Each run adds 2 through the user data, so an even total of
    // at least 2 shows that the pointer arrived.
    EXPECT_GE(runs, 2);
    EXPECT_EQ(runs % 2, 0);
    runs = 0;
    nu_obj_set_layout(c, 4);
    nu_obj_update_layout(c);
    EXPECT_EQ(runs, 0);

    nu_obj_set_ext_click_area(c, 10);
    // x2 is the last column inside the object, so with an extension of 10 the point at x2 + 10
    // still hits and x2 + 11 is the first to miss.
    nu_point_t out = {c->coords.x2 + 10, c->coords.y1}, far = {c->coords.x2 + 11, c->coords.y1};
    EXPECT_TRUE(nu_obj_hit_test(c, &out));
    EXPECT_FALSE(nu_obj_hit_test(c, &far));
    // With this flag the handler has the last word: the point that hit before is now refused.
    nu_obj_add_flag(c, NU_OBJ_FLAG_ADV_HITTEST);
    nu_obj_add_event_cb(c, [](nu_event_t *e) {
        static_cast<nu_hit_test_info_t *>(nu_event_get_hit_test_info(e))->res = false;
    }, NU_EVENT_HIT_TEST, nullptr);
    EXPECT_FALSE(nu_obj_hit_test(c, &out));
}

}  // namespace

namespace {

// ---- Grid ----

class NuGridTest : public NuLayoutTest {};

TEST_F(NuGridTest, TracksAndCells) {
    // The fixed column and two gaps of 10 leave 400 - 120 = 280 for three shares. The first gets
    // 280 / 3 = 93, rounded down, and the second the remaining 187, so nothing is lost. The
    // columns start at 0, 110 and 213.
    static const int32_t cols[] = {100, nu_grid_fr(1), nu_grid_fr(2), NU_GRID_TEMPLATE_LAST};
    static const int32_t rows[] = {20, 20, 20, NU_GRID_TEMPLATE_LAST};
    nu_obj_t *g = nu_obj_create(scr());
    nu_obj_set_size(g, 400, 100);
    nu_obj_set_grid_dsc_array(g, cols, rows);
    nu_obj_set_style_pad_column(g, 10, 0);
    // The rows use 60 of 100, and the free 40 makes two gaps of 20, so they start at 0, 40 and 80.
    nu_obj_set_grid_align(g, NU_GRID_ALIGN_START, NU_GRID_ALIGN_SPACE_BETWEEN);
    nu_obj_t *a = nu_obj_create(g), *b = nu_obj_create(g), *c = nu_obj_create(g), *d = nu_obj_create(g);
    nu_obj_set_size(a, 10, 10);
    nu_obj_set_size(b, 10, 10);
    nu_obj_set_size(c, 10, 10);
    nu_obj_set_size(d, 10, 10);
    nu_obj_set_grid_cell(a, NU_GRID_ALIGN_START, 1, 1, NU_GRID_ALIGN_START, 1, 1);
    nu_obj_set_grid_cell(b, NU_GRID_ALIGN_END, 2, 1, NU_GRID_ALIGN_START, 2, 1);
    nu_obj_set_grid_cell(c, NU_GRID_ALIGN_STRETCH, 1, 2, NU_GRID_ALIGN_STRETCH, 0, 1);
    // A stretched child gives up its margins: it starts 5 later and is 10 narrower than the two
    // columns with their gap.
    nu_obj_set_style_margin_hor(c, 5, 0);
    // Outside the tracks, negative, or spanning nothing: left where it is.
    nu_obj_set_grid_cell(d, NU_GRID_ALIGN_START, 2, 2, NU_GRID_ALIGN_START, 0, 1);
    nu_obj_update_layout(g);
    EXPECT_EQ(rel_x(a), 110);
    EXPECT_EQ(rel_y(a), 40);
    EXPECT_EQ(rel_x(b), 110 + 93 + 10 + 187 - 10);
    EXPECT_EQ(rel_y(b), 80);
    EXPECT_EQ(rel_x(c), 115);
    EXPECT_EQ(nu_obj_get_width(c), 93 + 10 + 187 - 10);
    EXPECT_EQ(nu_obj_get_height(c), 20);
    EXPECT_TRUE(c->width_by_layout);
    EXPECT_EQ(rel_x(d), 0);
    nu_obj_set_grid_cell(d, NU_GRID_ALIGN_START, -1, 1, NU_GRID_ALIGN_START, 0, 1);
    nu_obj_set_grid_cell(d, NU_GRID_ALIGN_START, 0, 1, NU_GRID_ALIGN_START, 0, 0);
    nu_obj_update_layout(g);
    EXPECT_EQ(rel_x(d), 0);
    EXPECT_EQ(rel_y(d), 0);

    // Mirrored columns for right-to-left; the children inherit the
    // direction, so START and END swap in their cells.
    nu_obj_set_style_base_dir(g, 1, 0);
    nu_obj_update_layout(g);
    // Column 1 now starts at 400 - 110 - 93 = 197 and START means its right edge, so a sits at 197
    // + 93 - 10 = 280. Column 2 mirrors to 0, where END is the left edge.
    EXPECT_EQ(rel_x(a), (400 - 110 - 93) + 93 - 10);
    EXPECT_EQ(rel_x(b), 0);
}

TEST_F(NuGridTest, ContentTracksSubGridsAndBadTemplates) {
    static const int32_t cols[] = {NU_GRID_CONTENT, 50, NU_GRID_TEMPLATE_LAST};
    static const int32_t rows[] = {30, NU_GRID_TEMPLATE_LAST};
    nu_obj_t *g = nu_obj_create(scr());
    nu_obj_set_size(g, 300, 100);
    nu_obj_set_grid_dsc_array(g, cols, rows);
    nu_obj_t *one = nu_obj_create(g), *two = nu_obj_create(g), *after = nu_obj_create(g);
    nu_obj_set_size(one, 57, 10);
    nu_obj_set_size(two, 90, 10);
    nu_obj_set_size(after, 5, 5);
    nu_obj_set_grid_cell(one, 0, 0, 1, 0, 0, 1);
    // Spans two columns, so its 90 does not widen the content column. That column takes its width
    // from the 57 of the single-cell child alone.
    nu_obj_set_grid_cell(two, 0, 0, 2, 0, 0, 1);
    nu_obj_set_grid_cell(after, 0, 1, 1, 0, 0, 1);
    nu_obj_update_layout(g);
    EXPECT_EQ(rel_x(after), 57);

    // A sub-grid takes its parent's columns from its own cell.
    static const int32_t pcols[] = {50, 60, 70, NU_GRID_TEMPLATE_LAST};
    static const int32_t srows[] = {10, NU_GRID_TEMPLATE_LAST};
    nu_obj_t *p = nu_obj_create(scr());
    nu_obj_set_size(p, 300, 100);
    nu_obj_set_grid_dsc_array(p, pcols, srows);
    nu_obj_t *sub = nu_obj_create(p);
    nu_obj_set_size(sub, 130, 10);
    // A null column template asks for the parent's tracks. The sub-grid covers parent columns 1
    // and 2, so its own columns are 60 and 70 wide and its column 1 starts at 60.
    nu_obj_set_grid_dsc_array(sub, nullptr, srows);
    nu_obj_set_grid_cell(sub, 0, 1, 2, 0, 0, 1);
    nu_obj_t *k = nu_obj_create(sub);
    nu_obj_set_size(k, 5, 5);
    nu_obj_set_grid_cell(k, 0, 1, 1, 0, 0, 1);
    nu_obj_update_layout(p);
    EXPECT_EQ(rel_x(k), 60);

    // Shares of 0 only, a template without tracks, fr above 99.
    static const int32_t zero[] = {nu_grid_fr(0), nu_grid_fr(0), NU_GRID_TEMPLATE_LAST};
    static const int32_t empty[] = {NU_GRID_TEMPLATE_LAST};
    // Shares are capped at 99, which keeps a large value from being read as the end marker of the
    // template.
    EXPECT_EQ(nu_grid_fr(100), nu_grid_fr(99));
    EXPECT_NE(nu_grid_fr(100), NU_GRID_TEMPLATE_LAST);
    nu_obj_t *z = nu_obj_create(scr());
    nu_obj_set_size(z, 100, 100);
    nu_obj_t *zk = nu_obj_create(z);
    nu_obj_set_grid_cell(zk, NU_GRID_ALIGN_STRETCH, 1, 1, 0, 0, 1);
    nu_obj_set_grid_dsc_array(z, zero, srows);
    nu_obj_update_layout(z);
    // With a share total of 0 there is nothing to divide the space by, and the stretched child
    // gets width 0.
    EXPECT_EQ(nu_obj_get_width(zk), 0);
    nu_obj_set_grid_align(z, NU_GRID_ALIGN_SPACE_AROUND, 0);
    nu_obj_set_grid_dsc_array(z, empty, empty);
    // No result is compared: the pass only has to finish with zero tracks, even though space is to
    // be spread around them.
    nu_obj_update_layout(z);
}

TEST_F(NuGridTest, PlaceTracks) {
    int32_t sizes[] = {20, 20, 20}, pos[3];
    // The given gap of 5 is replaced: (100 - 60) / 2 = 20 between tracks, and the full 100 is
    // reported as used.
    EXPECT_EQ(nu_grid_place_tracks(100, false, NU_GRID_ALIGN_SPACE_BETWEEN, 5, 3, sizes, pos, false), 100);
    EXPECT_EQ(pos[1], 40);
    EXPECT_EQ(pos[2], 80);
    // With the second argument true the END placement has no effect: the tracks are packed from 0
    // with the gap of 5, and the result is their extent, 60 + 10 = 70.
    EXPECT_EQ(nu_grid_place_tracks(100, true, NU_GRID_ALIGN_END, 5, 3, sizes, pos, false), 70);
    EXPECT_EQ(pos[0], 0);
    EXPECT_EQ(pos[2], 50);
}

}  // namespace
