// Arc and spinner: angles and their partial invalidation, value to angle
// mapping, the knob, rate-limited drags that never jump across the gap
// between the ends, keys, the ring-only hit test and drawing.
#include "toolkit/widgets/nu_arc.h"
#include "toolkit/core/nu_indev.h"
#include "toolkit/core/nu_group.h"

// Turns a value within a range into indicator angles on a background arc, and a pointer position
// on the ring back into a value. Keys and drags change the value through nu_arc_set_value, which
// clamps it and has value_update compute the angles; the angle setters then invalidate what moved.
// Angles are stored without the rotation, which is added for drawing, invalidation and the knob.
// While the value is unset, value_update leaves the indicator alone, and the spinner relies on
// this: two animations write its ends directly. A drag keeps its state in the record between
// pressing events.
static void arc_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void arc_event(const nu_obj_class_t *, nu_event_t *e);
static void spinner_constructor(const nu_obj_class_t *, nu_obj_t *obj);

const nu_obj_class_t nu_arc_class = {&nu_obj_class, arc_constructor, NULL, arc_event, NULL, "arc", 0, 0,
                                     NU_OBJ_CLASS_EDITABLE_TRUE, NU_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(nu_arc_t), 0};
// The spinner names the arc as its base class and adds only a constructor. It works on the same
// nu_arc_t record through the arc's setters.
const nu_obj_class_t nu_spinner_class = {&nu_arc_class, spinner_constructor, NULL, NULL, NULL, "spinner", 0, 0,
                                         NU_OBJ_CLASS_EDITABLE_INHERIT, NU_OBJ_CLASS_GROUP_DEF_INHERIT, 0, 0};

// The cast holds because nu_obj_t is the first member of nu_arc_t. It drops const so that the
// const getters can share it, and it does not check the object's class.
static nu_arc_t *arc_of(const nu_obj_t *obj) { return reinterpret_cast<nu_arc_t *>(const_cast<nu_obj_t *>(obj)); }

static int32_t max4(int32_t a, int32_t b, int32_t c, int32_t d) {
    int32_t m = a > b ? a : b;
    m = m > c ? m : c;
    return m > d ? m : d;
}

static int32_t max_pad(nu_obj_t *obj, uint32_t part) {
    return max4(nu_obj_get_style_pad_left(obj, part), nu_obj_get_style_pad_right(obj, part),
                nu_obj_get_style_pad_top(obj, part), nu_obj_get_style_pad_bottom(obj, part));
}

// Centre and radius of the ring inside the MAIN paddings.
static int32_t arc_center(nu_obj_t *obj, nu_point_t *c) {
    int32_t pl = nu_obj_get_style_pad_left(obj, NU_PART_MAIN), pt = nu_obj_get_style_pad_top(obj, NU_PART_MAIN);
    int32_t w = nu_obj_get_width(obj) - pl - nu_obj_get_style_pad_right(obj, NU_PART_MAIN);
    int32_t h = nu_obj_get_height(obj) - pt - nu_obj_get_style_pad_bottom(obj, NU_PART_MAIN);
    // The smaller side decides the radius, so in an oblong object the ring sits at the left or the
    // top. A 220 by 120 object with paddings of 10 gives r = 50 and a centre 60 pixels from both
    // the left and the top edge. Paddings larger than the object make r negative, which callers
    // have to expect.
    int32_t r = (w < h ? w : h) / 2;
    c->x = obj->coords.x1 + pl + r;
    c->y = obj->coords.y1 + pt + r;
    return r;
}

// The end of the background past its start: +360 when it is below.
static int32_t bg_end_unwrapped(const nu_arc_t *a) {
    // With the default ends 135 and 45 this gives 405, so the sweep is 270 and the middle is 270.
    return a->bg_angle_end < a->bg_angle_start ? a->bg_angle_end + 360 : a->bg_angle_end;
}

static int32_t norm360(int32_t a) {
    // The remainder keeps the sign of its dividend: -90 stays -90 here and becomes 270 below.
    a %= 360;
    return a < 0 ? a + 360 : a;
}

// ---- Knob ----

