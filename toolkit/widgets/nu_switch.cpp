// The switch widget.
#include "toolkit/widgets/nu_switch.h"

#include "toolkit/core/nu_anim.h"
#include "toolkit/core/nu_display.h"

// Draws a track with a square knob and slides the knob when the value changes. The CHECKED state
// is the lasting truth, while anim_state overrides it during a slide. A VALUE_CHANGED event starts
// an animation whose steps write anim_state and ask for a redraw; its completion sets the field to
// NU_SWITCH_ANIM_STATE_INV, and draw_main then places the knob from CHECKED again.
static void switch_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void switch_destructor(const nu_obj_class_t *, nu_obj_t *obj);
static void switch_event(const nu_obj_class_t *, nu_event_t *e);

const nu_obj_class_t nu_switch_class = {&nu_obj_class, switch_constructor, switch_destructor, switch_event, NULL,
                                        "switch", 52, 30, NU_OBJ_CLASS_EDITABLE_INHERIT,
                                        NU_OBJ_CLASS_GROUP_DEF_TRUE, sizeof(nu_switch_t), 0};

static nu_switch_t *sw(nu_obj_t *obj) { return reinterpret_cast<nu_switch_t *>(obj); }

nu_obj_t *nu_switch_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_switch_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

static void switch_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    // Needed before the first draw, because 0 is a real knob position, the off end.
    sw(obj)->anim_state = NU_SWITCH_ANIM_STATE_INV;
    nu_obj_remove_flag(obj, NU_OBJ_FLAG_SCROLLABLE);
    nu_obj_add_flag(obj, NU_OBJ_FLAG_CHECKABLE | NU_OBJ_FLAG_SCROLL_ON_FOCUS);
}

// A running animation holds obj as its variable, so it has to go before the object does, or its
// callbacks would write to a dead switch.
static void switch_destructor(const nu_obj_class_t *, nu_obj_t *obj) { nu_anim_delete(obj, NULL); }

static void anim_exec(void *obj, int32_t value) {
    sw(static_cast<nu_obj_t *>(obj))->anim_state = value;
    nu_obj_invalidate(static_cast<nu_obj_t *>(obj));
}

static void anim_done(nu_anim_t *a) {
    // Hands the knob back to the CHECKED state, so later state changes show even when no animation
    // runs.
    sw(static_cast<nu_obj_t *>(a->var))->anim_state = NU_SWITCH_ANIM_STATE_INV;
    nu_obj_invalidate(static_cast<nu_obj_t *>(a->var));
}

// Slides the knob to the end the CHECKED state names, from where it is now;
// the time is the part of the full duration that the distance left takes.
static void trigger_anim(nu_obj_t *obj) {
    uint32_t d = (uint32_t)nu_obj_get_style_anim_duration(obj, NU_PART_MAIN);
    if (d == 0) return;
    bool checked = nu_obj_has_state(obj, NU_STATE_CHECKED);
    int32_t state = sw(obj)->anim_state;
    // CHECKED already has its new value here, so an idle knob starts from the opposite end. A knob
    // caught in mid-slide starts from where it is, which avoids a jump.
    int32_t start = state != NU_SWITCH_ANIM_STATE_INV ? state : checked ? 0 : NU_SWITCH_ANIM_STATE_END;
    int32_t end = checked ? NU_SWITCH_ANIM_STATE_END : 0;
    uint32_t dist = (uint32_t)(start > end ? start - end : end - start);
    // The old slide is removed after its position was read and before the new one starts, so that
    // two animations do not both write anim_state.
    nu_anim_delete(obj, NULL);
    nu_anim_t a;
    nu_anim_init(&a);
    nu_anim_set_var(&a, obj);
    nu_anim_set_exec_cb(&a, anim_exec);
    nu_anim_set_completed_cb(&a, anim_done);
    nu_anim_set_values(&a, start, end);
    // Keeps the speed the same for a part of the way: with a duration of 200, going from 64 to 256
    // takes 200 * 192 / 256 = 150.
    nu_anim_set_duration(&a, d * dist / NU_SWITCH_ANIM_STATE_END);
    nu_anim_start(&a);
}

