// Slider: knob placement and drawing, pointer drags that pick the knob and
// the value from the point, keys and an encoder.
#include "toolkit/widgets/nu_slider.h"
#include "toolkit/core/nu_indev.h"
#include "toolkit/core/nu_group.h"

// Draws the knobs of a bar-based control and turns input into changes of the bar's two values.
// Drawing computes the knob areas from the bar's indicator area and stores them in the record;
// drag picking and hit testing then read those stored areas, so they work with the positions of
// the last draw. A pointer press stores its point, the presses that follow start a drag once the
// point has moved far enough, and the release applies the last point and clears the drag state.
// Keys and encoder turns take a separate path that steps the focused knob through the bar's
// animated setters. Sending VALUE_CHANGED may delete the object, so nothing may touch it after a
// failed send.
static void slider_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void slider_event(const nu_obj_class_t *, nu_event_t *e);

// There is no destructor: value_to_set points into the object's own record and the slider
// allocates nothing of its own.
const nu_obj_class_t nu_slider_class = {&nu_bar_class, slider_constructor, NULL, slider_event, NULL, "slider", 0, 0,
                                        NU_OBJ_CLASS_EDITABLE_TRUE, NU_OBJ_CLASS_GROUP_DEF_TRUE,
                                        sizeof(nu_slider_t), 0};

// The cast relies on the bar, and with it the object, standing at the very start of the slider
// record. Constness is dropped so that getters and drawing can share this one helper.
static nu_slider_t *slider_of(const nu_obj_t *obj) {
    return reinterpret_cast<nu_slider_t *>(const_cast<nu_obj_t *>(obj));
}

nu_obj_t *nu_slider_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_slider_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

void nu_slider_set_value(nu_obj_t *obj, int32_t value, bool anim) { nu_bar_set_value(obj, value, anim); }
void nu_slider_set_left_value(nu_obj_t *obj, int32_t value, bool anim) { nu_bar_set_start_value(obj, value, anim); }
void nu_slider_set_range(nu_obj_t *obj, int32_t min, int32_t max) { nu_bar_set_range(obj, min, max); }
// The plain cast works because each slider mode is defined from the bar mode of the same meaning;
// a mode added to one enum must be added to the other.
void nu_slider_set_mode(nu_obj_t *obj, nu_slider_mode_t mode) { nu_bar_set_mode(obj, (nu_bar_mode_t)mode); }
int32_t nu_slider_get_value(const nu_obj_t *obj) { return nu_bar_get_value(obj); }
int32_t nu_slider_get_left_value(const nu_obj_t *obj) { return nu_bar_get_start_value(obj); }
int32_t nu_slider_get_min_value(const nu_obj_t *obj) { return nu_bar_get_min_value(obj); }
int32_t nu_slider_get_max_value(const nu_obj_t *obj) { return nu_bar_get_max_value(obj); }
nu_slider_mode_t nu_slider_get_mode(nu_obj_t *obj) { return (nu_slider_mode_t)nu_bar_get_mode(obj); }
bool nu_slider_is_symmetrical(nu_obj_t *obj) { return nu_bar_is_symmetrical(obj); }
bool nu_slider_is_dragged(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    // The bit is set when a drag has picked its value, not at the press, so a press still short of
    // the scroll limit answers false.
    return slider_of(obj)->dragging;
}

// Orientation is worked out from the current size at each call, so a resize can flip it; a square
// counts as horizontal.
static bool is_hor(const nu_obj_t *obj) { return nu_obj_get_width(obj) >= nu_obj_get_height(obj); }

// The indicator grows from the far end: the range was given downwards, or
// (horizontal only) the base direction is right to left.
static bool grows_reversed(nu_obj_t *obj) {
    bool rtl = nu_obj_get_style_base_dir(obj, NU_PART_MAIN) == 1;
    // The comparison acts as an exclusive or: a downward range in a horizontal right-to-left
    // slider reverses twice and grows left to right again. When vertical, the result is just
    // val_reversed.
    return slider_of(obj)->bar.val_reversed != (rtl && is_hor(obj));
}