static int32_t knob_angle(nu_obj_t *obj) {
    nu_arc_t *a = arc_of(obj);
    int32_t ang;
    // The knob sits at the end that moves with the value: the indicator's end in normal mode, its
    // start in reverse mode.
    if (a->type == NU_ARC_MODE_NORMAL) {
        ang = a->indic_angle_end;
    } else if (a->type == NU_ARC_MODE_REVERSE) {
        ang = a->indic_angle_start;
    } else {
        // In symmetrical mode one end rests on the middle and the knob takes the other. With a
        // middle of 270, an indicator from 200 to 270 puts it at 200, and one from 270 to 45 (405
        // unwrapped) puts it at 45. With both ends on the middle it stays there.
        int32_t m = (a->bg_angle_start + bg_end_unwrapped(a)) / 2;
        int32_t end = a->indic_angle_end < a->indic_angle_start ? a->indic_angle_end + 360 : a->indic_angle_end;
        if (a->indic_angle_start < m) ang = a->indic_angle_start;
        else if (end > m) ang = a->indic_angle_end;
        else ang = m;
    }
    return a->rotation + ang;
}

static void knob_area(nu_obj_t *obj, const nu_point_t *c, int32_t r, nu_area_t *area) {
    // Half the indicator width is used twice: it moves the knob's centre inwards onto the middle
    // line of the ring, and it is half the knob's size before padding. A radius of 100 and a width
    // of 20 put the centre 90 pixels out, with 10 pixels on each side.
    int32_t iw = nu_obj_get_style_arc_width(obj, NU_PART_INDICATOR) / 2;
    int32_t ang = norm360(knob_angle(obj) + arc_of(obj)->knob_offset);
    // The sine of the angle plus 90 is the cosine. The product is taken in 64 bits before the
    // shift brings it back to pixels.
    int32_t kx = c->x + (int32_t)(((int64_t)(r - iw) * nu_trigo_sin((int16_t)(ang + 90))) >> NU_TRIGO_SHIFT);
    int32_t ky = c->y + (int32_t)(((int64_t)(r - iw) * nu_trigo_sin((int16_t)ang)) >> NU_TRIGO_SHIFT);
    area->x1 = kx - nu_obj_get_style_pad_left(obj, NU_PART_KNOB) - iw;
    area->y1 = ky - nu_obj_get_style_pad_top(obj, NU_PART_KNOB) - iw;
    area->x2 = kx + nu_obj_get_style_pad_right(obj, NU_PART_KNOB) + iw;
    area->y2 = ky + nu_obj_get_style_pad_bottom(obj, NU_PART_KNOB) + iw;
}

// How far the knob's outline or shadow reaches beyond its area.
static int32_t knob_growth(nu_obj_t *obj) {
    int32_t o = nu_obj_get_style_outline_width(obj, NU_PART_KNOB) + nu_obj_get_style_outline_pad(obj, NU_PART_KNOB);
    int32_t ox = nu_obj_get_style_shadow_offset_x(obj, NU_PART_KNOB);
    int32_t oy = nu_obj_get_style_shadow_offset_y(obj, NU_PART_KNOB);
    // Both shadow offsets count by their size, whatever their sign, so one number covers the
    // shadow on whichever side it falls.
    int32_t s = nu_obj_get_style_shadow_width(obj, NU_PART_KNOB) + nu_obj_get_style_shadow_spread(obj, NU_PART_KNOB) +
                (ox < 0 ? -ox : ox) + (oy < 0 ? -oy : oy);
    return o > s ? o : s;
}

// The area follows from the angles stored at the time of the call, so a moving knob needs one call
// before the change and one after it.
static void inv_knob_area(nu_obj_t *obj) {
    nu_point_t c;
    int32_t r = arc_center(obj, &c);
    nu_area_t a;
    knob_area(obj, &c, r, &a);
    int32_t g = knob_growth(obj);
    if (g > 0) nu_area_increase(&a, g, g);
    nu_obj_invalidate_area(obj, &a);
}

// ---- Angles ----

static void inv_arc_area(nu_obj_t *obj, int32_t start, int32_t end, uint32_t part) {
    if (!nu_obj_is_visible(obj) || start == end) return;
    int32_t rot = arc_of(obj)->rotation;
    if (start > 360) start -= 360;
    if (end > 360) end -= 360;
    start = norm360(start + rot);
    end = norm360(end + rot);
    nu_point_t c;
    int32_t r = arc_center(obj, &c);
    nu_area_t a;
    // The radius is passed in 16 unsigned bits, so a negative one is cut to 0 rather than wrapping
    // to a huge ring.
    nu_draw_arc_get_area(c.x, c.y, (uint16_t)(r < 0 ? 0 : r), start, end, nu_obj_get_style_arc_width(obj, part),
                         nu_obj_get_style_arc_rounded(obj, part) != 0, &a);
    nu_obj_invalidate_area(obj, &a);
}

// Clockwise distance from start to end: 135 to 45 gives 270. Equal angles give 0, while 0 to 360
// gives a full 360.
static int32_t span(int32_t start, int32_t end) {
    int32_t s = end - start;
    return s < 0 ? s + 360 : s;
}