static void draw_main(nu_obj_t *obj, nu_layer_t *layer) {
    nu_draw_rect_dsc_t track;
    nu_draw_rect_dsc_init(&track);
    nu_obj_init_draw_rect_dsc(obj, NU_PART_INDICATOR, &track);
    nu_area_t content;
    nu_obj_get_content_coords(obj, &content);
    nu_draw_rect(layer, &track, &content);

    // The knob is as wide as the switch is high, so its travel is the width left over. At 52 by 30
    // the travel is 22, and an anim_state of 128 gives x = 11.
    int32_t k = nu_obj_get_height(obj);
    int32_t travel = nu_obj_get_width(obj) - k;
    int32_t state = sw(obj)->anim_state;
    int32_t x = state != NU_SWITCH_ANIM_STATE_INV ? travel * state / NU_SWITCH_ANIM_STATE_END
                : nu_obj_has_state(obj, NU_STATE_CHECKED) ? travel
                                                          : 0;
    bool rtl = nu_obj_get_style_base_dir(obj, NU_PART_MAIN) == 1;
    nu_area_t knob;
    // Right-to-left swaps the ends, putting the off position on the right.
    knob.x1 = obj->coords.x1 + (rtl ? travel - x : x);
    // Areas include their last pixel, hence the - 1; a height of zero or less still gives a knob
    // one pixel wide before the pads.
    knob.x2 = knob.x1 + (k > 0 ? k : 1) - 1;
    knob.y1 = obj->coords.y1;
    knob.y2 = obj->coords.y2;
    // Knob pads work outwards: positive ones enlarge the knob past the object's edges, negative
    // ones shrink it.
    knob.x1 -= nu_obj_get_style_pad_left(obj, NU_PART_KNOB);
    knob.x2 += nu_obj_get_style_pad_right(obj, NU_PART_KNOB);
    knob.y1 -= nu_obj_get_style_pad_top(obj, NU_PART_KNOB);
    knob.y2 += nu_obj_get_style_pad_bottom(obj, NU_PART_KNOB);
    nu_draw_rect_dsc_t kd;
    nu_draw_rect_dsc_init(&kd);
    nu_obj_init_draw_rect_dsc(obj, NU_PART_KNOB, &kd);
    nu_draw_rect(layer, &kd, &knob);
}

static int32_t max4(int32_t a, int32_t b, int32_t c, int32_t d) {
    int32_t m = a > b ? a : b;
    m = m > c ? m : c;
    return m > d ? m : d;
}

static void switch_event(const nu_obj_class_t *, nu_event_t *e) {
    if (nu_obj_event_base(&nu_switch_class, e) != NU_RESULT_OK) return;
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    switch (nu_event_get_code(e)) {
    case NU_EVENT_REFR_EXT_DRAW_SIZE: {
        // Positive pads put the knob outside the object, so the extra draw area has to cover the
        // largest of them, plus 2 and whatever the knob's own style draws around it.
        int32_t s = max4(nu_obj_get_style_pad_left(obj, NU_PART_KNOB), nu_obj_get_style_pad_right(obj, NU_PART_KNOB),
                         nu_obj_get_style_pad_top(obj, NU_PART_KNOB), nu_obj_get_style_pad_bottom(obj, NU_PART_KNOB));
        nu_event_set_ext_draw_size(e, s + 2 + nu_obj_calculate_ext_draw_size(obj, NU_PART_KNOB));
        nu_event_set_ext_draw_size(e, nu_obj_calculate_ext_draw_size(obj, NU_PART_INDICATOR));
        break;
    }
    case NU_EVENT_VALUE_CHANGED:
        trigger_anim(obj);
        // Also covers a duration of 0, where trigger_anim starts nothing and the knob has to be
        // redrawn at its new end.
        nu_obj_invalidate(obj);
        break;
    case NU_EVENT_DRAW_MAIN: draw_main(obj, static_cast<nu_layer_t *>(nu_event_get_layer(e))); break;
    default: break;
    }
}