static void position_knob(nu_obj_t *obj, nu_area_t *a, int32_t centre, bool hor) {
    if (hor) {
        int32_t k = nu_obj_get_height(obj);
        // The knob is a square whose side is the slider's short side, with inclusive edges: height
        // 20 and centre 100 give x1 = 90 and x2 = 109.
        a->x1 = centre - (k >> 1);
        a->x2 = a->x1 + k - 1;
        a->y1 = obj->coords.y1;
        a->y2 = obj->coords.y2;
    } else {
        int32_t k = nu_obj_get_width(obj);
        a->y1 = centre - (k >> 1);
        a->y2 = a->y1 + k - 1;
        a->x1 = obj->coords.x1;
        a->x2 = obj->coords.x2;
    }
    int32_t tw = nu_obj_get_style_transform_width(obj, NU_PART_KNOB);
    int32_t th = nu_obj_get_style_transform_height(obj, NU_PART_KNOB);
    // Padding and the transform size widen the square on both sides, so the stored area is the
    // knob as drawn and not the bare square.
    a->x1 -= nu_obj_get_style_pad_left(obj, NU_PART_KNOB) + tw;
    a->x2 += nu_obj_get_style_pad_right(obj, NU_PART_KNOB) + tw;
    a->y1 -= nu_obj_get_style_pad_top(obj, NU_PART_KNOB) + th;
    a->y2 += nu_obj_get_style_pad_bottom(obj, NU_PART_KNOB) + th;
}

static void draw_knobs(nu_obj_t *obj, nu_layer_t *layer) {
    nu_slider_t *s = slider_of(obj);
    const nu_area_t *ia = &s->bar.indic_area;
    bool hor = is_hor(obj), rev = grows_reversed(obj);
    int32_t centre;
    // Below zero a symmetrical indicator stretches the other way, so its moving end, where the
    // knob belongs, is the opposite edge from the usual one.
    if (nu_bar_is_symmetrical(obj) && s->bar.cur_value < 0) {
        centre = hor ? (rev ? ia->x2 : ia->x1) : (s->bar.val_reversed ? ia->y1 : ia->y2);
    } else {
        centre = hor ? (rev ? ia->x1 : ia->x2) : (rev ? ia->y2 : ia->y1);
    }
    nu_draw_rect_dsc_t dsc;
    nu_draw_rect_dsc_init(&dsc);
    nu_obj_init_draw_rect_dsc(obj, NU_PART_KNOB, &dsc);
    // The area is kept in the record because pick_value and the hit test read it later.
    position_knob(obj, &s->right_knob_area, centre, hor);
    nu_draw_rect_dsc_t start = dsc;    // the queued copy keeps no link to this one
    nu_draw_rect(layer, &dsc, &s->right_knob_area);
    if (s->bar.mode == NU_BAR_MODE_RANGE) {
        // The second knob sits at the edge opposite the first, and being drawn later it lies on
        // top where the two overlap.
        centre = hor ? (rev ? ia->x2 : ia->x1) : (rev ? ia->y1 : ia->y2);
        position_knob(obj, &s->left_knob_area, centre, hor);
        nu_draw_rect(layer, &start, &s->left_knob_area);
    }
}

static int32_t area_centre(const nu_area_t *a, bool hor) { return hor ? (a->x1 + a->x2) / 2 : (a->y1 + a->y2) / 2; }

// Which bar field a new drag changes.
static int32_t *pick_value(nu_obj_t *obj, const nu_point_t *p) {
    nu_slider_t *s = slider_of(obj);
    // Outside range mode there is only one knob, so the stored left area is not consulted.
    if (s->bar.mode != NU_BAR_MODE_RANGE) return &s->bar.cur_value;
    bool hor = is_hor(obj), rev = grows_reversed(obj);
    const nu_area_t *r = &s->right_knob_area, *l = &s->left_knob_area;
    // A point beyond the outer side of a knob belongs to that knob. This settles the case of
    // overlapping knobs, where distances alone could pick the one that cannot move that way. The
    // four branches are the four growth directions.
    if (hor && !rev) {
        if (p->x > r->x2) return &s->bar.cur_value;
        if (p->x < l->x1) return &s->bar.start_value;
    } else if (hor) {
        if (p->x < r->x1) return &s->bar.cur_value;
        if (p->x > l->x2) return &s->bar.start_value;
    } else if (s->bar.val_reversed) {
        if (p->y > r->y2) return &s->bar.cur_value;
        if (p->y < l->y1) return &s->bar.start_value;
    } else {
        if (p->y < r->y1) return &s->bar.cur_value;
        if (p->y > l->y2) return &s->bar.start_value;
    }
    int32_t at = hor ? p->x : p->y;
    int32_t dr = at - area_centre(r, hor), dl = at - area_centre(l, hor);
    if (dr < 0) dr = -dr;
    if (dl < 0) dl = -dl;
    // Between the outer sides the nearer centre wins and a tie goes to the left knob: with centres
    // at 80 and 40, a point at 65 gives 15 against 25 and picks cur_value, while 60 gives 20
    // against 20 and picks start_value.
    s->left_knob_focus = dr < dl ? 0 : 1;
    return dr < dl ? &s->bar.cur_value : &s->bar.start_value;
}