// Moves one end of the indicator (is_start) or of the background and
// invalidates what changed: the whole object for a jump past half a turn,
// else the piece between the old and the new angle.
static void set_angle(nu_obj_t *obj, int32_t *field, int32_t *other, bool is_start, int32_t v, uint32_t part) {
    // One turn is taken off at most, so callers may pass up to 720. Exactly 360 is kept, because 0
    // to 360 must remain a full circle and not shrink to nothing.
    if (v > 360) v -= 360;
    int32_t old_span = is_start ? span(*field, *other) : span(*other, *field);
    int32_t new_span = is_start ? span(v, *other) : span(*other, v);
    int32_t old = *field;
    // Comparing the two spans tells growth from shrinking even across 360. With the start at 135,
    // an end going from 350 to 10 changes the span from 215 to 235, so d is 20 and not -340.
    int32_t d = new_span - old_span;
    bool indic = part == NU_PART_INDICATOR;
    // The knob's old place must be marked before the field changes, since it is computed from that
    // field; the call at the end marks the new place.
    if (indic) inv_knob_area(obj);
    *field = v;
    if (d > 180 || d < -180) {
        nu_obj_invalidate(obj);
    } else if (d != 0) {
        int32_t lo = old, hi = v;
        // The piece runs clockwise from the earlier angle to the later one.
        if ((is_start && d > 0) || (!is_start && d < 0)) lo = v, hi = old;
        inv_arc_area(obj, lo, hi, part);
    }
    if (indic) inv_knob_area(obj);
}

static void value_update(nu_obj_t *obj);

void nu_arc_set_start_angle(nu_obj_t *obj, int32_t start) {
    NU_CHECK_NULL(obj);
    nu_arc_t *a = arc_of(obj);
    set_angle(obj, &a->indic_angle_start, &a->indic_angle_end, true, start, NU_PART_INDICATOR);
}

void nu_arc_set_end_angle(nu_obj_t *obj, int32_t end) {
    NU_CHECK_NULL(obj);
    nu_arc_t *a = arc_of(obj);
    set_angle(obj, &a->indic_angle_end, &a->indic_angle_start, false, end, NU_PART_INDICATOR);
}

// Each step measures its change against the other end as stored at that moment, so the start is
// compared with the new end.
void nu_arc_set_angles(nu_obj_t *obj, int32_t start, int32_t end) {
    nu_arc_set_end_angle(obj, end);
    nu_arc_set_start_angle(obj, start);
}

void nu_arc_set_bg_start_angle(nu_obj_t *obj, int32_t start) {
    NU_CHECK_NULL(obj);
    nu_arc_t *a = arc_of(obj);
    set_angle(obj, &a->bg_angle_start, &a->bg_angle_end, true, start, NU_PART_MAIN);
    // The indicator is laid out between the background's ends, so moving one of them means mapping
    // the value again.
    value_update(obj);
}

void nu_arc_set_bg_end_angle(nu_obj_t *obj, int32_t end) {
    NU_CHECK_NULL(obj);
    nu_arc_t *a = arc_of(obj);
    set_angle(obj, &a->bg_angle_end, &a->bg_angle_start, false, end, NU_PART_MAIN);
    value_update(obj);
}

// The value is mapped twice, first with the new end and the old start; the second call leaves the
// final angles.
void nu_arc_set_bg_angles(nu_obj_t *obj, int32_t start, int32_t end) {
    nu_arc_set_bg_end_angle(obj, end);
    nu_arc_set_bg_start_angle(obj, start);
}

void nu_arc_set_rotation(nu_obj_t *obj, int32_t rotation) {
    NU_CHECK_NULL(obj);
    arc_of(obj)->rotation = rotation;
    // Everything drawn turns with the rotation, so the whole object is redrawn. The stored angles
    // do not contain it and need no new mapping.
    nu_obj_invalidate(obj);
}

// ---- Values ----

