// Bars and sliders in the default theme: indicator geometry as a case table,
// animations checked at chosen ticks, pointer drags, keys and an encoder as
// event logs, bound subjects, and goldens.
#include "tests/unit/nu_widget_fixture.h"
#include "toolkit/core/nu_subject.h"
#include "toolkit/widgets/nu_slider.h"

namespace {

// Checks the geometry, value rules, animation and drawing of bars, then the input handling of
// sliders, which are bars with knobs and share the nu_bar calls. Bar tests set up a widget, draw
// it and read the indicator area from its record. Slider tests replay timed pointer or encoder
// readings, or send key events, and compare the value with a log that gains "V " for each
// VALUE_CHANGED event. Setup order matters throughout: range and mode come before values, and in
// RANGE mode the value comes before the start value, because each setter clamps against what is
// already set.
nu_bar_t *bar(nu_obj_t *o) { return reinterpret_cast<nu_bar_t *>(o); }
// The cast relies on the object being at the start of the slider's record. It gives access to the
// knob focus, which the encoder test reads directly.
nu_slider_t *slider(nu_obj_t *o) { return reinterpret_cast<nu_slider_t *>(o); }

class NuBar : public NuWidgetTest {
protected:
    // A bar at (10, 10) of w x h with zero paddings, drawn once.
    nu_obj_t *drawn_bar(int32_t w, int32_t h, void (*setup)(nu_obj_t *)) {
        nu_obj_t *b = nu_bar_create(scr());
        nu_obj_set_pos(b, 10, 10);
        nu_obj_set_size(b, w, h);
        nu_obj_set_style_pad_all(b, 0, 0);
        // The setup runs after the size and paddings, so it can override them, and before the
        // draw, so the indicator area reflects its settings.
        setup(b);
        nu_obj_update_layout(b);
        // The indicator area is read after drawing, so the bar is invalidated and refreshed to
        // bring it up to date.
        nu_obj_invalidate(b);
        refresh();
        return b;
    }
};

// Areas have inclusive ends, so a 200 px bar at 10 covers 10 to 209. Half of it is 100 px, which
// puts the right edge at 110. The expected edges are exact to the pixel and differ by direction: a
// quarter is 159 to 209 from the right, but 160 to 209 from the bottom.
TEST_F(NuBar, IndicatorGeometry) {
    struct {
        const char *what;
        int32_t w, h;
        void (*setup)(nu_obj_t *);
        nu_area_t indic;
    } cases[] = {
        {"half", 200, 20, [](nu_obj_t *b) { nu_bar_set_value(b, 50, false); }, {10, 10, 110, 29}},
        {"reversed range grows from the right", 200, 20,
         [](nu_obj_t *b) {
             // The minimum is larger than the maximum here, which puts 0 at the right end. The
             // value 25 then fills a quarter, 50 px, back from 209 to 159.
             nu_bar_set_range(b, 100, 0);
             nu_bar_set_value(b, 25, false);
         },
         {159, 10, 209, 29}},
        {"vertical grows upwards", 20, 200, [](nu_obj_t *b) { nu_bar_set_value(b, 25, false); }, {10, 160, 29, 209}},
        {"vertical reversed grows downwards", 20, 200,
         [](nu_obj_t *b) {
             nu_bar_set_range(b, 100, 0);
             nu_bar_set_value(b, 25, false);
         },
         {10, 10, 29, 61}},
        {"zero range", 200, 20,
         [](nu_obj_t *b) {
             // A range of no width has nothing to divide by. The indicator shrinks to the single
             // column at the start of the track.
             nu_bar_set_range(b, 5, 5);
             nu_bar_set_value(b, 9, false);
         },
         {10, 10, 10, 29}},
        {"symmetrical at 0", 200, 20,
         [](nu_obj_t *b) {
             // The indicator grows from the position of 0, not from the end of the track. In -50
             // to 50 that is the middle, x 110, and the value 0 leaves only that column.
             nu_bar_set_mode(b, NU_BAR_MODE_SYMMETRICAL);
             nu_bar_set_range(b, -50, 50);
             nu_bar_set_value(b, 0, false);
         },
         {110, 10, 110, 29}},
        {"symmetrical at -20", 200, 20,
         [](nu_obj_t *b) {
             nu_bar_set_mode(b, NU_BAR_MODE_SYMMETRICAL);
             nu_bar_set_range(b, -50, 50);
             // The value -20 is 30 of 100 units from the left end, so 60 px: the indicator runs
             // from 70 to the zero point at 110.
             nu_bar_set_value(b, -20, false);
         },
         {70, 10, 110, 29}},
        {"range from the start value", 200, 20,
         [](nu_obj_t *b) {
             nu_bar_set_mode(b, NU_BAR_MODE_RANGE);
             nu_bar_set_value(b, 70, false);
             // Set after the value, since the start value may not exceed it. The ends are 40 px
             // and 140 px into the track, at 50 and 150.
             nu_bar_set_start_value(b, 20, false);
         },
         {50, 10, 150, 29}},
        {"2 px bar gets a 5 px band", 200, 2, [](nu_obj_t *b) { nu_bar_set_value(b, 50, false); }, {10, 9, 110, 13}},
        {"ten million over 800 px", 800, 20,
         [](nu_obj_t *b) {
             // The product of value and length, 9000000 * 800, is 7.2 thousand million and does
             // not fit in 32 bits. The right result is 720 px, so the edge is at 730.
             nu_bar_set_range(b, 0, 10000000);
             nu_bar_set_value(b, 9000000, false);
         },
         {10, 10, 730, 29}},
    };
    for (auto &c : cases) {
        nu_obj_t *b = drawn_bar(c.w, c.h, c.setup);
        EXPECT_EQ(nu_area_text(bar(b)->indic_area), nu_area_text(c.indic)) << c.what;
        nu_obj_delete(b);
    }
}

// Each step builds on the state left by the one before, so the order of the calls is part of the
// test.
TEST_F(NuBar, ValuesAndRanges) {
    nu_obj_t *b = nu_bar_create(scr());
    nu_bar_set_range(b, 100, 0);
    EXPECT_EQ(nu_bar_get_min_value(b), 100);
    EXPECT_EQ(nu_bar_get_max_value(b), 0);
    nu_bar_set_range(b, 0, 50);
    nu_bar_set_value(b, 80, false);
    // The value is clamped to the range when set: 80 becomes 50.
    EXPECT_EQ(nu_bar_get_value(b), 50);
    nu_bar_set_range(b, 0, 30);    // the value follows the range
    EXPECT_EQ(nu_bar_get_value(b), 30);
    // The start value moves only in RANGE mode, and never past the value.
    nu_bar_set_start_value(b, 10, false);
    EXPECT_EQ(nu_bar_get_start_value(b), 0);
    nu_bar_set_mode(b, NU_BAR_MODE_RANGE);
    nu_bar_set_start_value(b, 40, false);
    EXPECT_EQ(nu_bar_get_start_value(b), 30);
    nu_bar_set_value(b, 5, false);    // nor can the value pass below it
    EXPECT_EQ(nu_bar_get_value(b), 30);
    // Leaving RANGE mode drops the start value of 30 back to 0.
    nu_bar_set_mode(b, NU_BAR_MODE_SYMMETRICAL);
    EXPECT_EQ(nu_bar_get_start_value(b), 0);
    EXPECT_FALSE(nu_bar_is_symmetrical(b));    // the range does not cross 0
    // The mode alone is not enough for a symmetrical bar; the range must also have 0 inside it, as
    // -10 to 10 does.
    nu_bar_set_range(b, -10, 10);
    EXPECT_TRUE(nu_bar_is_symmetrical(b));
    nu_obj_clean(scr());
}

TEST_F(NuBar, ASecondAnimationGoesOnFromTheFirstTarget) {
    nu_obj_t *b = drawn_bar(200, 20, [](nu_obj_t *b) { nu_obj_set_style_anim_duration(b, 300, 0); });
    // Gives the filled length in pixels, as the bar starts at x 10. The refresh comes first
    // because the area follows the animation only when the bar is drawn.
    auto x2 = [&] {
        refresh();
        return bar(b)->indic_area.x2 - 10;
    };
    nu_bar_set_value(b, 100, true);
    // The getter returns the target at once, while the drawn indicator is still on its way.
    EXPECT_EQ(nu_bar_get_value(b), 100);
    run(150);
    int32_t mid = x2();
    // Halfway through 300 ms the bar is near 100 px. The wide bounds allow for the steps of the
    // animation timer.
    EXPECT_GT(mid, 60);
    EXPECT_LT(mid, 140);
    nu_bar_set_value(b, 40, true);    // from 100 (200 px), not from where it is
    EXPECT_EQ(nu_bar_get_value(b), 40);
    std::vector<int32_t> seen;
    // Samples are taken before each run, so they fall at 0, 100, 200 and 300 ms. The last one is
    // the end of the animation: 40 percent of 200 px is 80.
    for (int i = 0; i < 4; i++) {
        seen.push_back(x2());
        run(100);
    }
    EXPECT_EQ(seen.front(), 200) << "starts at the first target";
    EXPECT_GT(seen[1], 80);
    EXPECT_LT(seen[1], 200);
    EXPECT_EQ(seen.back(), 80);
    EXPECT_EQ(bar(b)->cur_value_anim.anim_state, NU_BAR_ANIM_STATE_INV);
    nu_obj_clean(scr());
}

TEST_F(NuBar, Goldens) {
    open(160, 100);
    nu_obj_t *h = nu_bar_create(scr());
    nu_obj_set_pos(h, 10, 10);
    nu_obj_set_size(h, 100, 12);
    nu_bar_set_value(h, 70, false);
    nu_obj_t *v = nu_bar_create(scr());
    nu_obj_set_pos(v, 130, 10);
    nu_obj_set_size(v, 12, 80);
    nu_bar_set_value(v, 40, false);
    nu_obj_t *r = nu_bar_create(scr());
    nu_obj_set_pos(r, 10, 35);
    nu_obj_set_size(r, 100, 12);
    // The mode must come first, since the start value is ignored outside RANGE mode. The value
    // comes before the start value, which would otherwise be clamped to the initial 0.
    nu_bar_set_mode(r, NU_BAR_MODE_RANGE);
    nu_bar_set_value(r, 70, false);
    nu_bar_set_start_value(r, 20, false);
    EXPECT_EQ(golden("bar_modes"), "");
    nu_obj_clean(scr());
}

// Writes the queued tasks as text in drawing order, so one string comparison checks type, area,
// radius and order together. Fills carry their radius, and masks their own rectangle in brackets.
std::string task_list(nu_layer_t *layer) {
    // Indexed by the task type, so the names must stay in the order of the enum, and a new type
    // needs its entry here before it can be listed.
    static const char *names[] = {"fill", "border", "shadow", "label", "image", "layer", "line", "arc", "triangle",
                                  "mask"};
    std::string s;
    for (nu_draw_task_t *t = layer->draw_task_head; t != nullptr; t = t->next) {
        s += std::string(names[t->type]) + nu_area_text(t->area);
        if (t->type == NU_DRAW_TASK_TYPE_FILL) s += "r" + std::to_string(nu_draw_task_get_fill_dsc(t)->radius);
        if (t->type == NU_DRAW_TASK_TYPE_MASK_RECTANGLE) {
            const nu_draw_mask_rect_dsc_t *m = nu_draw_task_get_mask_rect_dsc(t);
            s += "[" + nu_area_text(m->area) + "r" + std::to_string(m->radius) + "]";
        }
        s += " ";
    }
    return s;
}

// A gradient along the bar spans the whole track in a layer of its own, cut
// to the indicator and to the track's rounded corners by masks.
TEST_F(NuBar, RoundedGradientIndicatorGoesThroughAMaskedLayer) {
    nu_obj_t *g = nu_bar_create(scr());
    nu_obj_set_pos(g, 10, 10);
    nu_obj_set_size(g, 140, 30);
    nu_obj_set_style_pad_all(g, 4, 0);
    nu_obj_set_style_bg_grad_dir(g, NU_GRAD_DIR_HOR, NU_PART_INDICATOR);
    nu_obj_set_style_bg_grad_color(g, nu_palette_main(NU_PALETTE_GREEN), NU_PART_INDICATOR);
    nu_bar_set_value(g, 60, false);
    nu_obj_update_layout(g);
    nu_draw_buf_t *buf = nu_draw_buf_create(240, 160, NU_COLOR_FORMAT_XRGB8888, 0);
    nu_layer_t layer;
    nu_render_layer_init(&layer, buf, 0, 0);
    // The draw event is sent straight to a layer owned by the test, so the tasks stay queued and
    // can be inspected before anything is rendered.
    nu_obj_send_event(g, NU_EVENT_DRAW_MAIN, &layer);
    // The bar covers 140 x 30 px, and 4 px of padding leave 14 to 145 by 14 to 35 for the layer.
    EXPECT_EQ(task_list(&layer), "fill(10,10)-(149,39)r32767 layer(14,14)-(145,35) ");
    nu_layer_t *child = nullptr;
    for (nu_draw_task_t *t = layer.draw_task_head; t != nullptr; t = t->next)
        if (t->type == NU_DRAW_TASK_TYPE_LAYER)
            child = static_cast<nu_layer_t *>(const_cast<void *>(static_cast<nu_draw_layer_dsc_head_t *>(t->draw_dsc)->src));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parent, &layer);
    // The child needs an alpha channel, because its masks leave pixels outside the rounded shapes
    // transparent; the target buffer itself has none.
    EXPECT_EQ(child->color_format, NU_COLOR_FORMAT_ARGB8888);
    // The gradient fills the whole 132 px content width, so its colours do not shift with the
    // value. The first mask is the track with radius 30 / 2 = 15. The second is the indicator: 60
    // percent of 132 is 79, so it ends at 93, with radius 22 / 2 = 11.
    EXPECT_EQ(task_list(child),
              "fill(14,14)-(145,35)r0 mask(14,14)-(145,35)[(10,10)-(149,39)r15] "
              "mask(14,14)-(145,35)[(14,14)-(93,35)r11] ");
    // The child is drained first because the layer task of the parent draws from it. Both must be
    // finished before the buffer they lead to is destroyed.
    nu_render_drain(child);
    nu_render_drain(&layer);
    nu_draw_buf_destroy(buf);
    nu_obj_clean(scr());
}

