// Bar: range and value handling, their animations, and the indicator's
// geometry and drawing (directly, or through a masked layer when a gradient
// or image must span the whole track or the track's corners cut it).
#include "toolkit/widgets/nu_bar.h"
#include "toolkit/draw/nu_draw_image.h"

// Keeps a current and a start value inside a range and draws the indicator between their positions
// on the track. Changes go through the setters, which clamp them and either store them at once or
// start an animation. Each value has its own animation record, which holds only progress and two
// end values; the pixel position is computed at drawing time. Drawing recomputes the indicator
// area and leaves it in the record, where press and release events use it for partial
// invalidation.
static void bar_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void bar_destructor(const nu_obj_class_t *, nu_obj_t *obj);
static void bar_event(const nu_obj_class_t *, nu_event_t *e);

const nu_obj_class_t nu_bar_class = {&nu_obj_class, bar_constructor, bar_destructor, bar_event, NULL, "bar",
                                     260, 13, NU_OBJ_CLASS_EDITABLE_INHERIT, NU_OBJ_CLASS_GROUP_DEF_INHERIT,
                                     sizeof(nu_bar_t), 0};

// Valid only for bars, since it casts without checking the class; it drops const for the getters.
static nu_bar_t *bar_of(const nu_obj_t *obj) { return reinterpret_cast<nu_bar_t *>(const_cast<nu_obj_t *>(obj)); }

static void anim_reset(nu_bar_anim_t *a, nu_obj_t *obj) {
    // The animation callbacks receive the record and not the object, so it carries a pointer back
    // to its bar.
    a->bar = obj;
    a->anim_start = 0;
    a->anim_end = 0;
    a->anim_state = NU_BAR_ANIM_STATE_INV;
}

static int32_t *anim_field(nu_bar_anim_t *a) {
    nu_bar_t *b = bar_of(a->bar);
    // The record's address tells which value it serves. This works only for the two records
    // embedded in the bar, and only after anim_reset has set the pointer.
    return a == &b->cur_value_anim ? &b->cur_value : &b->start_value;
}

static void bar_anim_exec(void *var, int32_t v) {
    nu_bar_anim_t *a = static_cast<nu_bar_anim_t *>(var);
    // Only the progress is stored here; anim_px turns it into pixels when the bar is drawn.
    a->anim_state = v;
    nu_obj_invalidate(a->bar);
}

static void bar_anim_completed(nu_anim_t *anim) {
    nu_bar_anim_t *a = static_cast<nu_bar_anim_t *>(anim->var);
    // From here on the position comes from the plain value again and no longer from the progress.
    a->anim_state = NU_BAR_ANIM_STATE_INV;
    *anim_field(a) = a->anim_end;
    nu_obj_invalidate(a->bar);
}

// Stores a value into the field its animation record belongs to.
static void set_value_with_anim(nu_obj_t *obj, int32_t value, nu_bar_anim_t *a, bool anim) {
    int32_t *field = anim_field(a);
    if (!anim) {
        // A running animation must go first, or its next step would overwrite the state set here
        // and keep moving the bar.
        nu_anim_delete(a, NULL);
        a->anim_state = NU_BAR_ANIM_STATE_INV;
        *field = value;
        nu_obj_invalidate(obj);
        anim_reset(a, obj);
        return;
    }
    // A running animation goes on from its target.
    a->anim_start = a->anim_state == NU_BAR_ANIM_STATE_INV ? *field : a->anim_end;
    // The value field below takes the target at once, so clamping of later calls works with the
    // new value while the drawn position is still catching up.
    a->anim_end = value;
    *field = value;
    // The record serves as the animation's key: the old run of this value is replaced, and one on
    // the other value goes on undisturbed.
    nu_anim_delete(a, NULL);
    nu_anim_t t;
    nu_anim_init(&t);
    nu_anim_set_var(&t, a);
    nu_anim_set_values(&t, NU_BAR_ANIM_STATE_START, NU_BAR_ANIM_STATE_END);
    nu_anim_set_exec_cb(&t, bar_anim_exec);
    nu_anim_set_completed_cb(&t, bar_anim_completed);
    nu_anim_set_duration(&t, (uint32_t)nu_obj_get_style_anim_duration(obj, NU_PART_MAIN));
    nu_anim_start(&t);
}

nu_obj_t *nu_bar_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_bar_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