static void value_update(nu_obj_t *obj) {
    nu_arc_t *a = arc_of(obj);
    // An unset value has no place on the arc: whatever angles were set directly stay as they are.
    if (a->value == NU_ARC_VALUE_UNSET) return;
    int32_t bg_start = a->bg_angle_start, bg_end = bg_end_unwrapped(a), ang;
    switch (a->type) {
    case NU_ARC_MODE_SYMMETRICAL: {
        // The lower half of the range fills from the middle back towards the start, the upper half
        // from the middle on. For 0 to 100 on the default background, 0 covers 135 to 270, 50
        // covers nothing and 100 covers 270 to 405.
        int32_t mid_value = (int32_t)(((int64_t)a->min_value + a->max_value) / 2);
        int32_t m = (bg_start + bg_end) / 2;
        if (a->value < mid_value) {
            ang = nu_map(a->value, a->min_value, mid_value, bg_start, m);
            nu_arc_set_angles(obj, ang, m);
        } else {
            ang = nu_map(a->value, mid_value, a->max_value, m, bg_end);
            nu_arc_set_angles(obj, m, ang);
        }
        break;
    }
    case NU_ARC_MODE_REVERSE:
        // The output ends are swapped, so the indicator grows backwards from the background's end.
        // On the default background a value of 10 out of 100 maps to 378, stored as 18, and the
        // arc runs from there to 45.
        ang = nu_map(a->value, a->min_value, a->max_value, bg_end, bg_start);
        nu_arc_set_angles(obj, ang, a->bg_angle_end);
        break;
    default:
        // On the default background, 50 out of 100 maps to 270, and 100 maps to 405, which the
        // setter stores as 45.
        ang = nu_map(a->value, a->min_value, a->max_value, bg_start, bg_end);
        nu_arc_set_angles(obj, bg_start, ang);
        break;
    }
    // This keeps the angle before wrapping, 405 rather than 45, so that a drag can subtract the
    // background start from it and get a position along the sweep.
    a->last_angle = ang;
}

void nu_arc_set_value(nu_obj_t *obj, int32_t value) {
    NU_CHECK_NULL(obj);
    nu_arc_t *a = arc_of(obj);
    if (value == a->value) return;
    if (value > a->max_value) value = a->max_value;
    if (value < a->min_value) value = a->min_value;
    // The second comparison comes after clamping: asking for 150 while the value is already at a
    // maximum of 100 changes and redraws nothing.
    if (value == a->value) return;
    a->value = value;
    value_update(obj);
}

void nu_arc_set_range(nu_obj_t *obj, int32_t min, int32_t max) {
    NU_CHECK_NULL(obj);
    nu_arc_t *a = arc_of(obj);
    // An unchanged range still gives an unset value its minimum.
    if (min == a->min_value && max == a->max_value && a->value != NU_ARC_VALUE_UNSET) return;
    a->min_value = min;
    a->max_value = max;
    // The unset marker lies below any minimum above -32768, so this line also turns it into a real
    // value.
    if (a->value < min) a->value = min;
    if (a->value > max) a->value = max;
    value_update(obj);
}

void nu_arc_set_mode(nu_obj_t *obj, nu_arc_mode_t mode) {
    NU_CHECK_NULL(obj);
    nu_arc_t *a = arc_of(obj);
    int32_t v = a->value;
    // The field has two bits, and the mask keeps the mode within them.
    a->type = mode & 3;
    a->value = -1;    // the set below is never skipped
    // First put the indicator's fixed end where the new mode wants it: the middle, the
    // background's end or its start. Mapping the value then moves the other end.
    if (mode == NU_ARC_MODE_SYMMETRICAL) {
        int32_t m = (a->bg_angle_start + bg_end_unwrapped(a)) / 2;
        nu_arc_set_angles(obj, m, m);
    } else if (mode == NU_ARC_MODE_REVERSE) {
        nu_arc_set_end_angle(obj, a->bg_angle_end);
    } else {
        nu_arc_set_start_angle(obj, a->bg_angle_start);
    }
    // An unset value is clamped here like any other, so with the default range an arc that had
    // none leaves with its minimum.
    nu_arc_set_value(obj, v);
    // A remembered value of -1 was skipped as unchanged: map it anyway.
    value_update(obj);
}

void nu_arc_set_change_rate(nu_obj_t *obj, uint32_t rate) {
    NU_CHECK_NULL(obj);
    // Only drags obey this rate; keys and nu_arc_set_value change the value at once. A rate of 0
    // allows a drag no movement.
    arc_of(obj)->chg_rate = rate;
}

void nu_arc_set_knob_offset(nu_obj_t *obj, int32_t offset) {
    NU_CHECK_NULL(obj);
    // The offset moves only the knob as drawn and invalidated. The align and rotate helpers below
    // use knob_angle, which leaves it out.
    arc_of(obj)->knob_offset = (int16_t)offset;
}