// ---- Slider ----

class NuSlider : public NuWidgetTest {
protected:
    // A slider at (20, 50) of 200 x 20 with no MAIN paddings.
    nu_obj_t *make(int32_t x = 20, int32_t y = 50, int32_t w = 200, int32_t h = 20) {
        nu_obj_t *s = nu_slider_create(scr());
        nu_obj_set_pos(s, x, y);
        nu_obj_set_size(s, w, h);
        nu_obj_set_style_pad_all(s, 0, 0);
        nu_obj_update_layout(s);
        watch_values(s);
        refresh();
        return s;
    }
};

TEST_F(NuSlider, ATapUnderTheScrollLimitWaitsAndADragFollows) {
    nu_obj_t *s = make();
    // 9 px of movement is under the limit: nothing while pressed; the
    // release then takes the value at its point.
    play(pointer, {{0, 70, 60, true}, {20, 75, 60, true}, {20, 79, 60, true}});
    EXPECT_EQ(nu_bar_get_value(s), 0);
    EXPECT_EQ(log, "");
    EXPECT_FALSE(nu_slider_is_dragged(s));
    // The release is played on its own, so the checks above see the slider while it is still
    // pressed.
    play(pointer, {{20, 79, 60, false}});
    EXPECT_EQ(nu_bar_get_value(s), 30);    // (100 * 59 + 100) / 200
    EXPECT_EQ(log, "V ");
    // Past the limit every step sets the value from the point.
    log.clear();
    // The step to 130 is exactly 10 px and already counts as a drag. It gives (100 * 110 + 100) /
    // 200 = 55, and the step to 170 gives 75, so two events are logged.
    play(pointer, {{100, 120, 60, true}, {20, 130, 60, true}, {20, 170, 60, true}});
    EXPECT_TRUE(nu_slider_is_dragged(s));
    EXPECT_EQ(nu_bar_get_value(s), 75);
    EXPECT_EQ(log, "V V ");
    EXPECT_FALSE(nu_obj_has_flag(s, NU_OBJ_FLAG_SCROLL_CHAIN_VER));    // the parent stays put
    // A point past the right end is clamped to the track, giving 100. The release ends the drag
    // and restores the scroll chain flag that was taken away while dragging.
    play(pointer, {{20, 400, 60, true}, {20, 400, 60, false}});
    EXPECT_EQ(nu_bar_get_value(s), 100);
    EXPECT_FALSE(nu_slider_is_dragged(s));
    EXPECT_TRUE(nu_obj_has_flag(s, NU_OBJ_FLAG_SCROLL_CHAIN_VER));
    nu_obj_clean(scr());
}

