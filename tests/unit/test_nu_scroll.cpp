// Scrolling by program, by dragging and throwing a scripted pointer on a
// hand-advanced tick, and the scrollbars that show it.
#include "tests/unit/nu_testutil.h"
#include "tests/unit/nu_indev_script.h"
#include "toolkit/core/nu_scroll.h"

namespace {

// Scrolls lists by direct calls and by scripted pointer readings, then checks the scroll offsets,
// the order of scroll events and the scrollbar rectangles. The fixture builds a list whose
// callback appends to one shared log string, so a test clears the log before the part it wants to
// compare. Readings played to the device press, drag and release; animations and throws then need
// ticks, which the fixture hands out in small steps. A test that presses an object in a loop must
// also remove it and play a release before the next round.
std::string scroll_log;

// A SCROLL_END with a parameter comes from a device and is logged as "END(dev) ", one without from
// a program, logged as "END ". Each entry ends in a space, so expected strings must do so too.
void log_scroll(nu_event_t *e) {
    switch (nu_event_get_code(e)) {
    case NU_EVENT_SCROLL_BEGIN: scroll_log += "BEGIN "; break;
    case NU_EVENT_SCROLL: scroll_log += "SCROLL "; break;
    case NU_EVENT_SCROLL_END: scroll_log += nu_event_get_param(e) != nullptr ? "END(dev) " : "END "; break;
    default: break;
    }
}

class NuScroll : public NuPointerTest {
protected:
    void SetUp() override {
        NuPointerTest::SetUp();
        // The log is a global that outlives the fixture, so entries of an earlier test would
        // otherwise still be in it.
        scroll_log.clear();
    }
    // A 200 x 200 list at (0, 0) without padding whose n children of the
    // given height are stacked from its top.
    nu_obj_t *list(int n = 5, int32_t child_h = 100) {
        nu_obj_t *l = nu_obj_create(disp->act_scr);
        nu_obj_set_size(l, 200, 200);
        // With the defaults the content is 5 x 100 = 500 px high in a 200 px view, so the scroll
        // top can range from 0 to 300.
        for (int i = 0; i < n; i++) {
            nu_obj_t *c = nu_obj_create(l);
            nu_obj_set_pos(c, 0, i * child_h);
            nu_obj_set_size(c, 200, child_h);
        }
        nu_obj_update_layout(l);
        // Added after the children and the layout update, so the log holds nothing of the
        // building.
        nu_obj_add_event_cb(l, log_scroll, NU_EVENT_ALL, nullptr);
        return l;
    }
    // Deletes the screen's objects; the device, which pressed one of them,
    // waits for a release.
    void clear() {
        nu_obj_clean(disp->act_scr);
        play({{10, 0, 0, false}});
    }
    // Runs the animations for ms milliseconds in 30 ms ticks.
    void run(uint32_t ms) {
        // A time that is no multiple of 30 is rounded up: run(200) makes 7 ticks, 210 ms, and
        // run(100) makes 4, 120 ms.
        for (uint32_t t = 0; t < ms; t += 30) {
            nu_tick_inc(30);
            nu_timer_handler();
        }
    }
    // A vertical drag from y0 in steps of dy, pressed throughout.
    std::vector<nu_reading_t> drag(int32_t y0, int32_t dy, int steps) {
        std::vector<nu_reading_t> rows = {{0, 50, y0, true}};
        // drag(190, -20, 3) gives y = 190, 170, 150 and 130, a pull of 60 px upwards. No release
        // is added; the test plays it itself, usually at the last position.
        for (int k = 1; k <= steps; k++) rows.push_back({10, 50, y0 + k * dy, true});
        return rows;
    }
};

TEST_F(NuScroll, AListScrolledByProgramStaysInsideItsContent) {
    nu_obj_t *l = list();
    EXPECT_EQ(nu_obj_get_scroll_top(l), 0);
    EXPECT_EQ(nu_obj_get_scroll_bottom(l), 300);
    nu_obj_scroll_to_y(l, 100, false);
    EXPECT_EQ(nu_obj_get_scroll_top(l), 100);
    EXPECT_EQ(nu_obj_get_scroll_bottom(l), 200);
    // Child 1 starts 100 px down in the content, so a scroll top of 100 puts it at the list's
    // upper edge.
    EXPECT_EQ(nu_obj_get_child(l, 1)->coords.y1, 0);
    EXPECT_EQ(scroll_log, "BEGIN SCROLL END ");
    // A negative distance moves the content up and raises the scroll top; 100 + 1000 is held at
    // the largest value, 300.
    nu_obj_scroll_by_bounded(l, 0, -1000, false);
    EXPECT_EQ(nu_obj_get_scroll_top(l), 300);
    EXPECT_EQ(nu_obj_get_scroll_bottom(l), 0);
    nu_obj_scroll_to_y(l, -50, false);
    EXPECT_EQ(nu_obj_get_scroll_top(l), 0);
    // Animated: the end is known at once, reached by ticks, then SCROLL_END.
    scroll_log.clear();
    nu_obj_scroll_to_y(l, 250, true);
    nu_point_t end;
    nu_obj_get_scroll_end(l, &end);
    EXPECT_EQ(end.y, 250);
    // No tick has passed since the call, so there is a target but no movement and therefore no
    // SCROLL yet.
    EXPECT_EQ(scroll_log, "BEGIN ");
    run(200);
    EXPECT_GT(nu_obj_get_scroll_top(l), 0);
    EXPECT_LT(nu_obj_get_scroll_top(l), 250);
    run(300);
    EXPECT_EQ(nu_obj_get_scroll_top(l), 250);
    // The four last letters would be "ev) " had a device ended the scroll, so this also shows that
    // the parameter was null.
    EXPECT_EQ(scroll_log.substr(scroll_log.size() - 4), "END ");
    nu_obj_clean(disp->act_scr);
}

TEST_F(NuScroll, ScrollIntoViewAndReadjusting) {
    nu_obj_t *l = list();
    nu_obj_scroll_to_view(nu_obj_get_child(l, 4), false);
    // Child 4 covers 400 to 499 of the content; showing its lower edge needs 500 - 200 = 300.
    EXPECT_EQ(nu_obj_get_scroll_top(l), 300);
    nu_obj_scroll_to_view(nu_obj_get_child(l, 0), false);
    EXPECT_EQ(nu_obj_get_scroll_top(l), 0);
    nu_obj_set_scroll_snap_y(l, NU_SCROLL_SNAP_CENTER);
    nu_obj_scroll_to_view(nu_obj_get_child(l, 2), false);
    // The middle of child 2 lies at 250 and the middle of the view 100 px below its top, hence 250
    // - 100 = 150.
    EXPECT_EQ(nu_obj_get_scroll_top(l), 150);
    // Updating the snap aligns the nearest child whose snap point shows.
    nu_obj_set_scroll_snap_y(l, NU_SCROLL_SNAP_START);
    // At 120 child 1 starts 20 px above the view and child 2 80 px below its top. Child 1 is
    // nearer, but its start is hidden, so child 2 is chosen and the top becomes 200.
    nu_obj_scroll_to_y(l, 120, false);
    nu_obj_update_snap(l, false);
    EXPECT_EQ(nu_obj_get_scroll_top(l), 200);
    // Only horizontal scrolling allowed: nothing moves vertically.
    nu_obj_set_scroll_snap_y(l, NU_SCROLL_SNAP_NONE);
    nu_obj_set_scroll_dir(l, NU_DIR_HOR);
    nu_obj_scroll_to_view(nu_obj_get_child(l, 4), false);
    EXPECT_EQ(nu_obj_get_scroll_top(l), 200);
    nu_obj_set_scroll_dir(l, NU_DIR_ALL);
    // Removing content below the view scrolls back to the new end.
    nu_obj_scroll_to_y(l, 300, false);
    // The content shrinks to 400 px, so the largest scroll top is now 200 and the old 300 would
    // show empty space.
    nu_obj_delete(nu_obj_get_child(l, 4));
    nu_obj_update_layout(l);
    EXPECT_EQ(nu_obj_get_scroll_top(l), 200);
    EXPECT_EQ(nu_obj_get_scroll_bottom(l), 0);
    nu_obj_clean(disp->act_scr);
}

TEST_F(NuScroll, RightToLeftContentScrollsFromTheRight) {
    nu_obj_t *l = list(0);
    nu_obj_set_style_base_dir(l, 1, 0);    // right to left
    nu_obj_t *c = nu_obj_create(l);
    nu_obj_set_size(c, 500, 100);
    nu_obj_update_layout(l);
    // A child 500 px wide that ends at 199 starts at -300. Those 300 px are what can be scrolled
    // to on the left, while nothing is hidden on the right.
    ASSERT_EQ(c->coords.x2, 199);    // aligned to the right
    EXPECT_EQ(nu_obj_get_scroll_left(l), 300);
    EXPECT_EQ(nu_obj_get_scroll_right(l), 0);
    // A positive distance moves the content right, here by 300 of the 1000 px asked for, until its
    // left edge is at 0.
    nu_obj_scroll_by_bounded(l, 1000, 0, false);
    EXPECT_EQ(c->coords.x1, 0);
    EXPECT_EQ(nu_obj_get_scroll_left(l), 0);
    EXPECT_EQ(nu_obj_get_scroll_right(l), 300);
    nu_obj_scroll_by_bounded(l, -1000, 0, false);
    EXPECT_EQ(c->coords.x2, 199);
    nu_obj_clean(disp->act_scr);
}

TEST_F(NuScroll, NestedListsShowTheObjectInEveryAncestor) {
    nu_obj_t *outer = list(0);
    nu_obj_t *inner = nu_obj_create(outer);
    nu_obj_set_pos(inner, 0, 300);
    nu_obj_set_size(inner, 200, 100);
    nu_obj_t *target = nullptr;
    // The loop leaves target on the last child, at 350 in an inner list 100 px high that itself
    // lies at 300 in the 200 px outer one. Scrolling just one of the two would leave it hidden.
    for (int i = 0; i < 8; i++) {
        target = nu_obj_create(inner);
        nu_obj_set_pos(target, 0, i * 50);
        nu_obj_set_size(target, 200, 50);
    }
    nu_obj_scroll_to_view_recursive(target, false);
    nu_area_t iv, ov;
    nu_obj_get_coords(inner, &iv);
    nu_obj_get_coords(outer, &ov);
    EXPECT_TRUE(nu_area_is_inside(&target->coords, &iv, 0));
    EXPECT_TRUE(nu_area_is_inside(&target->coords, &ov, 0));
    nu_obj_clean(disp->act_scr);
}

TEST_F(NuScroll, TenPixelsOfDragStartAScrollAndUnpressTheChild) {
    // These are the two sides of the limit: 9 px remain a press on the child, 10 px hand the drag
    // to the list, which takes the pressed state away from the child.
    for (int32_t dist : {9, 10}) {
        nu_obj_t *l = list();
        nu_obj_t *c = nu_obj_get_child(l, 1);
        scroll_log.clear();
        play({{0, 50, 150, true}, {10, 50, 150 - dist, true}});
        EXPECT_EQ(nu_indev_get_scroll_obj(dev), dist == 10 ? l : nullptr) << dist;
        EXPECT_EQ(nu_obj_has_state(c, NU_STATE_PRESSED), dist == 9) << dist;
        EXPECT_EQ(scroll_log, dist == 10 ? "BEGIN SCROLL " : "") << dist;
        EXPECT_EQ(nu_obj_is_scrolling(l), dist == 10);
        play({{10, 50, 150 - dist, false}});
        // Gives the scroll of the 10 px round time to end before its list is deleted.
        run(1200);
        clear();
    }
}

TEST_F(NuScroll, PullingPastTheTopCountsAQuarterWhenElastic) {
    for (bool elastic : {true, false}) {
        nu_obj_t *l = list();
        if (!elastic) nu_obj_remove_flag(l, NU_OBJ_FLAG_SCROLL_ELASTIC);
        std::vector<int32_t> tops;
        nu_script_play(dev, {{0, 50, 50, true}});
        for (int k = 1; k <= 3; k++) {
            play({{10, 50, 50 + 20 * k, true}});
            tops.push_back(nu_obj_get_scroll_top(l));
        }
        // The list stays the scrolled object even where it may not move, as in the round without
        // elasticity.
        EXPECT_EQ(nu_indev_get_scroll_obj(dev), l);
        // The first step of 20 px counts in full and gives -20; the next two start beyond the top
        // and add 20 / 4 = 5 px each, giving -25 and -30.
        EXPECT_EQ(tops, elastic ? std::vector<int32_t>({-20, -25, -30}) : std::vector<int32_t>({0, 0, 0}));
        // Released, the throw ends by going back to the top.
        play({{10, 50, 110, false}});
        run(1500);
        EXPECT_EQ(nu_obj_get_scroll_top(l), 0) << elastic;
        EXPECT_EQ(nu_indev_get_scroll_obj(dev), nullptr);
        clear();
    }
}

TEST_F(NuScroll, AThrowRunsByTicksUntilScrollEnd) {
    nu_obj_t *l = list(10);
    play(drag(190, -20, 3));
    int32_t at_release = nu_obj_get_scroll_top(l);
    EXPECT_EQ(at_release, 60);    // every step moves it, the deciding one too
    // Drops the BEGIN of the drag. The check below that no BEGIN follows then proves that the
    // throw continues the same scroll instead of starting another.
    scroll_log.clear();
    play({{10, 50, 130, false}});
    ASSERT_NE(dev->scroll_throw_anim, nullptr);
    run(60);
    EXPECT_GT(nu_obj_get_scroll_top(l), at_release);
    run(1500);
    EXPECT_EQ(dev->scroll_throw_anim, nullptr);
    EXPECT_EQ(nu_indev_get_scroll_obj(dev), nullptr);
    EXPECT_EQ(scroll_log.substr(scroll_log.size() - 9), "END(dev) ");
    EXPECT_EQ(scroll_log.find("BEGIN"), std::string::npos);
    // Ten children make 1000 px, so the top could reach 800. A throw of less than 200 px from 60
    // thus ends by slowing down, not by hitting the end of the content.
    int32_t thrown = nu_obj_get_scroll_top(l) - at_release;
    EXPECT_GT(thrown, 20);
    EXPECT_LT(thrown, 200);
    nu_obj_clean(disp->act_scr);
}

TEST_F(NuScroll, AThrowEndsWhateverTheFriction) {
    for (uint8_t friction : {0, 100, 200}) {
        nu_obj_t *l = list(10);
        // Set before the drag, since the release at the end of it starts the throw.
        dev->scroll_throw = friction;
        play(drag(190, -20, 3));
        play({{10, 50, 130, false}});
        // 100 ticks are the limit within which each of the three values must bring the throw to
        // its end.
        run(3000);
        EXPECT_EQ(dev->scroll_throw_anim, nullptr) << int(friction);
        EXPECT_EQ(nu_indev_get_scroll_obj(dev), nullptr) << int(friction);
        clear();
    }
}

TEST_F(NuScroll, ASnappedThrowCarriesItsDistanceToTheNearestChild) {
    // 20 children of 50 px; a drag of 60 px gives a speed of 30: a throw of
    // 217 px from scroll top 60, snapped to the child starting at 300.
    nu_obj_t *l = list(20, 50);
    nu_obj_set_scroll_snap_y(l, NU_SCROLL_SNAP_START);
    play({{0, 50, 150, true}, {10, 50, 90, true}});
    // The sign follows the pointer: a drag upwards gives a negative speed while the scroll top
    // grows.
    EXPECT_EQ(dev->pointer.scroll_throw_vect_ori.y, -30);
    EXPECT_EQ(nu_obj_get_scroll_top(l), 60);
    play({{10, 50, 90, false}});
    nu_point_t end;
    nu_obj_get_scroll_end(l, &end);
    // The target is settled at the release, before any tick: 60 + 217 = 277, which is 23 px from
    // the child at 300 and 27 px from the one at 250.
    EXPECT_EQ(end.y, 300);
    run(600);
    EXPECT_EQ(nu_obj_get_scroll_top(l), 300);
    nu_obj_clean(disp->act_scr);
}

TEST_F(NuScroll, ScrollOneStopsAtTheNeighbouringChild) {
    for (bool one : {true, false}) {
        nu_obj_t *l = list(10, 50);
        nu_obj_set_scroll_snap_y(l, NU_SCROLL_SNAP_START);
        nu_obj_remove_flag(l, NU_OBJ_FLAG_SCROLL_ELASTIC);
        if (one) nu_obj_add_flag(l, NU_OBJ_FLAG_SCROLL_ONE);
        play(drag(150, -20, 5));
        // The drag covers 5 x 20 = 100 px. With the flag the list stops at 50, the start of the
        // next child, though the content would allow up to 300.
        EXPECT_EQ(nu_obj_get_scroll_top(l), one ? 50 : 100) << one;
        play({{10, 50, 50, false}});
        run(1200);
        clear();
    }
}

TEST_F(NuScroll, ANonScrollableChildChainsTheDragToItsParent) {
    for (bool chain : {true, false}) {
        // One child of 500 px fills the view, so the press is sure to land on it and not on the
        // list.
        nu_obj_t *l = list(1, 500);
        nu_obj_t *c = nu_obj_get_child(l, 0);
        nu_obj_remove_flag(c, NU_OBJ_FLAG_SCROLLABLE);
        // The child cannot scroll itself; without this flag it does not pass a vertical drag on
        // either, so no object is scrolled at all.
        if (!chain) nu_obj_remove_flag(c, NU_OBJ_FLAG_SCROLL_CHAIN_VER);
        play(drag(150, -20, 3));
        EXPECT_EQ(nu_indev_get_scroll_obj(dev), chain ? l : nullptr) << chain;
        EXPECT_EQ(nu_obj_get_scroll_top(l), chain ? 60 : 0) << chain;
        play({{10, 50, 90, false}});
        run(1500);
        clear();
    }
}

TEST_F(NuScroll, AWheelStepScrollsTheLastPressedObject) {
    nu_obj_t *l = list();
    play({{0, 50, 150, true}, {10, 50, 150, false}});    // l's child gets the click focus
    // The last number is the wheel step: -1 moves the list 10 px down its content, with the
    // pointer not pressed.
    play({{10, 50, 150, false, 0, -1}});
    EXPECT_EQ(nu_obj_get_scroll_top(l), 10);
    run(1200);
    EXPECT_EQ(nu_indev_get_scroll_obj(dev), nullptr);
    nu_obj_clean(disp->act_scr);
}

// The parameter of SCROLL_END is the device that scrolled, and null after a scroll by program,
// when there is nothing to delete.
void delete_device(nu_event_t *e) {
    if (nu_event_get_param(e) != nullptr) nu_indev_delete(static_cast<nu_indev_t *>(nu_event_get_param(e)));
}

TEST_F(NuScroll, DeletingTheDeviceEndsItsThrow) {
    // Deleted from outside while the throw runs, and by a SCROLL_END
    // handler inside the throw's own step: nothing touches it afterwards.
    for (bool from_handler : {false, true}) {
        nu_obj_t *l = list(10);
        if (from_handler) nu_obj_add_event_cb(l, delete_device, NU_EVENT_SCROLL_END, nullptr);
        play(drag(190, -20, 3));
        play({{10, 50, 130, false}});
        // The throw is an animation found by the device and its callback. The same lookup shows
        // below that deleting the device removed it too.
        ASSERT_NE(nu_anim_get(dev, nu_indev_scroll_throw_anim_cb), nullptr);
        if (!from_handler) nu_indev_delete(dev);
        run(1500);
        EXPECT_EQ(nu_anim_get(dev, nu_indev_scroll_throw_anim_cb), nullptr);
        EXPECT_EQ(nu_indev_get_next(nullptr), nullptr);
        // The screen is cleaned directly because the fixture's clear would play a release on a
        // device that no longer exists.
        nu_obj_clean(disp->act_scr);
        // The next round needs a pointer again.
        dev = nu_script_pointer();
    }
}

void raise_on_scroll(nu_event_t *) { nu_check_failed("scroll handler failed"); }

TEST_F(NuScroll, AnErrorInAThrowStepLeavesTheDeviceUsable) {
    nu_obj_t *l = list(10);
    play(drag(190, -20, 3));
    play({{10, 50, 130, false}});
    // Added after the release, so that the first SCROLL to fail comes from a step of the throw,
    // inside the timer handler, and not from the drag.
    nu_obj_add_event_cb(l, raise_on_scroll, NU_EVENT_SCROLL, nullptr);
    EXPECT_NE(nu_check_message([&] { run(100); }).find("scroll handler failed"), std::string::npos);
    // The flag must be reset even when an error leaves the step early; the drag further down
    // depends on the device being read again.
    EXPECT_FALSE(dev->reading);
    // Without the failing handler the rest of the throw can run to its end and let go of the list.
    nu_obj_remove_event_cb(l, raise_on_scroll);
    run(1500);
    EXPECT_EQ(nu_indev_get_scroll_obj(dev), nullptr);
    play(drag(190, -20, 2));    // read and scrolled again
    EXPECT_EQ(nu_indev_get_scroll_obj(dev), l);
    clear();
}

TEST_F(NuScroll, ScrollbarAreasFollowThePosition) {
    nu_obj_t *l = list();
    nu_obj_set_style_width(l, 10, NU_PART_SCROLLBAR);
    nu_obj_set_style_pad_right(l, 4, NU_PART_SCROLLBAR);
    nu_obj_set_style_pad_bottom(l, 2, NU_PART_SCROLLBAR);
    nu_obj_set_style_bg_opa(l, 255, NU_PART_SCROLLBAR);
    auto areas = [&] {
        nu_area_t h, v;
        nu_obj_get_scrollbar_area(l, &h, &v);
        char buf[96];
        snprintf(buf, sizeof buf, "h(%d,%d,%d,%d) v(%d,%d,%d,%d)", h.x1, h.y1, h.x2, h.y2, v.x1, v.y1, v.x2, v.y2);
        return std::string(buf);
    };
    // Track 198 px, bar 198 x 200 / 500 = 79 px, moved by 119 x top / 300.
    EXPECT_EQ(areas(), "h(0,0,-1,-1) v(186,0,195,78)");
    nu_obj_scroll_to_y(l, 100, false);
    // 119 x 100 / 300 is 39.7 and comes out as 40.
    EXPECT_EQ(areas(), "h(0,0,-1,-1) v(186,40,195,118)");
    nu_obj_scroll_to_y(l, 300, false);
    EXPECT_EQ(areas(), "h(0,0,-1,-1) v(186,119,195,197)");
    // Pulled past the end the bar shrinks down to its minimum length,
    // nu_dpx(10) = 8 at 130 dpi.
    nu_obj_shift_scroll(l, 0, -400);
    EXPECT_EQ(areas(), "h(0,0,-1,-1) v(186,189,195,197)");
    nu_obj_shift_scroll(l, 0, 400);
    // ON: both bars, each keeping room for the other.
    nu_obj_set_scrollbar_mode(l, NU_SCROLLBAR_MODE_ON);
    // The horizontal bar takes 10 px from the vertical track: 200 - 2 - 10 = 188 px remain, the
    // bar is 188 x 200 / 500 = 75 px long and at the end starts at 188 - 75 = 113.
    EXPECT_EQ(areas(), "h(0,188,184,197) v(186,113,195,187)");
    struct {
        const char *what;
        void (*change)(nu_obj_t *);
    } none[] = {
        {"off", [](nu_obj_t *o) { nu_obj_set_scrollbar_mode(o, NU_SCROLLBAR_MODE_OFF); }},
        {"not scrollable", [](nu_obj_t *o) { nu_obj_remove_flag(o, NU_OBJ_FLAG_SCROLLABLE); }},
        {"invisible", [](nu_obj_t *o) {
             // An opacity of 1, not just 0, already counts as invisible.
             nu_obj_set_style_bg_opa(o, 1, NU_PART_SCROLLBAR);
             nu_obj_set_style_border_opa(o, 0, NU_PART_SCROLLBAR);
         }},
    };
    for (auto &k : none) {
        k.change(l);
        EXPECT_EQ(areas(), "h(0,0,-1,-1) v(0,0,-1,-1)") << k.what;
        // Puts back mode, flag and background, so that the next row starts from bars that would
        // show and is empty for its own reason.
        nu_obj_set_scrollbar_mode(l, NU_SCROLLBAR_MODE_ON);
        nu_obj_add_flag(l, NU_OBJ_FLAG_SCROLLABLE);
        nu_obj_set_style_bg_opa(l, 255, NU_PART_SCROLLBAR);
    }
    nu_obj_clean(disp->act_scr);
}

TEST_F(NuScroll, ActiveScrollbarsShowOnlyWhileADeviceScrolls) {
    nu_obj_t *l = list();
    nu_obj_set_style_width(l, 10, NU_PART_SCROLLBAR);
    nu_obj_set_style_bg_opa(l, 255, NU_PART_SCROLLBAR);
    nu_obj_set_scrollbar_mode(l, NU_SCROLLBAR_MODE_ACTIVE);
    auto ver_size = [&] {
        nu_area_t h, v;
        nu_obj_get_scrollbar_area(l, &h, &v);
        // Checked on each call: the content is no wider than the list, so there is never a
        // horizontal bar, whatever the vertical one does.
        EXPECT_EQ(nu_area_get_size(&h), 0u);
        return nu_area_get_size(&v);
    };
    EXPECT_EQ(ver_size(), 0u);
    // A scroll by program moves the list without a device, which is not enough to show the bar.
    nu_obj_scroll_to_y(l, 50, false);
    EXPECT_EQ(ver_size(), 0u);
    play(drag(150, -20, 2));
    EXPECT_GT(ver_size(), 0u);
    play({{10, 50, 110, false}});
    // The throw still counts as scrolling by the device, so the bar is checked after it has ended.
    run(1500);
    EXPECT_EQ(ver_size(), 0u);
    nu_obj_clean(disp->act_scr);
}

}    // namespace