// The angle getters return stored angles, without the rotation and wrapped: the default background
// reads 135 and 45.
int32_t nu_arc_get_angle_start(nu_obj_t *obj) { return arc_of(obj)->indic_angle_start; }
int32_t nu_arc_get_angle_end(nu_obj_t *obj) { return arc_of(obj)->indic_angle_end; }
int32_t nu_arc_get_bg_angle_start(nu_obj_t *obj) { return arc_of(obj)->bg_angle_start; }
int32_t nu_arc_get_bg_angle_end(nu_obj_t *obj) { return arc_of(obj)->bg_angle_end; }
// Gives NU_ARC_VALUE_UNSET as long as no value has been set.
int32_t nu_arc_get_value(const nu_obj_t *obj) { return arc_of(obj)->value; }
int32_t nu_arc_get_min_value(const nu_obj_t *obj) { return arc_of(obj)->min_value; }
int32_t nu_arc_get_max_value(const nu_obj_t *obj) { return arc_of(obj)->max_value; }
nu_arc_mode_t nu_arc_get_mode(const nu_obj_t *obj) { return (nu_arc_mode_t)arc_of(obj)->type; }
int32_t nu_arc_get_rotation(const nu_obj_t *obj) { return arc_of(obj)->rotation; }
int32_t nu_arc_get_knob_offset(const nu_obj_t *obj) { return arc_of(obj)->knob_offset; }

nu_obj_t *nu_arc_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_arc_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

// ---- Aligning other objects ----

void nu_arc_align_obj_to_angle(nu_obj_t *obj, nu_obj_t *other, int32_t r_offset) {
    NU_CHECK_NULL(obj);
    NU_CHECK_NULL(other);
    // The centre and radius come from the object's coordinates, so a pending layout has to be
    // applied first.
    nu_obj_update_layout(obj);
    nu_point_t c;
    int32_t r = arc_center(obj, &c);
    // The distance is measured from the middle line of the indicator ring; a positive offset moves
    // the other object outwards.
    int32_t rr = r - nu_obj_get_style_arc_width(obj, NU_PART_INDICATOR) / 2 + r_offset;
    int32_t ang = norm360(knob_angle(obj));
    int32_t x = (int32_t)(((int64_t)rr * nu_trigo_sin((int16_t)(ang + 90))) >> NU_TRIGO_SHIFT);
    int32_t y = (int32_t)(((int64_t)rr * nu_trigo_sin((int16_t)ang)) >> NU_TRIGO_SHIFT);
    nu_obj_align_to(other, obj, NU_ALIGN_CENTER, x, y);
}

void nu_arc_rotate_obj_to_angle(nu_obj_t *obj, nu_obj_t *other, int32_t r_offset) {
    NU_CHECK_NULL(obj);
    NU_CHECK_NULL(other);
    nu_obj_update_layout(obj);
    nu_point_t c;
    int32_t r = arc_center(obj, &c);
    int32_t rr = r - nu_obj_get_style_arc_width(obj, NU_PART_INDICATOR) / 2 + r_offset;
    // The object is first placed straight above the centre and then turned about it. The second
    // layout update gives it its new coordinates, from which the pivot is computed.
    nu_obj_align_to(other, obj, NU_ALIGN_CENTER, 0, -rr);
    nu_obj_update_layout(obj);
    nu_obj_set_style_transform_pivot_x(other, c.x - other->coords.x1, 0);
    nu_obj_set_style_transform_pivot_y(other, c.y - other->coords.y1, 0);
    // The rotation is in tenths of a degree. The object starts at 12 o'clock, which is 270 in arc
    // angles, hence the extra 900: a knob at 0 gives 900, a quarter turn to 3 o'clock, and one at
    // 270 gives 3600, a full turn.
    nu_obj_set_style_transform_rotation(other, knob_angle(obj) * 10 + 900, 0);
}

// ---- Dragging ----

