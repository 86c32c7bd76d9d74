// Arcs and spinners in the default theme: value-to-angle cases, pointer
// drags across the gap and at the rate limit as scripted readings, the ring
// hit test, bound subjects, and goldens.
#include <cmath>
#include "tests/unit/nu_widget_fixture.h"
#include "toolkit/core/nu_subject.h"
#include "toolkit/widgets/nu_arc.h"

namespace {

nu_arc_t *arc(nu_obj_t *o) { return reinterpret_cast<nu_arc_t *>(o); }

class NuArc : public NuWidgetTest {
protected:
    // A 130 x 130 arc at (10, 10): centre (75, 75), radius 65.
    nu_obj_t *make() {
        nu_obj_t *a = nu_arc_create(scr());
        nu_obj_set_pos(a, 10, 10);
        nu_obj_update_layout(a);
        watch_values(a);
        return a;
    }
    // The reading of a pointer on the ring (55 px out) at a screen angle.
    static nu_reading_t at(uint32_t dt, double deg, bool pressed = true, double radius = 55) {
        double r = deg * M_PI / 180;
        return {dt, 75 + (int32_t)lround(radius * cos(r)), 75 + (int32_t)lround(radius * sin(r)), pressed};
    }
};

TEST_F(NuArc, ValuesMapToAngles) {
    nu_obj_t *a = make();
    EXPECT_EQ(nu_arc_get_angle_start(a), 135);
    EXPECT_EQ(nu_arc_get_angle_end(a), 270);
    EXPECT_EQ(nu_arc_get_value(a), NU_ARC_VALUE_UNSET);
    nu_arc_set_value(a, 0);
    EXPECT_EQ(nu_arc_get_angle_start(a), 135);
    EXPECT_EQ(nu_arc_get_angle_end(a), 135);
    nu_arc_set_value(a, 100);
    EXPECT_EQ(nu_arc_get_angle_end(a), 45);    // 135 + 270 - 360

    nu_obj_t *b = make();
    nu_arc_set_range(b, 0, 100);    // unchanged, but the value is set now
    EXPECT_EQ(nu_arc_get_value(b), 0);

    struct {
        nu_arc_mode_t mode;
        int32_t value, start, end;
    } cases[] = {
        {NU_ARC_MODE_REVERSE, 100, 135, 45},    // the maximum at the background start
        {NU_ARC_MODE_REVERSE, 0, 45, 45},
        {NU_ARC_MODE_REVERSE, 50, 270, 45},
        {NU_ARC_MODE_SYMMETRICAL, 50, 270, 270},
        {NU_ARC_MODE_SYMMETRICAL, 0, 135, 270},
        {NU_ARC_MODE_SYMMETRICAL, 75, 270, 337},
        {NU_ARC_MODE_NORMAL, 50, 135, 270},
    };
    for (auto &c : cases) {
        nu_arc_set_mode(a, c.mode);
        nu_arc_set_value(a, c.value);
        EXPECT_EQ(nu_arc_get_angle_start(a), c.start) << c.mode << " " << c.value;
        EXPECT_EQ(nu_arc_get_angle_end(a), c.end) << c.mode << " " << c.value;
    }
    // A mode change re-maps even the value -1.
    nu_arc_set_range(a, -10, 10);
    nu_arc_set_value(a, -1);
    nu_arc_set_mode(a, NU_ARC_MODE_REVERSE);
    EXPECT_EQ(nu_arc_get_angle_start(a), 284);    // map(-1, -10, 10, 405, 135)
    nu_obj_clean(scr());
}

TEST_F(NuArc, ADragAcrossTheGapHoldsTheEndItCameFrom) {
    nu_obj_t *a = make();
    nu_arc_set_value(a, 100);
    refresh();
    // From the end (45 degrees) clockwise through the bottom gap toward the
    // start, then back into the ring near the end.
    play(pointer, {at(0, 45), at(100, 60), at(100, 90), at(100, 120), at(100, 140)});
    EXPECT_EQ(nu_arc_get_value(a), 100);
    EXPECT_EQ(log, "");
    play(pointer, {at(100, 30), at(100, 30, false)});
    EXPECT_EQ(nu_arc_get_value(a), 94);
    EXPECT_EQ(log, "V ");
    // The other way: from 0 counter-clockwise toward the end.
    nu_arc_set_value(a, 0);
    log.clear();
    play(pointer, {at(100, 135), at(100, 120), at(100, 90), at(100, 60), at(100, 40), at(100, 40, false)});
    EXPECT_EQ(nu_arc_get_value(a), 0);
    EXPECT_EQ(log, "");
    nu_obj_clean(scr());
}

TEST_F(NuArc, AFlickMovesAtMostTheChangeRate) {
    nu_obj_t *a = make();
    nu_arc_set_value(a, 0);
    // The drag starts 10 ms after the press; 100 ms later the pointer is
    // 270 degrees on, but 720 degrees a second allow 72.
    play(pointer, {at(0, 135), at(10, 135), at(100, 45)});
    EXPECT_EQ(nu_arc_get_value(a), 27);
    EXPECT_LE(arc(a)->last_angle - 135, 73);
    play(pointer, {at(400, 45)});    // given time it arrives
    EXPECT_EQ(nu_arc_get_value(a), 100);
    play(pointer, {at(10, 45, false)});
    EXPECT_FALSE(arc(a)->dragging);
    nu_obj_clean(scr());
}

TEST_F(NuArc, APressNearTheCentreTurnsNothing) {
    nu_obj_t *a = make();
    nu_arc_set_value(a, 50);
    play(pointer, {{0, 80, 75, true}, {100, 80, 80, true}, {100, 85, 85, true}});
    EXPECT_FALSE(arc(a)->dragging);
    EXPECT_EQ(nu_arc_get_value(a), 50);
    play(pointer, {at(100, 315), at(100, 315), at(100, 315, false)});    // sliding outwards starts it
    EXPECT_EQ(nu_arc_get_value(a), 67);
    nu_obj_clean(scr());
}

TEST_F(NuArc, DegenerateArcsDoNotFail) {
    nu_obj_t *empty = make();
    nu_arc_set_range(empty, 50, 50);
    nu_obj_t *zero = make();    // paddings leave a radius of 0
    nu_obj_set_pos(zero, 160, 10);
    nu_obj_set_size(zero, 20, 20);
    nu_obj_set_style_pad_all(zero, 10, 0);
    nu_obj_update_layout(scr());
    refresh();
    play(pointer, {{0, 170, 20, true}, {100, 175, 25, true}, {100, 165, 15, true}, {100, 165, 15, false}});
    EXPECT_GE(nu_arc_get_value(zero), 0);
    EXPECT_LE(nu_arc_get_value(zero), 100);
    play(pointer, {at(100, 300), at(100, 330), at(100, 0), at(100, 0, false)});
    EXPECT_EQ(nu_arc_get_value(empty), 50);
    nu_obj_clean(scr());
}

TEST_F(NuArc, ObjectsFollowTheKnobAngle) {
    nu_obj_t *a = make();
    nu_arc_set_value(a, 0);    // the knob at 135 degrees
    nu_obj_t *o = nu_obj_create(scr());
    nu_obj_set_size(o, 10, 10);
    int32_t iw = nu_obj_get_style_arc_width(a, NU_PART_INDICATOR);
    nu_arc_align_obj_to_angle(a, o, 0);
    nu_obj_update_layout(o);
    int32_t rr = 65 - iw / 2;
    EXPECT_EQ(o->coords.x1 + 5, 75 + ((rr * nu_trigo_sin(225)) >> 15));
    EXPECT_EQ(o->coords.y1 + 5, 75 + ((rr * nu_trigo_sin(135)) >> 15));
    nu_arc_rotate_obj_to_angle(a, o, 0);
    EXPECT_EQ(nu_obj_get_style_transform_rotation(o, NU_PART_MAIN), 135 * 10 + 900);
    nu_obj_update_layout(o);
    EXPECT_EQ(o->coords.x1 + nu_obj_get_style_transform_pivot_x(o, NU_PART_MAIN), 75);    // the pivot at the centre
    EXPECT_EQ(o->coords.y1 + nu_obj_get_style_transform_pivot_y(o, NU_PART_MAIN), 75);
    nu_obj_clean(scr());
}

void clicked_cb(nu_event_t *e) { *static_cast<std::string *>(nu_event_get_user_data(e)) += "C "; }

TEST_F(NuArc, OnlyTheRingIsHitWithAdvancedHitTest) {
    nu_obj_t *a = make();
    nu_obj_add_flag(a, NU_OBJ_FLAG_ADV_HITTEST);
    std::string clicks;
    nu_obj_add_event_cb(a, clicked_cb, NU_EVENT_CLICKED, &clicks);
    play(pointer, {{0, 75, 75, false}, {10, 75, 75, true}, {10, 75, 75, false}});
    EXPECT_EQ(clicks, "");
    play(pointer, {at(10, 200, false), at(10, 200), at(10, 200, false)});
    EXPECT_EQ(clicks, "C ");
    nu_obj_clean(scr());
}

TEST_F(NuArc, BoundSubjectFollowsBothWays) {
    nu_obj_t *a = make();
    nu_subject_t s;
    nu_subject_init_int(&s, 20);
    ASSERT_NE(nu_arc_bind_value(a, &s), nullptr);
    EXPECT_EQ(nu_arc_get_value(a), 20);
    uint32_t key = NU_KEY_RIGHT;
    nu_obj_send_event(a, NU_EVENT_KEY, &key);
    EXPECT_EQ(nu_subject_get_int(&s), 21);
    refresh();
    play(pointer, {at(0, 45), at(10, 45), at(400, 45), at(10, 45, false)});
    EXPECT_EQ(nu_subject_get_int(&s), 100);
    nu_subject_set_int(&s, 30);
    EXPECT_EQ(nu_arc_get_value(a), 30);
    nu_subject_remove_all_obj(&s, a);
    nu_obj_send_event(a, NU_EVENT_KEY, &key);
    EXPECT_EQ(nu_subject_get_int(&s), 30);
    nu_obj_clean(scr());
}

TEST_F(NuArc, Golden) {
    open(150, 150);
    nu_obj_t *a = nu_arc_create(scr());
    nu_obj_set_pos(a, 10, 10);
    nu_arc_set_value(a, 40);
    EXPECT_EQ(golden("arc_value_40"), "");
    nu_obj_clean(scr());
}

TEST_F(NuArc, SpinnerTurnsAndIgnoresClicks) {
    open(80, 80);
    std::string clicks;
    nu_obj_add_event_cb(scr(), clicked_cb, NU_EVENT_CLICKED, &clicks);
    nu_obj_t *s = nu_spinner_create(scr());
    nu_obj_set_pos(s, 10, 10);
    nu_obj_set_size(s, 60, 60);
    nu_obj_add_event_cb(s, clicked_cb, NU_EVENT_CLICKED, &log);
    const char *names[] = {"spinner_t0", "spinner_t300", "spinner_t600"};
    std::string angles;
    for (int i = 0; i < 3; i++) {
        if (i > 0) run(300);
        angles += std::to_string(nu_arc_get_angle_start(s)) + "-" + std::to_string(nu_arc_get_angle_end(s)) + " ";
        EXPECT_EQ(golden(names[i]), "") << names[i];
    }
    EXPECT_EQ(angles, "0-200 256-300 346-55 ");    // the start chases the end
    play(pointer, {{0, 40, 40, true}, {10, 40, 40, false}});
    EXPECT_EQ(log, "");
    EXPECT_EQ(clicks, "C ");    // the click went through to the screen
    nu_obj_clean(scr());
}

}    // namespace