// The moved knob takes the value at the drag point, for example (100 * 52 + 100) / 200 = 26 at x
// 72, and the other knob keeps its value. Each drag covers at least 10 px, as a shorter one would
// not choose a knob until the release.
TEST_F(NuSlider, RangeModePicksTheKnob) {
    // Start 20 (knob centre x 60), value 60 (centre x 140); the choice uses
    // the point of the first step past the scroll limit.
    struct {
        const char *what;
        int32_t press, drag;
        int32_t start, value;
    } cases[] = {
        {"beyond the value knob", 170, 180, 20, 80},
        {"before the start knob", 40, 25, 3, 60},
        {"between, nearer the start", 60, 72, 26, 60},
        {"between, nearer the value", 140, 128, 20, 54},
        {"a tie takes the start knob", 89, 99, 40, 60},    // knob centres 59 and 139
    };
    for (auto &c : cases) {
        nu_obj_t *s = make();
        nu_bar_set_mode(s, NU_BAR_MODE_RANGE);
        nu_bar_set_value(s, 60, false);
        nu_bar_set_start_value(s, 20, false);
        refresh();
        play(pointer, {{100, c.press, 60, true}, {20, c.drag, 60, true}, {20, c.drag, 60, false}});
        EXPECT_EQ(nu_bar_get_start_value(s), c.start) << c.what;
        EXPECT_EQ(nu_bar_get_value(s), c.value) << c.what;
        nu_obj_delete(s);
    }
}