void nu_bar_set_value(nu_obj_t *obj, int32_t value, bool anim) {
    NU_CHECK_NULL(obj);
    nu_bar_t *b = bar_of(obj);
    if (value == b->cur_value) return;
    if (value > b->max_value) value = b->max_value;
    if (value < b->min_value) value = b->min_value;
    // The value does not go below the start value: with a start of 30, asking for 10 gives 30.
    // Outside range mode the start is the minimum, so this has no further effect there.
    if (value < b->start_value) value = b->start_value;
    if (value == b->cur_value) return;
    set_value_with_anim(obj, value, &b->cur_value_anim, anim);
}

void nu_bar_set_start_value(nu_obj_t *obj, int32_t value, bool anim) {
    NU_CHECK_NULL(obj);
    nu_bar_t *b = bar_of(obj);
    if (b->mode != NU_BAR_MODE_RANGE) return;
    if (value > b->max_value) value = b->max_value;
    if (value < b->min_value) value = b->min_value;
    // The start cannot pass the current value, so the order of calls matters. To move a bar from
    // 20..40 to 60..80, set the value to 80 first; setting the start first would stop it at 40.
    if (value > b->cur_value) value = b->cur_value;
    if (value == b->start_value) return;
    set_value_with_anim(obj, value, &b->start_value_anim, anim);
}

void nu_bar_set_range(nu_obj_t *obj, int32_t min, int32_t max) {
    NU_CHECK_NULL(obj);
    nu_bar_t *b = bar_of(obj);
    // The bounds are stored in ascending order and the direction separately. A range of 100 to 0
    // becomes 0 to 100 with the reversed flag, so clamping needs no second case.
    b->val_reversed = max < min;
    int32_t lo = min < max ? min : max, hi = min < max ? max : min;
    if (lo == b->min_value && hi == b->max_value) return;
    b->max_value = hi;
    b->min_value = lo;
    // Outside range mode the start is tied to the minimum and has to follow it.
    if (b->mode != NU_BAR_MODE_RANGE) b->start_value = lo;
    if (b->cur_value > hi) b->cur_value = hi;
    if (b->cur_value < lo) b->cur_value = lo;
    nu_obj_invalidate(obj);
}

void nu_bar_set_mode(nu_obj_t *obj, nu_bar_mode_t mode) {
    NU_CHECK_NULL(obj);
    nu_bar_t *b = bar_of(obj);
    b->mode = mode & 3;
    // Leaving range mode drops the separate start; symmetrical drawing also requires it to equal
    // the minimum.
    if (b->mode != NU_BAR_MODE_RANGE) b->start_value = b->min_value;
    nu_obj_invalidate(obj);
}

int32_t nu_bar_get_value(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    const nu_bar_t *b = bar_of(obj);
    // During an animation this answers the target, not the position currently shown.
    return b->cur_value_anim.anim_state != NU_BAR_ANIM_STATE_INV ? b->cur_value_anim.anim_end : b->cur_value;
}

int32_t nu_bar_get_start_value(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    const nu_bar_t *b = bar_of(obj);
    if (b->mode != NU_BAR_MODE_RANGE) return b->min_value;
    return b->start_value_anim.anim_state != NU_BAR_ANIM_STATE_INV ? b->start_value_anim.anim_end : b->start_value;
}

int32_t nu_bar_get_min_value(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    // The bounds are swapped back, so the caller sees them as passed to nu_bar_set_range: after
    // 100 to 0 the minimum reads 100.
    return bar_of(obj)->val_reversed ? bar_of(obj)->max_value : bar_of(obj)->min_value;
}

int32_t nu_bar_get_max_value(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return bar_of(obj)->val_reversed ? bar_of(obj)->min_value : bar_of(obj)->max_value;
}

nu_bar_mode_t nu_bar_get_mode(nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return (nu_bar_mode_t)bar_of(obj)->mode;
}

bool nu_bar_is_symmetrical(nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    nu_bar_t *b = bar_of(obj);
    // Symmetrical drawing needs zero strictly inside the range. With 0 to 100 the mode has no
    // effect and the bar is drawn as a normal one.
    return b->mode == NU_BAR_MODE_SYMMETRICAL && b->min_value < 0 && b->max_value > 0 &&
           b->start_value == b->min_value;
}

// ---- Geometry ----

// The pixel offset of a value along a length of len pixels, in 64 bits: a
// range of ten million over 800 pixels overflows 32.
static int32_t value_px(int32_t v, int32_t min, int64_t range, int32_t len) {
    return (int32_t)(((int64_t)v - min) * len / range);
}