static bool drag(nu_obj_t *obj, nu_indev_t *indev) {
    nu_arc_t *a = arc_of(obj);
    nu_point_t c, p;
    int32_t r = arc_center(obj, &c);
    nu_indev_get_point(indev, &p);
    p.x -= c.x;
    p.y -= c.y;
    int64_t d2 = (int64_t)p.x * p.x + (int64_t)p.y * p.y;
    if (!a->dragging) {
        // A press near the centre turns nothing.
        int32_t iw = nu_obj_get_style_arc_width(obj, NU_PART_INDICATOR);
        // Radius of the dead zone. With r = 100 and a width of 10 it is 80 under advanced hit
        // testing, else 90 less 22, which is 68. A press inside it does not end the attempt: a
        // later pressing event further out still starts the drag.
        int32_t rr = r - iw;
        if (nu_obj_has_flag(obj, NU_OBJ_FLAG_ADV_HITTEST)) rr -= iw;
        else rr -= rr / 4 > iw ? rr / 4 : iw;
        if (rr < 1) rr = 1;
        if (d2 <= (int64_t)rr * rr) return true;
        a->dragging = 1;
        // The rate limit counts from here, so the pointer's first step does not make the indicator
        // jump to it.
        a->last_tick = nu_tick_get();
        // The drag comes from the half of the range the value is in.
        a->min_close = a->last_angle - a->bg_angle_start <= (bg_end_unwrapped(a) - a->bg_angle_start) / 2;
        a->in_out = 1;
        r = rr;
    }
    // The centre itself has no direction. A drag already under way may pass over it and simply
    // skips this step.
    if (p.x == 0 && p.y == 0) return true;

    int32_t bg_start = a->bg_angle_start, bg_end = bg_end_unwrapped(a);
    int32_t range = bg_end - bg_start;
    // Now 0 is the background's start and range its end, whatever the rotation. On the default
    // background a pointer straight below the centre, at 90, becomes 315, which lies in the gap
    // beyond 270.
    int32_t angle = norm360((int32_t)nu_atan2(p.y, p.x) - a->rotation - bg_start);

    // Tolerance outside the ends: about a finger's width along the ring.
    int32_t dpi = (int32_t)nu_display_get_dpi(nu_obj_get_display(obj));
    int32_t finger = (50 * dpi + 80) / 160;
    if (finger < 1) finger = 1;
    // 628/100 stands for two pi. At 160 dpi the finger is 50 pixels; with r = 100 the
    // circumference is 628 and the tolerance 28 degrees.
    int64_t circ = (int64_t)(r > 0 ? r : 0) * 628 / 100;
    if (circ < 1) circ = 1;
    int32_t t = (int32_t)((int64_t)finger * 360 / circ);

    bool prev_min_close = a->min_close, prev_in_out = a->in_out;
    bool min_close, in_out;
    // With a range of 270 and a tolerance of 28, angles 0 to 270 are on the arc, 332 to 359 just
    // before its start and 271 to 298 just past its end. Those between 299 and 331 change nothing.
    if (angle <= range) {
        in_out = true;
        min_close = angle <= range / 2;
    } else if (360 - angle <= t) {
        in_out = false;
        min_close = true;
    } else if (angle - range <= t) {
        in_out = false;
        min_close = false;
    } else {
        return true;
    }
    int32_t last = a->last_angle - bg_start;
    int32_t delta = angle - last;
    if (!in_out) {
        // In the gap the value holds the end the drag came from.
        angle = prev_min_close ? 0 : range;
        min_close = prev_min_close;
    } else if (delta > 280 || delta < -280 || (!prev_in_out && min_close != prev_min_close)) {
        // Crossed the gap (or came back into the ring on the far side):
        // hold the end it came from until the pointer returns to it.
        angle = last > range / 2 ? range : 0;
        min_close = angle == 0;
        in_out = false;
    }
    // The side and the hold are remembered for the next event. After a hold, a pointer on the far
    // half keeps being held until it is back in the half it left.
    a->min_close = min_close;
    a->in_out = in_out;

    // Degrees allowed since the last accepted step: at 720 per second, 30 ms allow 21. Narrowing
    // the limit to 32 bits below is sound, because it is used only when smaller than the
    // difference it replaces.
    int64_t lim = (int64_t)nu_tick_elaps(a->last_tick) * a->chg_rate / 1000;
    delta = angle - last;
    if (delta > lim) delta = (int32_t)lim;
    if (delta < -lim) delta = (int32_t)-lim;
    angle = last + delta;

    // Half a value step, so that the truncating map rounds to the nearest.
    int64_t vrange = (int64_t)a->max_value - a->min_value;
    // For 270 degrees and values 0 to 10 a step is 27 degrees, and 13 are added. An empty range
    // has no step and skips the division.
    if (vrange != 0) angle += (int32_t)((((int64_t)range * 8) / vrange + 4) / 16);
    angle += bg_start;
    int32_t v = nu_map(angle, bg_start, bg_end, a->min_value, a->max_value);
    // Reverse mode counts from the far end: 30 in a range of 0 to 100 becomes 70.
    if (a->type == NU_ARC_MODE_REVERSE) v = a->max_value - v + a->min_value;
    if (v != a->value) {
        // The clock restarts when the value moves. Steps too small to reach the next value thus
        // add up over several events instead of being lost.
        a->last_tick = nu_tick_get();
        int32_t old = a->value;
        nu_arc_set_value(obj, v);
        // nu_arc_set_value may clamp back to the old value, so the event is sent only for a real
        // change.
        if (a->value != old && nu_obj_send_event(obj, NU_EVENT_VALUE_CHANGED, NULL) != NU_RESULT_OK) return false;
    }
    // Time spent held at an end does not pile up.
    if (v == a->min_value || v == a->max_value) a->last_tick = nu_tick_get();
    return true;
}