TEST_F(NuSlider, VerticalEndsAreTheContentEdges) {
    nu_obj_t *s = make(100, 10, 20, 140);
    nu_obj_set_style_pad_ver(s, 10, 0);    // content rows 20 ... 139, 120 px
    // The offset runs from the bottom row (0) to the row above the top one
    // (the content length, 120).
    play(pointer, {{0, 110, 80, true}, {20, 110, 19, true}});
    EXPECT_EQ(nu_bar_get_value(s), 100);
    // The offset is 139 - y, so row 20 gives 119 and (100 * 119 + 60) / 120 = 99. The maximum is
    // reached one row above the content.
    play(pointer, {{20, 110, 20, true}});
    EXPECT_EQ(nu_bar_get_value(s), 99);
    play(pointer, {{20, 110, 139, true}});
    EXPECT_EQ(nu_bar_get_value(s), 0);
    // Row 79 has an offset of 60, half of the 120 px, and gives 50.
    play(pointer, {{20, 110, 79, true}, {20, 110, 79, false}});
    EXPECT_EQ(nu_bar_get_value(s), 50);
    nu_obj_clean(scr());
}

TEST_F(NuSlider, KeysStepAndAlwaysReport) {
    nu_obj_t *s = make();
    // Setting the value from code sends no event, so the two entries in the log come from the keys
    // alone.
    nu_bar_set_value(s, 99, false);
    uint32_t right = NU_KEY_RIGHT, left = NU_KEY_LEFT;
    nu_obj_send_event(s, NU_EVENT_KEY, &right);
    nu_obj_send_event(s, NU_EVENT_KEY, &right);    // at the maximum: still reported
    EXPECT_EQ(nu_bar_get_value(s), 100);
    EXPECT_EQ(log, "V V ");
    nu_obj_send_event(s, NU_EVENT_KEY, &left);
    EXPECT_EQ(nu_bar_get_value(s), 99);
    run(50);    // the key's animation (no duration in the theme) ends on the next run
    EXPECT_EQ(bar(s)->cur_value_anim.anim_state, NU_BAR_ANIM_STATE_INV);
    EXPECT_EQ(bar(s)->cur_value, 99);
    nu_obj_clean(scr());
}

