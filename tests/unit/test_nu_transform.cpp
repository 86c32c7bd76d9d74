// Objects through their transformation styles: points, areas, visibility
// and hits; which screens count as shown; fading in and out.
#include "tests/unit/nu_obj_testutil.h"

namespace {

// Checks how transformation styles carry points and areas from an object's layout position to its
// drawn one and back, and what that means for visibility and hit tests; screen loading and fades
// are covered too. The tests update the layout before they measure, because the results depend on
// computed coordinates. Time moves only through run, which advances the tick and calls the timer
// handler so that animations progress in small steps.
class NuTransformTest : public NuDisplayTest {
protected:
    // A 100 x 50 object at (100, 100) scaled by sx, sy about its centre.
    nu_obj_t *scaled(int32_t sx, int32_t sy) {
        nu_obj_t *o = nu_obj_create(scr());
        nu_obj_set_pos(o, 100, 100);
        nu_obj_set_size(o, 100, 50);
        // The pivot is a share of the object's own size, which puts it at (150, 125).
        nu_obj_set_style_transform_pivot_x(o, nu_pct(50), 0);
        nu_obj_set_style_transform_pivot_y(o, nu_pct(50), 0);
        // A scale of 256 leaves the size alone, so the 512 passed by the tests doubles it.
        nu_obj_set_style_transform_scale_x(o, sx, 0);
        nu_obj_set_style_transform_scale_y(o, sy, 0);
        nu_obj_update_layout(o);
        return o;
    }
    void run(uint32_t ms) {
        // Time moves in whole steps of 10 ms, so a length of 45 would run for 50.
        for (uint32_t t = 0; t < ms; t += 10) {
            nu_tick_inc(10);
            nu_timer_handler();
        }
    }
};

std::string area_text(const nu_area_t &a) {
    char buf[64];
    snprintf(buf, sizeof buf, "(%d,%d)-(%d,%d)", a.x1, a.y1, a.x2, a.y2);
    return buf;
}

TEST_F(NuTransformTest, PointsAndAreasGoThroughTheScaleAndBack) {
    nu_obj_t *o = scaled(512, 512);
    ASSERT_EQ(nu_obj_stored_layer_type(o), (uint32_t)NU_LAYER_TYPE_TRANSFORM);
    // This point lies (50, 25) from the pivot (150, 125); doubling the distance gives (250, 175).
    nu_point_t p = {200, 150};
    nu_obj_transform_point(o, &p, NU_OBJ_POINT_TRANSFORM_FLAG_NONE);
    EXPECT_EQ(p.x, 250);
    EXPECT_EQ(p.y, 175);
    nu_obj_transform_point(o, &p, NU_OBJ_POINT_TRANSFORM_FLAG_INVERSE);
    EXPECT_EQ(p.x, 200);
    EXPECT_EQ(p.y, 150);
    nu_area_t a = o->coords;
    nu_obj_get_transformed_area(o, &a, NU_OBJ_POINT_TRANSFORM_FLAG_NONE);
    // The far corner is taken one past x2 and y2: (200, 150) maps to (250, 175), while (100, 100)
    // maps to (50, 75).
    EXPECT_EQ(area_text(a), "(50,75)-(250,175)");
    // A child transforms only through its parent, and only when asked to.
    nu_obj_t *c = nu_obj_create(o);
    nu_obj_set_size(c, 10, 10);
    nu_obj_update_layout(c);
    nu_area_t ca = c->coords;
    nu_obj_get_transformed_area(c, &ca, NU_OBJ_POINT_TRANSFORM_FLAG_NONE);
    EXPECT_EQ(area_text(ca), area_text(c->coords));
    // The first point is the parent's pivot and stays put. The second lies 10 right of it and 10
    // below, which become 20.
    nu_point_t pts[2] = {{150, 125}, {160, 135}};
    nu_obj_transform_point_array(c, pts, 2, NU_OBJ_POINT_TRANSFORM_FLAG_RECURSIVE);
    EXPECT_EQ(pts[0].x, 150);
    EXPECT_EQ(pts[1].x, 170);
    EXPECT_EQ(pts[1].y, 145);
    nu_obj_transform_point_array(c, pts, 2, NU_OBJ_POINT_TRANSFORM_FLAG_INVERSE_RECURSIVE);
    EXPECT_EQ(pts[1].x, 160);
    EXPECT_EQ(pts[1].y, 135);
    nu_obj_clean(scr());
}

TEST_F(NuTransformTest, AQuarterTurnAboutTheTopLeftCorner) {
    nu_obj_t *o = nu_obj_create(scr());
    nu_obj_set_pos(o, 100, 100);
    nu_obj_set_size(o, 100, 50);
    // Rotation is in tenths of a degree. With no pivot set the object turns about its top left
    // corner, so a point 50 to the right of it ends up 50 below.
    nu_obj_set_style_transform_rotation(o, 900, 0);
    nu_obj_update_layout(o);
    nu_point_t p = {150, 100};
    nu_obj_transform_point(o, &p, NU_OBJ_POINT_TRANSFORM_FLAG_NONE);
    EXPECT_NEAR(p.x, 100, 1);
    EXPECT_NEAR(p.y, 150, 1);
    nu_obj_transform_point(o, &p, NU_OBJ_POINT_TRANSFORM_FLAG_INVERSE);
    // The way back starts from an already rounded point, hence the wider tolerance.
    EXPECT_NEAR(p.x, 150, 2);
    EXPECT_NEAR(p.y, 100, 2);
    nu_obj_clean(scr());
}

TEST_F(NuTransformTest, VisibilityAndHitsFollowTheScaledParent) {
    nu_obj_t *o = scaled(512, 512);
    nu_obj_t *c = nu_obj_create(o);
    nu_obj_set_pos(c, 90, 0);    // half outside o's own area
    nu_obj_set_size(c, 50, 20);
    nu_obj_update_layout(c);
    nu_area_t a = c->coords;
    ASSERT_TRUE(nu_obj_area_is_visible(c, &a));
    // The child's left edge at 190 is drawn at 230. Its right edge would reach 330 but is cut at
    // the parent's drawn edge, 250.
    EXPECT_EQ(area_text(a), "(230,75)-(250,115)");
    // A point of the enlarged drawing, outside o's untransformed area.
    nu_point_t p = {240, 170};
    EXPECT_EQ(nu_indev_search_obj(scr(), &p), o);
    nu_obj_add_flag(o, NU_OBJ_FLAG_HIDDEN);
    // The visibility check clips the area in place, so it is filled again before the second call.
    a = c->coords;
    EXPECT_FALSE(nu_obj_area_is_visible(c, &a));
    EXPECT_FALSE(nu_obj_is_visible(c));
    nu_obj_clean(scr());
}

TEST_F(NuTransformTest, OnlyShownScreensAndLayersAreVisible) {
    nu_obj_t *s2 = nu_obj_create(nullptr);
    nu_obj_t *on_s2 = nu_obj_create(s2);
    nu_obj_t *on_top = nu_obj_create(disp->top_layer);
    nu_obj_t *on_act = nu_obj_create(scr());
    for (nu_obj_t *o : {on_s2, on_top, on_act}) {
        nu_obj_set_size(o, 50, 50);
        nu_obj_update_layout(o);
    }
    EXPECT_FALSE(nu_obj_is_visible(on_s2));
    EXPECT_TRUE(nu_obj_is_visible(on_top));
    EXPECT_TRUE(nu_obj_is_visible(on_act));
    // An object on a screen not loaded invalidates nothing.
    disp->inv_p = 0;
    nu_obj_invalidate(on_s2);
    EXPECT_EQ(disp->inv_p, 0u);
    // While s2 loads, the screen it replaces still shows.
    nu_obj_t *old = scr();
    nu_screen_load_anim(s2, NU_SCR_LOAD_ANIM_MOVE_LEFT, 300, 0, false);
    // 100 ms lies inside the 300 ms animation; the later 400 ms carry it past its end.
    run(100);
    ASSERT_EQ(disp->prev_scr, old);
    EXPECT_TRUE(nu_obj_is_visible(on_s2));
    EXPECT_TRUE(nu_obj_is_visible(on_act));
    run(400);
    EXPECT_EQ(disp->prev_scr, nullptr);
    EXPECT_FALSE(nu_obj_is_visible(on_act));
    // The old screen is made active again before s2, the active one until now, is deleted.
    nu_screen_load(old);
    nu_obj_delete(s2);
    nu_obj_clean(disp->top_layer);
    nu_obj_clean(scr());
}

TEST_F(NuTransformTest, FadingInEndsOnTheStyledOpacityFadingOutStaysClear) {
    nu_obj_t *o = nu_obj_create(scr());
    nu_style_value_t v;
    nu_obj_fade_in(o, 300, 100);
    EXPECT_EQ(nu_obj_get_style_opa(o, 0), 0);    // from the start, during the delay too
    run(50);
    EXPECT_EQ(nu_obj_get_style_opa(o, 0), 0);
    // 250 ms have passed, 100 of them delay, so the fade is half way: about 127 of 255.
    run(200);
    EXPECT_GT(nu_obj_get_style_opa(o, 0), 100);
    EXPECT_LT(nu_obj_get_style_opa(o, 0), 160);
    run(200);
    // The finished fade removes its local opacity, leaving the styled value in charge.
    EXPECT_NE(nu_obj_get_local_style_prop(o, NU_STYLE_OPA, &v, 0), NU_STYLE_RES_FOUND);
    EXPECT_EQ(nu_obj_get_style_opa(o, 0), 255);
    nu_obj_set_style_opa(o, 200, 0);
    nu_obj_fade_out(o, 200, 0);
    EXPECT_EQ(nu_obj_get_style_opa(o, 0), 200);
    // Half of a 200 ms fade from 200 leaves about 100.
    run(100);
    EXPECT_GT(nu_obj_get_style_opa(o, 0), 60);
    EXPECT_LT(nu_obj_get_style_opa(o, 0), 140);
    run(200);
    ASSERT_EQ(nu_obj_get_local_style_prop(o, NU_STYLE_OPA, &v, 0), NU_STYLE_RES_FOUND);
    EXPECT_EQ(v.num, 0);
    // Deleting a fading object ends its fade.
    nu_obj_fade_in(o, 300, 0);
    nu_obj_delete(o);
    // Runs past the fade's full length, so an animation still holding the deleted object would
    // touch it here.
    run(400);
    nu_obj_clean(scr());
}

}    // namespace