// ---- Class ----

static void arc_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_arc_t *a = arc_of(obj);
    a->rotation = 0;
    a->indic_angle_start = 135;
    a->indic_angle_end = 270;
    a->bg_angle_start = 135;
    a->bg_angle_end = 45;
    a->value = NU_ARC_VALUE_UNSET;
    a->min_value = 0;
    a->max_value = 100;
    a->type = NU_ARC_MODE_NORMAL;
    a->dragging = 0;
    a->min_close = 1;
    a->in_out = 0;
    a->chg_rate = 720;
    a->last_tick = nu_tick_get();
    a->last_angle = a->indic_angle_end;
    a->knob_offset = 0;
    nu_obj_add_flag(obj, NU_OBJ_FLAG_CLICKABLE);
    nu_obj_remove_flag(obj, NU_OBJ_FLAG_SCROLLABLE | NU_OBJ_FLAG_SCROLL_CHAIN_HOR | NU_OBJ_FLAG_SCROLL_CHAIN_VER);
    // This comes to 13 pixels, which the hit test adds both inside and outside the ring.
    nu_obj_set_ext_click_area(obj, 130 / 10);
}

// One arc of a part from start to end (stored angles; rotated here).
static void draw_part_arc(nu_obj_t *obj, nu_layer_t *layer, uint32_t part, const nu_point_t *c, int32_t radius,
                          int32_t start, int32_t end) {
    nu_draw_arc_dsc_t d;
    nu_draw_arc_dsc_init(&d);
    nu_obj_init_draw_arc_dsc(obj, part, &d);
    d.center = *c;
    // The radius goes into 16 unsigned bits; draw_arc calls this only with one above 0.
    d.radius = (uint16_t)radius;
    d.start_angle = norm360(start + arc_of(obj)->rotation);
    // The end is built from the start and the span, so it is not below the start and may pass 360:
    // 135 to 45 turned by 270 becomes 45 to 315, and unturned 135 to 405.
    d.end_angle = d.start_angle + span(start, end);
    nu_draw_arc(layer, &d);
}

static void draw_arc(nu_obj_t *obj, nu_layer_t *layer) {
    nu_arc_t *a = arc_of(obj);
    nu_point_t c;
    int32_t r = arc_center(obj, &c);
    if (r > 0) draw_part_arc(obj, layer, NU_PART_MAIN, &c, r, a->bg_angle_start, a->bg_angle_end);
    // The indicator is drawn on a smaller radius, reduced by its largest padding, over the
    // background; the knob comes last, on top of both.
    int32_t ir = r - max_pad(obj, NU_PART_INDICATOR);
    if (ir > 0) draw_part_arc(obj, layer, NU_PART_INDICATOR, &c, ir, a->indic_angle_start, a->indic_angle_end);
    nu_area_t k;
    knob_area(obj, &c, r, &k);
    nu_draw_rect_dsc_t kd;
    nu_draw_rect_dsc_init(&kd);
    nu_obj_init_draw_rect_dsc(obj, NU_PART_KNOB, &kd);
    nu_draw_rect(layer, &kd, &k);
}