// The offset of an animated value: between the positions of its start and
// its end by the progress, or of the value itself when none runs.
static int32_t anim_px(const nu_bar_anim_t *a, int32_t v, int32_t min, int64_t range, int32_t len) {
    if (a->anim_state == NU_BAR_ANIM_STATE_INV) return value_px(v, min, range, len);
    // Interpolating between pixel positions rather than values keeps the motion smooth for small
    // ranges: going from 0 to 1 over 200 pixels passes through 100 at half way.
    int32_t p0 = value_px(a->anim_start, min, range, len), p1 = value_px(a->anim_end, min, range, len);
    return p0 + (int32_t)((int64_t)(p1 - p0) * a->anim_state / NU_BAR_ANIM_STATE_END);
}

static void bar_area(nu_obj_t *obj, nu_area_t *a) {
    *a = obj->coords;
    // The track includes the transform size of the style, so the indicator grows and shrinks with
    // it.
    nu_area_increase(a, nu_obj_get_style_transform_width(obj, NU_PART_MAIN),
                     nu_obj_get_style_transform_height(obj, NU_PART_MAIN));
}

// Computes indic_area from the values; answers whether it is horizontal.
static bool calc_indic_area(nu_obj_t *obj) {
    nu_bar_t *b = bar_of(obj);
    nu_area_t ba;
    bar_area(obj, &ba);
    int32_t barw = nu_area_get_width(&ba), barh = nu_area_get_height(&ba);
    int64_t range = (int64_t)b->max_value - b->min_value;
    // Equal bounds would divide by zero in value_px. With 1, a value equal to the minimum still
    // gives offset 0.
    if (range == 0) range = 1;
    // The longer side sets the direction; a square bar is horizontal.
    bool hor = barw >= barh;
    bool sym = nu_bar_is_symmetrical(obj);

    nu_area_t *ia = &b->indic_area;
    *ia = ba;
    ia->x1 += nu_obj_get_style_pad_left(obj, NU_PART_MAIN);
    ia->x2 -= nu_obj_get_style_pad_right(obj, NU_PART_MAIN);
    ia->y1 += nu_obj_get_style_pad_top(obj, NU_PART_MAIN);
    ia->y2 -= nu_obj_get_style_pad_bottom(obj, NU_PART_MAIN);
    // When the paddings leave too little thickness, a strip of the minimum size is centred across
    // the bar, so that a thin bar still shows its indicator.
    if (hor && nu_area_get_height(ia) < NU_BAR_SIZE_MIN) {
        ia->y1 = obj->coords.y1 + barh / 2 - NU_BAR_SIZE_MIN / 2;
        ia->y2 = ia->y1 + NU_BAR_SIZE_MIN;
    } else if (!hor && nu_area_get_width(ia) < NU_BAR_SIZE_MIN) {
        ia->x1 = obj->coords.x1 + barw / 2 - NU_BAR_SIZE_MIN / 2;
        ia->x2 = ia->x1 + NU_BAR_SIZE_MIN;
    }
    int32_t len = hor ? nu_area_get_width(ia) : nu_area_get_height(ia);
    int32_t s = anim_px(&b->start_value_anim, b->start_value, b->min_value, range, len);
    int32_t c = anim_px(&b->cur_value_anim, b->cur_value, b->min_value, range, len);

    bool rtl = nu_obj_get_style_base_dir(obj, NU_PART_MAIN) == 1;
    // Right-to-left text direction flips only horizontal bars, and together with a reversed range
    // the two cancel out.
    bool reversed = b->val_reversed != (rtl && hor);
    // The whole track is kept, because the lines below overwrite the area while the zero line is
    // still measured from the track's edges.
    nu_area_t edge = *ia;
    if (hor && !reversed) {
        // The value's edge has to be computed before the start offset moves the edge it is
        // measured from; the other branches keep the same order. A track from x = 10 with offsets
        // 20 and 100 gives 30 to 110.
        ia->x2 = ia->x1 + c;
        ia->x1 += s;
    } else if (hor) {
        ia->x1 = ia->x2 - c;
        ia->x2 -= s;
    } else if (!reversed) {
        ia->y1 = ia->y2 - c + 1;
        ia->y2 -= s;
    } else {
        ia->y2 = ia->y1 + c + 1;
        ia->y1 += s;
    }
    if (sym) {
        // For -50 to 50 over 200 pixels the zero line is 100 pixels in. A value of 25 fills from
        // 100 to 150 and -25 from 50 to 100; sorting the two ends covers both signs.
        int32_t shift = value_px(0, b->min_value, range, len);
        // From the left or the top the zero line is shift pixels in; from the
        // right or the bottom, shift pixels back from the far edge.
        int32_t zero, end;
        if (hor) {
            zero = !reversed ? edge.x1 + shift : edge.x2 - shift + 1;
            end = !reversed ? ia->x2 : ia->x1;
            ia->x1 = zero < end ? zero : end;
            ia->x2 = zero < end ? end : zero;
        } else {
            zero = reversed ? edge.y1 + shift : edge.y2 - shift + 1;
            end = reversed ? ia->y2 : ia->y1;
            ia->y1 = zero < end ? zero : end;
            ia->y2 = zero < end ? end : zero;
        }
    }
    return hor;
}

