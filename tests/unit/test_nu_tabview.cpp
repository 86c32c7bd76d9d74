// Tab view and tile view: the active tab and its checked button, the bar's
// sides and sizes, tab clicks, swipes that snap to a page, a collapsed
// content, deletion while scrolling; tiles and the directions each allows.
#include "tests/unit/nu_widget_fixture.h"
#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/core/nu_obj_style.h"
#include "toolkit/core/nu_scroll.h"
#include "toolkit/widgets/nu_button.h"
#include "toolkit/widgets/nu_label.h"
#include "toolkit/widgets/nu_tabview.h"
#include "toolkit/widgets/nu_tileview.h"

namespace {

// Drives tab views and tile views by direct calls, by pointer readings and by events sent by hand,
// then checks the state each leaves behind. The tab tests build their widget with three_tabs() and
// find its buttons with tab(), while swipe() plays a whole drag for both kinds of widget.
// Coordinates are current only after a layout pass, so a test that changes a size or a side lays
// out again before it measures. Once watch_values() is attached, the fixture's log gathers one "V
// " for each reported change.
class NuTabview : public NuWidgetTest {
protected:
    // The widgets are deleted before the base class tears down, while what it set up is still
    // there for them.
    void TearDown() override {
        nu_obj_clean(scr());
        NuWidgetTest::TearDown();
    }
    // Each page gets a label with its tab's name. The layout pass at the end lets the caller read
    // coordinates at once.
    nu_obj_t *three_tabs() {
        nu_obj_t *tv = nu_tabview_create(scr());
        for (const char *n : {"One", "Two", "Three"}) nu_label_set_text(nu_label_create(nu_tabview_add_tab(tv, n)), n);
        nu_obj_update_layout(scr());
        return tv;
    }
    // Counts buttons only, so i is the tab's index even if the bar should hold other children.
    nu_obj_t *tab(nu_obj_t *tv, int32_t i) {
        return nu_obj_get_child_by_type(nu_tabview_get_tab_bar(tv), i, &nu_button_class);
    }
    // A slow horizontal (dx) or vertical (dy) drag from (x, y), held still
    // before the release so that nothing is thrown, then the snap played out.
    void swipe(int32_t x, int32_t y, int32_t dx, int32_t dy) {
        // A row is the wait in ms since the row before, the point, and whether it is pressed.
        std::vector<nu_reading_t> rows = {{0, x, y, true}};
        const int steps = 20;
        // Multiplying before dividing avoids a rounding error that adds up: with dx = -150 the
        // first step is -7, yet the twentieth is exactly -150.
        for (int i = 1; i <= steps; i++) rows.push_back({30, x + dx * i / steps, y + dy * i / steps, true});
        for (int i = 0; i < 6; i++) rows.push_back({30, x + dx, y + dy, true});
        rows.push_back({30, x + dx, y + dy, false});
        rows.push_back({30, x + dx, y + dy, false});
        play(pointer, rows);
        run(600);
    }
};

TEST_F(NuTabview, TheFirstTabIsActiveAndIndicesAreLimited) {
    nu_obj_t *tv = three_tabs();
    EXPECT_EQ(nu_tabview_get_tab_count(tv), 3u);
    EXPECT_EQ(nu_tabview_get_tab_active(tv), 0u);
    EXPECT_TRUE(nu_obj_has_state(tab(tv, 0), NU_STATE_CHECKED));
    EXPECT_FALSE(nu_obj_has_state(tab(tv, 1), NU_STATE_CHECKED));
    nu_obj_t *cont = nu_tabview_get_content(tv);
    EXPECT_EQ(nu_obj_get_child_count(cont), 3u);
    EXPECT_TRUE(nu_obj_has_flag(cont, NU_OBJ_FLAG_SCROLL_ONE));
    EXPECT_EQ(nu_obj_get_height(nu_tabview_get_tab_bar(tv)), 65);
    // Index 5 is past the end of three tabs and is limited to the last one, 2.
    nu_tabview_set_active(tv, 5, false);
    EXPECT_EQ(nu_tabview_get_tab_active(tv), 2u);
    EXPECT_TRUE(nu_obj_has_state(tab(tv, 2), NU_STATE_CHECKED));
    EXPECT_FALSE(nu_obj_has_state(tab(tv, 0), NU_STATE_CHECKED));
    // Pages lie one content width plus one column gap apart, so page 2 rests at twice that step.
    int32_t step = nu_obj_get_content_width(cont) + nu_obj_get_style_pad_column(cont, NU_PART_MAIN);
    EXPECT_EQ(nu_obj_get_scroll_x(cont), 2 * step);
    // A child's x does not change as its parent scrolls, so the difference from the scroll offset
    // is where the page now stands: at the left edge.
    EXPECT_EQ(nu_obj_get_x(nu_obj_get_child(cont, 2)) - nu_obj_get_scroll_x(cont), 0);
    nu_tabview_rename_tab(tv, 1, "Zwei");
    EXPECT_STREQ(nu_label_get_text(nu_obj_get_child(tab(tv, 1), 0)), "Zwei");
    // The active tab survives a size change.
    nu_obj_set_width(tv, 200);
    nu_obj_update_layout(scr());
    // The step has to be read again, as a narrower view has narrower pages and the old offset
    // would fall between two of them.
    step = nu_obj_get_content_width(cont) + nu_obj_get_style_pad_column(cont, NU_PART_MAIN);
    EXPECT_EQ(nu_obj_get_scroll_x(cont), 2 * step);
    EXPECT_EQ(nu_tabview_get_tab_active(tv), 2u);
}

TEST_F(NuTabview, TheBarsSidesAndSizes) {
    nu_obj_t *tv = three_tabs();
    nu_obj_t *bar = nu_tabview_get_tab_bar(tv), *cont = nu_tabview_get_content(tv);
    nu_tabview_set_tab_bar_size(tv, 40);
    nu_tabview_set_tab_bar_position(tv, NU_DIR_BOTTOM);
    nu_obj_update_layout(scr());
    // At the bottom the bar is still child 0: the side changes without reordering the children.
    EXPECT_EQ(nu_obj_get_child(tv, 0), bar);
    EXPECT_EQ(nu_obj_get_height(bar), 40);
    EXPECT_GT(bar->coords.y1, cont->coords.y2);
    EXPECT_EQ(bar->coords.y2, tv->coords.y2);
    nu_tabview_set_tab_bar_position(tv, NU_DIR_LEFT);
    nu_obj_update_layout(scr());
    // The 40 set before was a height. It is not reused as a width when the bar moves to a side,
    // where the bar is 130 wide.
    EXPECT_EQ(nu_obj_get_width(bar), 130);
    EXPECT_EQ(nu_obj_get_height(bar), 160);
    EXPECT_GT(cont->coords.x1, bar->coords.x2);
    EXPECT_EQ(nu_obj_get_scroll_snap_y(cont), (uint32_t)NU_SCROLL_SNAP_CENTER);
    // With the bar on the left the size means its width, and the move from left to right keeps it.
    nu_tabview_set_tab_bar_size(tv, 50);
    nu_tabview_set_tab_bar_position(tv, NU_DIR_RIGHT);
    nu_obj_update_layout(scr());
    EXPECT_EQ(nu_obj_get_width(bar), 50);
    EXPECT_EQ(bar->coords.x2, tv->coords.x2);
    // The pages now stack: tab 1 is a page height further down.
    nu_tabview_set_active(tv, 1, false);
    EXPECT_EQ(nu_obj_get_scroll_y(cont),
              nu_obj_get_content_height(cont) + nu_obj_get_style_pad_row(cont, NU_PART_MAIN));
    EXPECT_EQ(nu_obj_get_scroll_x(cont), 0);
}

TEST_F(NuTabview, ATabClickShowsItsPageAndReportsOnce) {
    nu_obj_t *tv = three_tabs();
    // Attached after the tabs are built, so that nothing from the setup is in the log.
    watch_values(tv);
    nu_obj_t *b = tab(tv, 2);
    int32_t x = (b->coords.x1 + b->coords.x2) / 2, y = (b->coords.y1 + b->coords.y2) / 2;
    // Press and release on one point, so the input counts as a click and not as a drag.
    play(pointer, {{0, x, y, true}, {20, x, y, false}, {20, x, y, false}});
    run(500);
    EXPECT_EQ(nu_tabview_get_tab_active(tv), 2u);
    EXPECT_TRUE(nu_obj_has_state(b, NU_STATE_CHECKED));
    nu_obj_t *cont = nu_tabview_get_content(tv);
    EXPECT_EQ(nu_obj_get_x(nu_obj_get_child(cont, 2)), nu_obj_get_scroll_x(cont));
    // The end of a scroll settles the active tab too, so a second "V " would mean that the click
    // and its scroll had both reported the same change.
    EXPECT_EQ(log, "V ");
}

TEST_F(NuTabview, ASwipePastHalfAPageSelectsTheNextTab) {
    nu_obj_t *tv = three_tabs();
    watch_values(tv);
    nu_obj_t *cont = nu_tabview_get_content(tv);
    int32_t w = nu_obj_get_content_width(cont);
    // Half way down the content, so that the press lands on a page and not on the bar.
    int32_t y = (cont->coords.y1 + cont->coords.y2) / 2;
    // Half a page less one pixel snaps back.
    swipe(200, y, -(w / 2 - 1), 0);
    EXPECT_EQ(nu_tabview_get_tab_active(tv), 0u);
    EXPECT_EQ(nu_obj_get_scroll_x(cont), 0);
    EXPECT_EQ(log, "");
    // With pages 240 px wide the drag is 131 px. Less the 10 px, the content moves 121, just over
    // the half of 120.
    swipe(200, y, -(w / 2 + 1 + 10), 0);    // the first 10 px start the scroll
    EXPECT_EQ(nu_tabview_get_tab_active(tv), 1u);
    EXPECT_TRUE(nu_obj_has_state(tab(tv, 1), NU_STATE_CHECKED));
    EXPECT_EQ(nu_obj_get_scroll_x(cont),
              nu_obj_get_x(nu_obj_get_child(cont, 1)));
    EXPECT_EQ(log, "V ");
}

TEST_F(NuTabview, ACollapsedContentEndsOnTabZero) {
    nu_obj_t *tv = three_tabs();
    // Starts from the last tab, so that the 0 expected below cannot be left over from creation.
    nu_tabview_set_active(tv, 2, false);
    nu_obj_t *cont = nu_tabview_get_content(tv);
    nu_obj_set_width(tv, 0);
    nu_obj_update_layout(scr());
    EXPECT_LE(nu_obj_get_content_width(cont), 0);
    // Sent by hand to run the handler with no page width, where dividing the scroll offset by the
    // width would fail.
    nu_obj_send_event(cont, NU_EVENT_SCROLL_END, nullptr);
    EXPECT_EQ(nu_tabview_get_tab_active(tv), 0u);
}

TEST_F(NuTabview, DeletedWhileScrollingToAPage) {
    nu_obj_t *tv = three_tabs();
    nu_tabview_set_active(tv, 2, true);
    run(50);
    int32_t x = nu_obj_get_scroll_x(nu_tabview_get_content(tv));
    // These two bounds prove that the animation is still on its way: past the start, but short of
    // page 2, which lies at twice the x of page 1.
    EXPECT_GT(x, 0);
    EXPECT_LT(x, 2 * nu_obj_get_x(nu_obj_get_child(nu_tabview_get_content(tv), 1)));
    nu_obj_delete(tv);
    // Time goes on after the deletion, so an animation that still held the deleted content would
    // touch freed memory here.
    run(500);
    // A tile view deleted mid-scroll, too.
    nu_obj_t *tl = nu_tileview_create(scr());
    nu_tileview_add_tile(tl, 0, 0, NU_DIR_RIGHT);
    nu_obj_t *t2 = nu_tileview_add_tile(tl, 1, 0, NU_DIR_LEFT);
    nu_tileview_set_tile(tl, t2, true);
    run(50);
    nu_obj_delete(tl);
    run(500);
    EXPECT_EQ(nu_obj_get_child_count(scr()), 0u);
}

TEST_F(NuTabview, GoldenTabview) {
    nu_obj_t *tv = three_tabs();
    nu_tabview_set_tab_bar_size(tv, 36);
    nu_tabview_set_active(tv, 1, false);
    // An empty result is a match; any other text shows up in the failure message.
    EXPECT_EQ(golden("tabview_second_tab"), "");
}

TEST_F(NuTabview, TilesAllowOnlyTheirOwnDirections) {
    nu_obj_t *tl = nu_tileview_create(scr());
    nu_obj_t *t1 = nu_tileview_add_tile(tl, 0, 0, NU_DIR_RIGHT);
    // The tiles form an L: (0, 0), then (1, 0) to its right, then (1, 1) below that. A tile lies
    // at its cell times the view's size, here 240 by 160.
    nu_obj_t *t2 = nu_tileview_add_tile(tl, 1, 0, NU_DIR_LEFT | NU_DIR_BOTTOM);
    nu_obj_t *t3 = nu_tileview_add_tile(tl, 1, 1, NU_DIR_TOP);
    nu_obj_update_layout(scr());
    EXPECT_EQ(nu_obj_get_scroll_dir(tl), (uint32_t)NU_DIR_RIGHT);
    EXPECT_EQ(nu_obj_get_x(t2), 240);
    EXPECT_EQ(nu_obj_get_y(t3), 160);
    watch_values(tl);
    // From the first tile: down does nothing, to the right goes on.
    swipe(120, 120, 0, -100);
    EXPECT_EQ(nu_obj_get_scroll_y(tl), 0);
    EXPECT_EQ(log, "");
    // A drag to the left moves on to the right. Of its 150 px about 140 scroll, more than half of
    // the 240 px column, so the snap goes forward.
    swipe(200, 80, -150, 0);
    EXPECT_EQ(nu_tileview_get_tile_active(tl), t2);
    EXPECT_EQ(nu_obj_get_scroll_x(tl), 240);
    EXPECT_EQ(nu_obj_get_scroll_dir(tl), (uint32_t)(NU_DIR_LEFT | NU_DIR_BOTTOM));
    EXPECT_NE(log, "");    // once for each end of the scroll: the release and the snap
    // From the second: down to the third, whose only way is back up.
    swipe(120, 140, 0, -110);
    EXPECT_EQ(nu_tileview_get_tile_active(tl), t3);
    EXPECT_EQ(nu_obj_get_scroll_y(tl), 160);
    // Both sideways drags are long enough to change the column, so only the tile's directions hold
    // the view at x = 240.
    swipe(200, 80, -150, 0);
    swipe(40, 80, 150, 0);
    EXPECT_EQ(nu_tileview_get_tile_active(tl), t3);
    EXPECT_EQ(nu_obj_get_scroll_x(tl), 240);
    // By program, and by index.
    nu_tileview_set_tile_by_index(tl, 0, 0, false);
    EXPECT_EQ(nu_tileview_get_tile_active(tl), t1);
    EXPECT_EQ(nu_obj_get_scroll_x(tl), 0);
    EXPECT_EQ(nu_obj_get_scroll_dir(tl), (uint32_t)NU_DIR_RIGHT);
    nu_tileview_set_tile_by_index(tl, 0, 1, false);    // no tile there
    EXPECT_EQ(nu_tileview_get_tile_active(tl), t1);
    // Deleting the active tile must clear the view's pointer to it, or the getter would return
    // freed memory.
    nu_obj_delete(t1);
    EXPECT_EQ(nu_tileview_get_tile_active(tl), nullptr);
    // A child that is no tile allows every direction; no tile is refused.
    nu_obj_t *plain = nu_obj_create(tl);
    nu_obj_set_size(plain, nu_pct(100), nu_pct(100));
    nu_tileview_set_tile(tl, plain, false);
    EXPECT_EQ(nu_obj_get_scroll_dir(tl), (uint32_t)NU_DIR_ALL);
    EXPECT_EQ(nu_check_message([&] { nu_tileview_set_tile(tl, nullptr, false); }), "toolkit check failed: tile is null");
}

TEST_F(NuTabview, AScrollEndingOnAnEmptyCellFreesAllDirections) {
    nu_obj_t *tl = nu_tileview_create(scr());
    nu_obj_t *t1 = nu_tileview_add_tile(tl, 0, 0, NU_DIR_RIGHT);
    // Placed diagonally, so that cell (1, 0), where the scroll below ends, holds no tile.
    nu_tileview_add_tile(tl, 1, 1, NU_DIR_LEFT);
    nu_tileview_set_tile(tl, t1, false);
    nu_obj_update_layout(scr());
    nu_obj_scroll_to(tl, 240, 0, false);
    EXPECT_EQ(nu_tileview_get_tile_active(tl), t1);
    // Keeping the RIGHT of t1 would leave no way back to the left from the empty cell.
    EXPECT_EQ(nu_obj_get_scroll_dir(tl), (uint32_t)NU_DIR_ALL);
    // A collapsed view: everything is cell (0, 0).
    nu_obj_set_size(tl, 0, 0);
    nu_obj_update_layout(scr());
    nu_obj_send_event(tl, NU_EVENT_SCROLL_END, nullptr);
    EXPECT_EQ(nu_tileview_get_tile_active(tl), t1);
}

}    // namespace