// The value at a point, in 64 bits; a content length of 0 takes the offset.
static int32_t value_at(nu_obj_t *obj, const nu_point_t *p) {
    nu_slider_t *s = slider_of(obj);
    int64_t range = (int64_t)s->bar.max_value - s->bar.min_value;
    int32_t ofs, len;
    if (is_hor(obj)) {
        int32_t pl = nu_obj_get_style_pad_left(obj, NU_PART_MAIN), pr = nu_obj_get_style_pad_right(obj, NU_PART_MAIN);
        // The offset is measured from the content edge where the range begins, which is the right
        // edge when growth is reversed. It may be negative or exceed len; the caller clamps the
        // resulting value.
        ofs = grows_reversed(obj) ? (obj->coords.x2 - pr) - p->x : p->x - (obj->coords.x1 + pl);
        len = nu_obj_get_width(obj) - pl - pr;
    } else {
        int32_t pt = nu_obj_get_style_pad_top(obj, NU_PART_MAIN), pb = nu_obj_get_style_pad_bottom(obj, NU_PART_MAIN);
        // An upright slider has its minimum at the bottom unless the range is reversed, so the
        // offset counts upwards from there.
        ofs = !s->bar.val_reversed ? (obj->coords.y2 - pb) - p->y : p->y - (obj->coords.y1 + pt);
        len = nu_obj_get_height(obj) - pt - pb;
    }
    if (len == 0) return ofs;
    // Adding half the length rounds to the nearest value: a range of 0 to 50 over 100 pixels at
    // offset 41 gives (2050 + 50) / 100 = 21.
    int64_t v = (range * ofs + len / 2) / len + s->bar.min_value;
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

// Answers false when a handler of VALUE_CHANGED deleted the slider.
static bool update_knob_pos(nu_obj_t *obj, bool check) {
    nu_slider_t *s = slider_of(obj);
    nu_indev_t *indev = nu_indev_active();
    // Releases from keys or an encoder also arrive here; they carry no point to follow, and true
    // lets the caller go on with its own handling.
    if (indev == NULL || nu_indev_get_type(indev) != NU_INDEV_TYPE_POINTER) return true;
    // Once some object is being scrolled by this device, the movement belongs to the scroll and
    // must not change the value.
    if (nu_indev_get_scroll_obj(indev) != NULL) return true;
    nu_point_t p;
    nu_indev_get_point(indev, &p);
    bool hor = is_hor(obj);
    // Only movement along the slider's axis counts towards the limit: with a limit of 10, 9 pixels
    // do nothing and 10 start the drag. A release passes check as false, so a short tap still
    // moves a knob.
    if (check && !s->dragging) {
        int32_t ofs = hor ? p.x - s->pressed_point.x : p.y - s->pressed_point.y;
        if (ofs < 0) ofs = -ofs;
        if (ofs < indev->scroll_limit) return true;
    }
    // The field is picked once and kept until release; picking on every move would let the drag
    // switch knobs when they meet.
    if (s->value_to_set == NULL) {
        s->dragging = 1;
        s->value_to_set = pick_value(obj, &p);
    }
    int32_t v = value_at(obj, &p);
    int32_t lo, hi;
    // Each knob is bounded by the other, so start_value cannot be dragged past cur_value or the
    // reverse.
    if (s->value_to_set == &s->bar.start_value) {
        lo = s->bar.min_value;
        hi = s->bar.cur_value;
    } else {
        lo = s->bar.start_value;
        hi = s->bar.max_value;
    }
    if (v > hi) v = hi;
    if (v < lo) v = lo;
    // A move that rounds to the same value sends no event and leaves the scroll flags alone.
    if (v == *s->value_to_set) return true;
    *s->value_to_set = v;
    // The parent must not scroll along the drag.
    nu_obj_remove_flag(obj, hor ? NU_OBJ_FLAG_SCROLL_CHAIN_VER : NU_OBJ_FLAG_SCROLL_CHAIN_HOR);
    // The value was written straight into the bar's field, bypassing its setter, so the redraw has
    // to be requested here.
    nu_obj_invalidate(obj);
    return nu_obj_send_event(obj, NU_EVENT_VALUE_CHANGED, NULL) == NU_RESULT_OK;
}

static void slider_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_slider_t *s = slider_of(obj);
    s->dragging = 0;
    s->left_knob_focus = 0;
    s->value_to_set = NULL;
    nu_obj_remove_flag(obj, NU_OBJ_FLAG_SCROLL_CHAIN_HOR | NU_OBJ_FLAG_SCROLLABLE);
    nu_obj_add_flag(obj, NU_OBJ_FLAG_SCROLL_ON_FOCUS);
    // The extra click margin is a twentieth of the display's dots per inch, rounded, and at least
    // 1: 130 gives 140 / 20 = 7.
    int32_t e = ((int32_t)nu_display_get_dpi(nu_obj_get_display(obj)) + 10) / 20;
    nu_obj_set_ext_click_area(obj, e > 1 ? e : 1);
}

