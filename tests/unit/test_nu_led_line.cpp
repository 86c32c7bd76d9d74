// LEDs and lines in the default theme: brightness rules, the line's self
// size and the segments it queues, and goldens.
#include "tests/unit/nu_widget_fixture.h"
#include "toolkit/widgets/nu_led.h"
#include "toolkit/widgets/nu_line.h"

namespace {

// Checks LEDs and lines both by the drawing tasks they queue and by golden images. For the tasks,
// a test sends the draw event by hand to a layer of its own, reads the descriptors from the queue
// and then drains the layer. For the goldens it opens a small display and compares the rendered
// screen. The tests clean the screen at their end, so objects do not carry over.
class NuLedLine : public NuWidgetTest {};

TEST_F(NuLedLine, LedBrightness) {
    nu_obj_t *l = nu_led_create(scr());
    nu_obj_update_layout(l);
    EXPECT_EQ(nu_led_get_brightness(l), 255);
    EXPECT_EQ(nu_obj_get_width(l), 26);
    struct {
        // Set through nu_led_set_brightness, so it has to lie within 80 to 255 or it would be
        // limited before the operation runs.
        uint8_t from;
        void (*op)(nu_obj_t *);
        uint8_t to;
    } cases[] = {
        {200, [](nu_obj_t *o) { nu_led_set_brightness(o, 10); }, 80},
        {167, nu_led_toggle, 255},
        {168, nu_led_toggle, 80},
        {100, nu_led_on, 255},
        {100, nu_led_off, 80},
    };
    // A request of 10 is raised to the minimum of 80. Toggling switches at the middle of the
    // range, (80 + 255) / 2 = 167.5: 167 goes up to 255 and 168 goes down to 80.
    for (auto &c : cases) {
        nu_led_set_brightness(l, c.from);
        c.op(l);
        // The cast prints the value as a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(nu_led_get_brightness(l), c.to) << (int)c.from;
    }
    nu_obj_clean(scr());
}

// The rectangle task an LED queues on a layer of its own.
const nu_draw_task_t *first_task(nu_layer_t *layer, nu_obj_t *obj, nu_draw_task_type_t type) {
    // Each call queues a complete new set of tasks, while the search starts at the head and so
    // finds the oldest match. The task stays in the layer's queue, so its descriptor has to be
    // read before the layer is drained.
    nu_obj_send_event(obj, NU_EVENT_DRAW_MAIN, layer);
    for (const nu_draw_task_t *t = layer->draw_task_head; t != nullptr; t = t->next)
        if (t->type == type) return t;
    return nullptr;
}

TEST_F(NuLedLine, LedShadowGrowsWithBrightness) {
    nu_obj_t *l = nu_led_create(scr());
    nu_obj_set_pos(l, 40, 40);
    // Pure red makes the brightness readable directly: 255 scaled by 80 of 255 leaves a red
    // channel of 80.
    nu_led_set_color(l, nu_color_make(255, 0, 0));
    nu_draw_buf_t *buf = nu_draw_buf_create(240, 160, NU_COLOR_FORMAT_XRGB8888, 0);
    int32_t full = nu_obj_get_style_shadow_width(l, NU_PART_MAIN);
    // With a themed width of 0 the comparison at full brightness would prove nothing.
    ASSERT_GT(full, 0);
    for (uint8_t b : {80, 255}) {
        nu_led_set_brightness(l, b);
        nu_layer_t layer;
        // A new layer for each brightness, over the same buffer, so tasks of the first round
        // cannot be found in the second.
        nu_render_layer_init(&layer, buf, 0, 0);
        const nu_draw_task_t *t = first_task(&layer, l, NU_DRAW_TASK_TYPE_BOX_SHADOW);
        if (b == 80) {
            EXPECT_EQ(t, nullptr) << "no shadow at the minimum";
        } else {
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(static_cast<const nu_draw_box_shadow_dsc_t *>(t->draw_dsc)->width, full);
        }
        const nu_draw_task_t *f = first_task(&layer, l, NU_DRAW_TASK_TYPE_FILL);
        ASSERT_NE(f, nullptr);
        // White gives the LED colour itself, scaled by the brightness.
        EXPECT_EQ(static_cast<const nu_draw_fill_dsc_t *>(f->draw_dsc)->color.red, b);
        nu_render_drain(&layer);
    }
    nu_draw_buf_destroy(buf);
    nu_obj_clean(scr());
}

TEST_F(NuLedLine, LedGoldens) {
    open(100, 60);
    nu_obj_t *dim = nu_led_create(scr());
    nu_obj_set_pos(dim, 15, 17);
    nu_led_off(dim);
    // Needs no call to light it, since a new LED starts at 255.
    nu_obj_t *bright = nu_led_create(scr());
    nu_obj_set_pos(bright, 60, 17);
    EXPECT_EQ(golden("led_80_255"), "");
    nu_obj_clean(scr());
}

TEST_F(NuLedLine, LineSelfSizeSkipsPercentages) {
    // Only plain coordinates count, each axis by itself: the largest x of 5, 40 and 30 is 40, and
    // the largest y of 10, 60 and 20 is 60. The second point still gives its y although its x is a
    // percentage.
    static const nu_point_t pts[] = {{5, 10}, {nu_pct(100), 60}, {40, nu_pct(50)}, {30, 20}};
    nu_obj_t *l = nu_line_create(scr());
    nu_line_set_points(l, pts, 4);
    nu_obj_update_layout(l);
    EXPECT_EQ(nu_obj_get_width(l), 40);
    EXPECT_EQ(nu_obj_get_height(l), 60);
    EXPECT_FALSE(nu_obj_has_flag(l, NU_OBJ_FLAG_CLICKABLE));
    nu_obj_clean(scr());
}

TEST_F(NuLedLine, LineSegments) {
    static const nu_point_t one[] = {{3, 3}};
    static const nu_point_t vee[] = {{0, 0}, {50, 50}, {100, 0}};
    nu_obj_t *l = nu_line_create(scr());
    nu_obj_set_pos(l, 10, 20);
    // The height is fixed at 80, more than the 50 the points need, so the inverted case shows that
    // y is counted from the object's height.
    nu_obj_set_size(l, 100, 80);
    nu_obj_set_style_line_rounded(l, true, 0);
    nu_obj_update_layout(l);
    nu_draw_buf_t *buf = nu_draw_buf_create(240, 160, NU_COLOR_FORMAT_XRGB8888, 0);
    auto segments = [&] {
        nu_layer_t layer;
        nu_render_layer_init(&layer, buf, 0, 0);
        nu_obj_send_event(l, NU_EVENT_DRAW_MAIN, &layer);
        std::string s;
        for (nu_draw_task_t *t = layer.draw_task_head; t != nullptr; t = t->next) {
            const nu_draw_line_dsc_t *d = nu_draw_task_get_line_dsc(t);
            // The event may queue tasks of other types, which have no line descriptor.
            if (d == nullptr) continue;
            // Written as (x,y)-(x,y), followed by s for a round start and e for a round end.
            s += "(" + std::to_string(d->p1.x) + "," + std::to_string(d->p1.y) + ")-(" + std::to_string(d->p2.x) +
                 "," + std::to_string(d->p2.y) + ")" + (d->round_start ? "s" : "") + (d->round_end ? "e" : "") + " ";
        }
        nu_render_drain(&layer);
        return s;
    };
    nu_line_set_points(l, one, 1);
    // A single point has no second end, so nothing is queued.
    EXPECT_EQ(segments(), "");
    nu_line_set_points(l, vee, 3);
    // The points are shifted by the position 10,20. Only the first segment has a round start,
    // because each joint is already covered by the round end of the segment before it.
    EXPECT_EQ(segments(), "(10,20)-(60,70)se (60,70)-(110,20)e ");
    nu_line_set_y_invert(l, true);    // y from the bottom: the middle at height - 50
    // y 0 becomes 20 + 80 = 100, and y 50 becomes 20 + 30 = 50.
    EXPECT_EQ(segments(), "(10,100)-(60,50)se (60,50)-(110,100)e ");
    nu_draw_buf_destroy(buf);
    nu_obj_clean(scr());
}

TEST_F(NuLedLine, LineGolden) {
    open(120, 70);
    static const nu_point_t pts[] = {{5, 50}, {35, 10}, {65, 50}, {95, 10}};
    nu_obj_t *l = nu_line_create(scr());
    nu_obj_set_pos(l, 10, 5);
    nu_line_set_points(l, pts, 4);
    // The points cover 15 to 105 across and 15 to 55 down, so the 3 pixels on each side of the
    // line and its round ends stay inside the 120 by 70 image.
    nu_obj_set_style_line_width(l, 6, 0);
    nu_obj_set_style_line_rounded(l, true, 0);
    nu_obj_set_style_line_color(l, nu_palette_main(NU_PALETTE_BLUE), 0);
    EXPECT_EQ(golden("line_round_polyline"), "");
    nu_obj_clean(scr());
}

}    // namespace