// A negative result means that the indicator reaches beyond the track on at least one side.
static int32_t min_main_pad(nu_obj_t *obj) {
    int32_t p = nu_obj_get_style_pad_left(obj, NU_PART_MAIN), q = nu_obj_get_style_pad_right(obj, NU_PART_MAIN);
    int32_t r = nu_obj_get_style_pad_top(obj, NU_PART_MAIN), t = nu_obj_get_style_pad_bottom(obj, NU_PART_MAIN);
    int32_t m = p < q ? p : q;
    m = m < r ? m : r;
    return m < t ? m : t;
}

static void draw_indic(nu_obj_t *obj, nu_layer_t *layer) {
    nu_bar_t *b = bar_of(obj);
    bool hor = calc_indic_area(obj);
    const nu_area_t *ia = &b->indic_area;
    int32_t ilen = hor ? nu_area_get_width(ia) : nu_area_get_height(ia);
    // An empty indicator is not drawn, but the event is still sent. A symmetrical bar goes on even
    // then, so a value of zero leaves a thin mark.
    if (!nu_bar_is_symmetrical(obj) && ilen <= 1) {
        nu_obj_send_event(obj, NU_EVENT_DRAW_TASK_ADDED, NULL);
        return;
    }
    nu_area_t ba;
    bar_area(obj, &ba);
    int32_t barw = nu_area_get_width(&ba), barh = nu_area_get_height(&ba);

    nu_draw_rect_dsc_t dsc;
    nu_draw_rect_dsc_init(&dsc);
    nu_obj_init_draw_rect_dsc(obj, NU_PART_INDICATOR, &dsc);
    int32_t short_side = barw < barh ? barw : barh;
    int32_t bg_radius = nu_obj_get_style_radius(obj, NU_PART_MAIN);
    // Both radii are limited to half the shorter side, so that they can be compared: a radius of
    // 100 on a bar 13 pixels high counts as 6.
    if (bg_radius > short_side / 2) bg_radius = short_side / 2;
    int32_t iw = nu_area_get_width(ia), ih = nu_area_get_height(ia);
    int32_t indic_radius = dsc.radius;
    int32_t ishort = iw < ih ? iw : ih;
    if (indic_radius > ishort / 2) indic_radius = ishort / 2;

    // A gradient along the bar belongs to the track, so a longer indicator reveals more of it
    // instead of stretching it. An image is handled the same way.
    bool mask_needed = (dsc.bg_opa > 2 && dsc.bg_grad.dir == (hor ? NU_GRAD_DIR_HOR : NU_GRAD_DIR_VER)) ||
                       (dsc.bg_image_src != NULL && dsc.bg_image_opa > 2);
    // An indicator less rounded than the track would stick out at the track's corners. With
    // negative padding it is meant to reach outside, so nothing is cut.
    bool radius_issue = min_main_pad(obj) >= 0 && indic_radius < bg_radius && !nu_area_is_inside(ia, &ba, bg_radius);
    if (!mask_needed && !radius_issue) {
        nu_draw_rect(layer, &dsc, ia);
        return;
    }
    if (mask_needed && !radius_issue) {
        // The shadow lies outside the indicator, where the masks would remove it, so it is drawn
        // first, straight into the parent layer.
        nu_draw_rect_dsc_t shadow = dsc;
        shadow.border_opa = shadow.outline_opa = shadow.bg_opa = shadow.bg_image_opa = 0;
        nu_draw_rect(layer, &shadow, ia);
    }
    // Border and outline would follow the indicator's own rectangle and not the corners cut by the
    // track, so they are left out.
    if (radius_issue) dsc.border_opa = dsc.outline_opa = 0;
    dsc.shadow_opa = 0;

    // The fill goes into a layer of its own, over the whole track length
    // when a gradient or image must span it, and is cut to shape by masks.
    nu_draw_rect_dsc_t fill = dsc;
    fill.border_opa = fill.outline_opa = fill.shadow_opa = 0;
    nu_area_t draw_area = *ia;
    if (mask_needed) {
        // Square corners here, since the mask with the indicator's radius shapes them later.
        fill.radius = 0;
        if (hor) {
            draw_area.x1 = ba.x1 + nu_obj_get_style_pad_left(obj, NU_PART_MAIN);
            draw_area.x2 = ba.x2 - nu_obj_get_style_pad_right(obj, NU_PART_MAIN);
        } else {
            draw_area.y1 = ba.y1 + nu_obj_get_style_pad_top(obj, NU_PART_MAIN);
            draw_area.y2 = ba.y2 - nu_obj_get_style_pad_bottom(obj, NU_PART_MAIN);
        }
    }
    // The format has an alpha channel, so what the masks cut away lets the track show through.
    nu_layer_t *child = nu_draw_layer_create(layer, NU_COLOR_FORMAT_ARGB8888, &draw_area);
    nu_draw_rect(child, &fill, &draw_area);
    nu_draw_mask_rect_dsc_t mask;
    // The masks apply one after the other to the same layer, so only what lies inside both the
    // track and the indicator remains.
    if (radius_issue) {
        nu_draw_mask_rect_dsc_init(&mask);
        mask.area = ba;
        mask.radius = bg_radius;
        nu_draw_mask_rect(child, &mask);
    }
    if (mask_needed) {
        nu_draw_mask_rect_dsc_init(&mask);
        mask.area = *ia;
        mask.radius = indic_radius;
        nu_draw_mask_rect(child, &mask);
    }
    nu_draw_image_dsc_t img;
    nu_draw_image_dsc_init(&img);
    img.src = child;
    // The layer is placed only after both masks have been applied.
    nu_draw_layer(layer, &img, &draw_area);

    // The fill is already in place; this last pass adds what remains of border and outline on top.
    dsc.bg_opa = dsc.bg_image_opa = 0;
    nu_draw_rect(layer, &dsc, ia);
}