static int32_t max4(int32_t a, int32_t b, int32_t c, int32_t d) {
    int32_t m = a > b ? a : b;
    m = m > c ? m : c;
    return m > d ? m : d;
}

// Steps the focused knob's value by diff, animated, and reports it.
static void step_value(nu_obj_t *obj, int32_t diff) {
    nu_slider_t *s = slider_of(obj);
    if (s->left_knob_focus) nu_bar_set_start_value(obj, nu_bar_get_start_value(obj) + diff, true);
    else nu_bar_set_value(obj, nu_bar_get_value(obj) + diff, true);
    // Unlike a drag, a step reports without comparing old and new values. A handler may delete the
    // slider here, so callers must not use it afterwards.
    nu_obj_send_event(obj, NU_EVENT_VALUE_CHANGED, NULL);
}

static void slider_event(const nu_obj_class_t *, nu_event_t *e) {
    // The bar handles the event first, and any result but OK ends the work before the object is
    // read again.
    if (nu_obj_event_base(&nu_slider_class, e) != NU_RESULT_OK) return;
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    nu_slider_t *s = slider_of(obj);
    uint32_t code = nu_event_get_code(e);
    nu_indev_t *indev = nu_indev_active();
    uint32_t type = indev != NULL ? nu_indev_get_type(indev) : (uint32_t)NU_INDEV_TYPE_NONE;
    switch (code) {
    case NU_EVENT_PRESSED:
        if (indev != NULL) nu_indev_get_point(indev, &s->pressed_point);
        break;
    case NU_EVENT_PRESSING: update_knob_pos(obj, true); break;
    case NU_EVENT_PRESS_LOST:
    case NU_EVENT_RELEASED: {
        // On false the slider no longer exists, so even clearing the drag fields would write to a
        // deleted object.
        if (!update_knob_pos(obj, false)) return;
        s->dragging = 0;
        s->value_to_set = NULL;
        nu_obj_invalidate(obj);
        nu_group_t *g = nu_obj_get_group(obj);
        if (type == NU_INDEV_TYPE_ENCODER && nu_group_get_editing(g)) {
            // In range mode the first encoder release while editing moves the focus from the right
            // knob to the left, and the second returns it and leaves editing. In the other modes a
            // single release ends editing.
            if (s->bar.mode == NU_BAR_MODE_RANGE && !s->left_knob_focus) {
                s->left_knob_focus = 1;
            } else {
                s->left_knob_focus = 0;
                nu_group_set_editing(g, false);
            }
        } else if (type == NU_INDEV_TYPE_POINTER) {
            // Gives back the scroll chain flag that update_knob_pos took away for the drag; both
            // places must choose the same flag for an orientation.
            nu_obj_add_flag(obj, is_hor(obj) ? NU_OBJ_FLAG_SCROLL_CHAIN_VER : NU_OBJ_FLAG_SCROLL_CHAIN_HOR);
        }
        break;
    }
    case NU_EVENT_FOCUSED:
        // Focus gained by keys or encoder begins at the right knob. For a pointer the focus is
        // left to pick_value.
        if (type == NU_INDEV_TYPE_KEYPAD || type == NU_INDEV_TYPE_ENCODER) s->left_knob_focus = 0;
        break;
    case NU_EVENT_KEY: {
        uint32_t k = nu_event_get_key(e);
        // Right and up both add one, whatever the orientation or growth direction.
        if (k == NU_KEY_RIGHT || k == NU_KEY_UP) step_value(obj, 1);
        else if (k == NU_KEY_LEFT || k == NU_KEY_DOWN) step_value(obj, -1);
        break;
    }
    case NU_EVENT_ROTARY: step_value(obj, nu_event_get_rotary_diff(e)); break;
    case NU_EVENT_HIT_TEST: {
        nu_hit_test_info_t *info = static_cast<nu_hit_test_info_t *>(nu_event_get_hit_test_info(e));
        int32_t ext = obj->spec_attr != NULL ? obj->spec_attr->ext_click_area : 0;
        nu_area_t a = s->right_knob_area;
        // A copy is enlarged, so the stored knob area keeps its drawn size. Only knobs count as
        // hits here, not the track between them.
        nu_area_increase(&a, ext, ext);
        info->res = nu_area_contains_point(&a, info->point, 0);
        // The left area is written only while range mode draws, so in other modes it may be stale
        // or unset.
        if (!info->res && s->bar.mode == NU_BAR_MODE_RANGE) {
            a = s->left_knob_area;
            nu_area_increase(&a, ext, ext);
            info->res = nu_area_contains_point(&a, info->point, 0);
        }
        break;
    }
    case NU_EVENT_REFR_EXT_DRAW_SIZE: {
        int32_t tw = nu_obj_get_style_transform_width(obj, NU_PART_KNOB);
        int32_t th = nu_obj_get_style_transform_height(obj, NU_PART_KNOB);
        int32_t w = nu_obj_get_width(obj) + 2 * tw, h = nu_obj_get_height(obj) + 2 * th;
        int32_t pad = max4(nu_obj_get_style_pad_left(obj, NU_PART_KNOB), nu_obj_get_style_pad_right(obj, NU_PART_KNOB),
                           nu_obj_get_style_pad_top(obj, NU_PART_KNOB), nu_obj_get_style_pad_bottom(obj, NU_PART_KNOB));
        // The knob is centred on the indicator's end, so half of the short side can stick out: 200
        // by 20 with padding 4 and no transform gives 10 + 4 + 2 = 16, plus what the knob's own
        // style needs.
        nu_event_set_ext_draw_size(e, (w < h ? w : h) / 2 + pad + 2 + nu_obj_calculate_ext_draw_size(obj, NU_PART_KNOB));
        break;
    }
    case NU_EVENT_SIZE_CHANGED:
        // Scrolling across the slider is passed on to the parent, while scrolling along it is kept
        // for dragging.
        if (is_hor(obj)) {
            nu_obj_add_flag(obj, NU_OBJ_FLAG_SCROLL_CHAIN_VER);
            nu_obj_remove_flag(obj, NU_OBJ_FLAG_SCROLL_CHAIN_HOR);
        } else {
            nu_obj_add_flag(obj, NU_OBJ_FLAG_SCROLL_CHAIN_HOR);
            nu_obj_remove_flag(obj, NU_OBJ_FLAG_SCROLL_CHAIN_VER);
        }
        // The extra draw size depends on width and height, so it has to be worked out again after
        // a resize.
        nu_obj_refresh_ext_draw_size(obj);
        break;
    case NU_EVENT_DRAW_MAIN: draw_knobs(obj, static_cast<nu_layer_t *>(nu_event_get_layer(e))); break;
    default: break;
    }
}