static void arc_event(const nu_obj_class_t *, nu_event_t *e) {
    if (nu_obj_event_base(&nu_arc_class, e) != NU_RESULT_OK) return;
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    nu_arc_t *a = arc_of(obj);
    nu_indev_t *indev = nu_indev_active();
    // Events can arrive without an active input device; they then match neither the pointer nor
    // the encoder case.
    uint32_t type = indev != NULL ? nu_indev_get_type(indev) : (uint32_t)NU_INDEV_TYPE_NONE;
    switch (nu_event_get_code(e)) {
    case NU_EVENT_PRESSING:
        if (type == NU_INDEV_TYPE_POINTER) drag(obj, indev);
        break;
    case NU_EVENT_PRESS_LOST:
    case NU_EVENT_RELEASED:
        // The next press must pass the dead zone test again and starts a fresh rate limit.
        a->dragging = 0;
        if (type == NU_INDEV_TYPE_ENCODER && nu_group_get_editing(nu_obj_get_group(obj)))
            nu_group_set_editing(nu_obj_get_group(obj), false);
        break;
    case NU_EVENT_KEY:
    case NU_EVENT_ROTARY: {
        int32_t diff = 0;
        if (nu_event_get_code(e) == NU_EVENT_ROTARY) {
            diff = nu_event_get_rotary_diff(e);
        } else {
            uint32_t k = nu_event_get_key(e);
            if (k == NU_KEY_RIGHT || k == NU_KEY_UP) diff = 1;
            else if (k == NU_KEY_LEFT || k == NU_KEY_DOWN) diff = -1;
        }
        if (diff == 0) break;
        int32_t old = a->value;
        // A step on an unset value lands just above -32768 and is clamped, so with the default
        // range the first key press sets the minimum.
        nu_arc_set_value(obj, (int32_t)((int64_t)a->value + diff));
        if (a->value != old) nu_obj_send_event(obj, NU_EVENT_VALUE_CHANGED, NULL);
        break;
    }
    case NU_EVENT_HIT_TEST: {
        nu_hit_test_info_t *info = static_cast<nu_hit_test_info_t *>(nu_event_get_hit_test_info(e));
        nu_point_t c;
        int32_t r = arc_center(obj, &c);
        int32_t ext = obj->spec_attr != NULL ? obj->spec_attr->ext_click_area : 0;
        // With r = 100, a width of 20 and 13 extra pixels, hits lie between 67 and 113 pixels from
        // the centre. When the inner bound is not above 0, the whole disc counts.
        int64_t inner = (int64_t)r - nu_obj_get_style_arc_width(obj, NU_PART_MAIN) - ext, outer = (int64_t)r + ext;
        int64_t dx = info->point->x - c.x, dy = info->point->y - c.y, d2 = dx * dx + dy * dy;
        info->res = !(inner > 0 && d2 < inner * inner) && d2 <= outer * outer;
        break;
    }
    case NU_EVENT_REFR_EXT_DRAW_SIZE: {
        int32_t g = knob_growth(obj);
        if (g < 0) g = 0;
        // The knob reaches past the ring by its padding and growth, while the MAIN padding already
        // leaves room for it inside the object.
        nu_event_set_ext_draw_size(e, g + max_pad(obj, NU_PART_KNOB) - max_pad(obj, NU_PART_MAIN) + 2);
        break;
    }
    case NU_EVENT_DRAW_MAIN: draw_arc(obj, static_cast<nu_layer_t *>(nu_event_get_layer(e))); break;
    default: break;
    }
}

// ---- Spinner ----

static void end_angle_exec(void *var, int32_t v) { nu_arc_set_end_angle(static_cast<nu_obj_t *>(var), v); }
static void start_angle_exec(void *var, int32_t v) { nu_arc_set_start_angle(static_cast<nu_obj_t *>(var), v); }

void nu_spinner_set_anim_params(nu_obj_t *obj, uint32_t t, uint32_t angle) {
    NU_CHECK_NULL(obj);
    // Animations from an earlier call are removed first, so a new setting replaces them instead of
    // running beside them.
    nu_anim_delete(obj, NULL);
    nu_anim_t a;
    nu_anim_init(&a);
    nu_anim_set_var(&a, obj);
    nu_anim_set_exec_cb(&a, end_angle_exec);
    // The end goes from angle to angle plus 360, a whole turn, so the endless repeat joins without
    // a jump. set_angle takes off one turn: with 200, the final 560 is stored as 200 again.
    nu_anim_set_values(&a, (int32_t)angle, (int32_t)angle + 360);
    nu_anim_set_duration(&a, t);
    nu_anim_set_repeat_count(&a, NU_ANIM_REPEAT_INFINITE);
    nu_anim_set_path_cb(&a, nu_anim_path_linear);
    nu_anim_start(&a);

    // The second animation reuses the descriptor, keeping the object, duration and repeat count.
    // The start turns along a curve while the end turns evenly, so the visible arc grows and
    // shrinks within each cycle.
    nu_anim_set_exec_cb(&a, start_angle_exec);
    nu_anim_set_values(&a, 0, 360);
    nu_anim_set_path_cb(&a, nu_anim_path_custom_bezier3);
    nu_anim_set_bezier3_param(&a, 430, 593, 0, 1024);
    nu_anim_start(&a);

    nu_arc_set_bg_angles(obj, 0, 360);
    // Turning by 270 moves angle 0 from 3 o'clock to 12 o'clock.
    nu_arc_set_rotation(obj, 270);
}

nu_obj_t *nu_spinner_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_spinner_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

static void spinner_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    // Without clicks the spinner takes no drags, so the animations alone move its ends.
    nu_obj_remove_flag(obj, NU_OBJ_FLAG_CLICKABLE);
    nu_spinner_set_anim_params(obj, 1000, 200);
}