// ---- Class ----

static void bar_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_bar_t *b = bar_of(obj);
    b->cur_value = 0;
    b->min_value = 0;
    b->max_value = 100;
    b->start_value = 0;
    nu_area_set(&b->indic_area, 0, 0, 0, 0);
    b->val_reversed = false;
    b->mode = NU_BAR_MODE_NORMAL;
    // The records need their pointer to the bar before a setter can use them.
    anim_reset(&b->cur_value_anim, obj);
    anim_reset(&b->start_value_anim, obj);
    nu_obj_remove_flag(obj, NU_OBJ_FLAG_CHECKABLE | NU_OBJ_FLAG_SCROLLABLE);
    nu_bar_set_value(obj, 0, false);
}

static void bar_destructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_bar_t *b = bar_of(obj);
    // Both animations point into the bar's record, so they must end before it goes away.
    nu_anim_delete(&b->cur_value_anim, NULL);
    nu_anim_delete(&b->start_value_anim, NULL);
}

static void bar_event(const nu_obj_class_t *, nu_event_t *e) {
    if (nu_obj_event_base(&nu_bar_class, e) != NU_RESULT_OK) return;
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    nu_bar_t *b = bar_of(obj);
    switch (nu_event_get_code(e)) {
    case NU_EVENT_PRESSED:
    // Only the indicator is redrawn, using the area computed by the last drawing.
    case NU_EVENT_RELEASED: nu_obj_invalidate_area(obj, &b->indic_area); break;
    case NU_EVENT_REFR_EXT_DRAW_SIZE: {
        nu_event_set_ext_draw_size(e, nu_obj_calculate_ext_draw_size(obj, NU_PART_INDICATOR));
        int32_t pad = min_main_pad(obj);
        // Negative padding lets the indicator stick out of the object, so the extra size grows by
        // that amount: a padding of -5 adds 5.
        if (pad < 0) *static_cast<int32_t *>(nu_event_get_param(e)) -= pad;
        break;
    }
    case NU_EVENT_DRAW_MAIN: draw_indic(obj, static_cast<nu_layer_t *>(nu_event_get_layer(e))); break;
    default: break;
    }
}