TEST_F(NuSlider, ContentLengthZeroTakesTheOffset) {
    nu_obj_t *s = make(20, 50, 20, 20);
    // Paddings of 10 on both sides use up the whole width of 20, so there is no length to divide
    // by when a point is turned into a value.
    nu_obj_set_style_pad_hor(s, 10, 0);
    // The range reaches below 0 to show that the offset of 15 is taken as the value itself and not
    // added to the minimum of -100.
    nu_bar_set_range(s, -100, 100);
    refresh();
    play(pointer, {{0, 30, 60, true}, {20, 45, 60, true}, {20, 45, 60, false}});
    EXPECT_EQ(nu_bar_get_value(s), 15);    // 45 - (20 + 10)
    nu_obj_clean(scr());
}

// Editing starts on the value knob. One click hands the encoder to the start knob, and the next
// leaves edit mode.
TEST_F(NuSlider, EncoderInRangeModeMovesOneKnobAfterTheOther) {
    nu_obj_t *s = make();
    nu_bar_set_mode(s, NU_BAR_MODE_RANGE);
    nu_bar_set_value(s, 50, false);
    nu_bar_set_start_value(s, 10, false);
    nu_group_t *g = nu_group_create();
    nu_group_add_obj(g, s);
    nu_group_add_obj(g, nu_obj_create(scr()));    // two members: edit mode toggles
    nu_group_focus_obj(s);
    // For an encoder the second field of a reading is the number of steps turned, not an x
    // position.
    nu_indev_t *enc = device(NU_INDEV_TYPE_ENCODER, nu_replay_encoder);
    nu_indev_set_group(enc, g);
    // A click is a press and a release; the change of knob or mode happens on the release.
    auto click = std::vector<nu_reading_t>{{20, 0, 0, true}, {20, 0, 0, false}};
    play(enc, click);    // into editing
    ASSERT_TRUE(nu_group_get_editing(g));
    play(enc, {{20, 3, 0, false}});
    EXPECT_EQ(nu_bar_get_value(s), 53);
    play(enc, click);    // first release: the start knob, still editing
    EXPECT_TRUE(nu_group_get_editing(g));
    play(enc, {{20, -2, 0, false}});
    EXPECT_EQ(nu_bar_get_start_value(s), 8);
    EXPECT_EQ(nu_bar_get_value(s), 53);
    play(enc, click);    // second release: editing ends
    EXPECT_FALSE(nu_group_get_editing(g));
    // The focus is back on the value knob, so the next round of editing begins there again.
    EXPECT_FALSE(slider(s)->left_knob_focus);
    nu_obj_clean(scr());
    nu_group_delete(g);
}

void count_cb(nu_observer_t *o, nu_subject_t *) { ++*static_cast<int *>(o->user_data); }

TEST_F(NuSlider, BoundSubjectFollowsEveryChangeBothWays) {
    nu_obj_t *s = make();
    nu_subject_t subj;
    nu_subject_init_int(&subj, 10);
    int notified = 0;
    nu_observer_t *counter = nu_subject_add_observer(&subj, count_cb, &notified);
    // Adding an observer may call it at once, so the count is cleared before the part that
    // matters.
    notified = 0;
    ASSERT_NE(nu_slider_bind_value(s, &subj), nullptr);
    EXPECT_EQ(nu_bar_get_value(s), 10);
    // Setting the subject moves the slider at once, without animation.
    nu_subject_set_int(&subj, 70);
    EXPECT_EQ(nu_bar_get_value(s), 70);
    EXPECT_EQ(bar(s)->cur_value_anim.anim_state, NU_BAR_ANIM_STATE_INV);
    notified = 0;
    // The two moves give 30 and 40. The release at the same point changes nothing, so the subject
    // is set twice, and the slider's own observer does not cause a further notification.
    play(pointer, {{0, 60, 60, true}, {20, 80, 60, true}, {20, 100, 60, true}, {20, 100, 60, false}});
    EXPECT_EQ(nu_subject_get_int(&subj), 40);
    EXPECT_EQ(notified, 2);    // one per VALUE_CHANGED
    uint32_t key = NU_KEY_UP;
    nu_obj_send_event(s, NU_EVENT_KEY, &key);
    EXPECT_EQ(nu_subject_get_int(&subj), 41);
    // Cuts the binding both ways: setting the subject to 5 leaves the slider at 41, and a key then
    // moves the slider without reaching the subject.
    nu_subject_remove_all_obj(&subj, s);
    nu_subject_set_int(&subj, 5);
    EXPECT_EQ(nu_bar_get_value(s), 41);
    nu_obj_send_event(s, NU_EVENT_KEY, &key);
    EXPECT_EQ(nu_subject_get_int(&subj), 5);
    nu_obj_clean(scr());
    // This observer was added without an object, so it is not removed with the slider and has to
    // be taken off by its handle.
    nu_observer_remove(counter);
}

TEST_F(NuSlider, Golden) {
    open(160, 80);
    nu_obj_t *s = nu_slider_create(scr());
    nu_obj_set_pos(s, 20, 20);
    nu_obj_set_size(s, 120, 10);
    nu_bar_set_value(s, 40, false);
    nu_obj_t *r = nu_slider_create(scr());
    nu_obj_set_pos(r, 20, 50);
    nu_obj_set_size(r, 120, 10);
    // RANGE mode gives the second slider two knobs. As with bars, the value of 80 has to be in
    // place before the start value of 30, or the start would be clamped to 0.
    nu_bar_set_mode(r, NU_BAR_MODE_RANGE);
    nu_bar_set_value(r, 80, false);
    nu_bar_set_start_value(r, 30, false);
    EXPECT_EQ(golden("slider_knobs"), "");
    nu_obj_clean(scr());
}

}    // namespace
