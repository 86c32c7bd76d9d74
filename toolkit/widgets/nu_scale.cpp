// Scale: tick geometry for the linear and round modes, per-tick styles from
// the sections, labels, the main line or arc with the sections drawn over
// it, and the needles.
#include "toolkit/widgets/nu_scale.h"
#include "toolkit/widgets/nu_image.h"
#include "toolkit/widgets/nu_line.h"
#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/draw/nu_draw_label.h"
#include "toolkit/draw/nu_draw_shapes.h"
#include <stdio.h>

// Draws a measuring scale from the fields the setters store, working out the geometry afresh on
// each draw. draw_scale first finds the end ticks of the sections, then draws ticks and labels,
// then the main line or arc. In the linear modes the tick pass also records end widths and
// positions, which the main line reads afterwards, so the order matters; the arc needs just the
// ranges and angles. Needles stand apart from drawing: a call computes their position once and
// hands it to the line or image object.
static void scale_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void scale_destructor(const nu_obj_class_t *, nu_obj_t *obj);
static void scale_event(const nu_obj_class_t *, nu_event_t *e);

const nu_obj_class_t nu_scale_class = {&nu_obj_class, scale_constructor, scale_destructor, scale_event, NULL,
                                       "scale", 0, 0, NU_OBJ_CLASS_EDITABLE_TRUE, NU_OBJ_CLASS_GROUP_DEF_INHERIT,
                                       sizeof(nu_scale_t), 0};

// The two points a line needle shows, kept for that line alone.
typedef struct {
    // Compared by address, so an entry can outlive its line; needle_points drops such entries when
    // its walk meets them.
    const nu_obj_t *line;
    // Doubles as the proof of identity: the entry counts as this line's while the line's
    // point_array still equals this pointer.
    nu_point_t *points;
} nu_scale_needle_t;

// The cast works because obj is the first member of nu_scale_t. It checks no type and drops const,
// so the object must be a scale and the getters must not write through the result.
static nu_scale_t *scale_of(const nu_obj_t *obj) {
    return reinterpret_cast<nu_scale_t *>(const_cast<nu_obj_t *>(obj));
}

static bool is_round(const nu_scale_t *s) {
    return s->mode == NU_SCALE_MODE_ROUND_INNER || s->mode == NU_SCALE_MODE_ROUND_OUTER;
}
static bool is_vertical(const nu_scale_t *s) {
    return s->mode == NU_SCALE_MODE_VERTICAL_LEFT || s->mode == NU_SCALE_MODE_VERTICAL_RIGHT;
}

nu_obj_t *nu_scale_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_scale_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

// Asks for a redraw and nothing more. Needles set earlier keep their old angle after a change of
// range, angle range or rotation, until their value is set again.
static void changed(nu_obj_t *obj) { nu_obj_invalidate(obj); }

void nu_scale_set_mode(nu_obj_t *obj, nu_scale_mode_t mode) {
    NU_CHECK_NULL(obj);
    scale_of(obj)->mode = mode;
    changed(obj);
}

void nu_scale_set_total_tick_count(nu_obj_t *obj, uint32_t total_tick_count) {
    NU_CHECK_NULL(obj);
    // The field has 15 bits, so larger counts wrap: 32768 is stored as 0 and 32769 as 1. With a
    // count of 0 or 1 draw_scale draws nothing.
    scale_of(obj)->total_tick_count = total_tick_count & 0x7FFF;
    changed(obj);
}

void nu_scale_set_major_tick_every(nu_obj_t *obj, uint32_t major_tick_every) {
    NU_CHECK_NULL(obj);
    // 0 is a valid value and means that no tick is major, which also leaves the scale without
    // labels.
    scale_of(obj)->major_tick_every = major_tick_every & 0x7FFF;
    changed(obj);
}

void nu_scale_set_label_show(nu_obj_t *obj, bool show_label) {
    NU_CHECK_NULL(obj);
    scale_of(obj)->label_enabled = show_label;
    changed(obj);
}

void nu_scale_set_range(nu_obj_t *obj, int32_t min, int32_t max) {
    NU_CHECK_NULL(obj);
    scale_of(obj)->range_min = min;
    scale_of(obj)->range_max = max;
    changed(obj);
}

void nu_scale_set_angle_range(nu_obj_t *obj, uint32_t max_angle) {
    NU_CHECK_NULL(obj);
    // Whole degrees, as is the rotation; tick_angle turns both into tenths.
    scale_of(obj)->angle_range = max_angle;
    changed(obj);
}

void nu_scale_set_rotation(nu_obj_t *obj, int32_t rotation) {
    NU_CHECK_NULL(obj);
    // Angle 0 points right and angles grow clockwise, since y grows downwards on the screen.
    scale_of(obj)->rotation = rotation;
    changed(obj);
}

void nu_scale_set_text_src(nu_obj_t *obj, const char *const *txt_src) {
    NU_CHECK_NULL(obj);
    nu_scale_t *s = scale_of(obj);
    // The array pointer itself is kept and read again on each draw, so the array and its strings
    // must stay valid as long as the scale shows them.
    s->txt_src = txt_src;
    s->custom_label_cnt = 0;
    // Counts up to the closing NULL, which the array must therefore have: {"lo", "hi", NULL} gives
    // 2. With a NULL txt_src the count stays 0 and the labels go back to numbers.
    if (txt_src != NULL)
        while (txt_src[s->custom_label_cnt] != NULL) s->custom_label_cnt++;
    changed(obj);
}

void nu_scale_set_post_draw(nu_obj_t *obj, bool en) {
    NU_CHECK_NULL(obj);
    scale_of(obj)->post_draw = en;
    changed(obj);
}

nu_scale_section_t *nu_scale_add_section(nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    // New sections go to the head of the list, which is why section_first starts from the tail.
    nu_scale_section_t *sec = static_cast<nu_scale_section_t *>(nu_ll_push_front(&scale_of(obj)->section_ll));
    // The zeroed range is 0 to 0, so until it is given a range the section holds the ticks whose
    // value is 0. The null styles mean that the object's own styles apply.
    nu_memset(sec, 0, sizeof *sec);
    sec->first_tick_idx_in_section = NU_SCALE_TICK_IDX_NONE;
    sec->last_tick_idx_in_section = NU_SCALE_TICK_IDX_NONE;
    return sec;
}

// A section has no link to its scale, so no redraw is asked for here; the new range shows at the
// next draw.
void nu_scale_section_set_range(nu_scale_section_t *section, int32_t minor_range, int32_t major_range) {
    if (section == NULL) return;
    section->minor_range = minor_range;
    section->major_range = major_range;
}

// Keeps the pointer, so the style must outlive its use by the section. Passing NULL gives the part
// back to the object's own style, and parts other than these three are ignored.
void nu_scale_section_set_style(nu_scale_section_t *section, uint32_t part, const nu_style_t *section_part_style) {
    if (section == NULL) return;
    switch (part) {
    case NU_PART_MAIN: section->main_style = section_part_style; break;
    case NU_PART_INDICATOR: section->indicator_style = section_part_style; break;
    case NU_PART_ITEMS: section->items_style = section_part_style; break;
    default: break;
    }
}

nu_scale_mode_t nu_scale_get_mode(const nu_obj_t *obj) { return (nu_scale_mode_t)scale_of(obj)->mode; }
int32_t nu_scale_get_total_tick_count(const nu_obj_t *obj) { return scale_of(obj)->total_tick_count; }
int32_t nu_scale_get_major_tick_every(const nu_obj_t *obj) { return scale_of(obj)->major_tick_every; }
bool nu_scale_get_label_show(const nu_obj_t *obj) { return scale_of(obj)->label_enabled; }
uint32_t nu_scale_get_angle_range(const nu_obj_t *obj) { return scale_of(obj)->angle_range; }
int32_t nu_scale_get_range_min_value(const nu_obj_t *obj) { return scale_of(obj)->range_min; }
int32_t nu_scale_get_range_max_value(const nu_obj_t *obj) { return scale_of(obj)->range_max; }

// Needles.

// The needle's angle in degrees from the start of the scale: 0 below the
// range (and on an empty range), the whole angle range above it.
static int32_t needle_angle(const nu_scale_t *s, int32_t value) {
    if (value < s->range_min) return 0;
    if (value > s->range_max) return (int32_t)s->angle_range;
    // After the two tests above, value equals both ends here; without this line the division below
    // would be by zero.
    if (s->range_max == s->range_min) return 0;
    // Widened to 64 bits so that a range spanning most of int32_t does not overflow. With range 0
    // to 100 and an angle range of 270, value 50 gives 50 * 270 / 100 = 135, and value 1 gives 2,
    // the fraction being dropped.
    int64_t a = (int64_t)(value - (int64_t)s->range_min) * s->angle_range / ((int64_t)s->range_max - s->range_min);
    return (int16_t)a;
}

// The point array this scale gave the line last time, or a new one.
static nu_point_t *needle_points(nu_scale_t *s, nu_obj_t *line) {
    const nu_line_t *l = reinterpret_cast<const nu_line_t *>(line);
    nu_scale_needle_t *n = static_cast<nu_scale_needle_t *>(nu_ll_last(&s->needle_ll));
    while (n != NULL) {
        // Read before n may be unlinked and freed below.
        nu_scale_needle_t *prev = static_cast<nu_scale_needle_t *>(nu_ll_prev(&s->needle_ll, n));
        if (n->line == line) {
            // The address alone is not enough: the stored array is reused just when the line still
            // shows it.
            if (l->point_array == n->points) return n->points;
            break;    // the line was given other points since (or is another line at that address)
        }
        // Reached for entries of other lines, since a match has returned or left the loop. The
        // walk thus clears out entries of deleted lines on its way.
        if (!nu_obj_is_valid(n->line)) nu_ll_unlink(&s->needle_ll, n), nu_free(n);    // a deleted needle
        n = prev;
    }
    // NULL means that the walk ended without a match. After the break, n is the old entry, which
    // keeps its place in the list and gets a fresh array below.
    if (n == NULL) {
        n = static_cast<nu_scale_needle_t *>(nu_ll_push_front(&s->needle_ll));
        n->line = line;
    }
    n->points = static_cast<nu_point_t *>(nu_malloc_zeroed(2 * sizeof(nu_point_t)));
    return n->points;
}

void nu_scale_set_line_needle_value(nu_obj_t *obj, nu_obj_t *needle_line, int32_t needle_length, int32_t value) {
    NU_CHECK_NULL(obj);
    NU_CHECK_NULL(needle_line);
    NU_CHECK(nu_obj_check_type(needle_line, &nu_line_class), "needle_line is not a line");
    nu_scale_t *s = scale_of(obj);
    // In the linear modes the call leaves the line as it is.
    if (!is_round(s)) return;
    // The points set below count from the line's own corner, so the line has to start at the top
    // left for (r, r) to fall on the centre.
    nu_obj_align(needle_line, NU_ALIGN_TOP_LEFT, 0, 0);
    int32_t w = nu_obj_get_style_width(obj, NU_PART_MAIN), h = nu_obj_get_style_height(obj, NU_PART_MAIN);
    // The radius comes from the height alone, so the styled width must equal it; otherwise the
    // line keeps its former points.
    if (w != h) return;
    int32_t r = h / 2;
    // A negative length is measured back from the radius. With r = 100, a length of 150 becomes
    // 100, -20 becomes 80 and -130 becomes 0.
    if (needle_length > r) needle_length = r;
    else if (needle_length < 0) needle_length = r + needle_length < 0 ? 0 : r + needle_length;
    int32_t angle = needle_angle(s, value) + s->rotation;
    // The points need storage that outlasts this call, because the line goes on referring to them
    // through its point_array.
    nu_point_t *p = needle_points(s, needle_line);
    p[0] = {r, r};
    // The sine of angle + 90 is the cosine, and the shift takes the fixed-point scale out again.
    // With the default angles and range, value 50 gives 135 + 135 = 270: x stays at r and y
    // becomes r - needle_length, so the needle points straight up.
    p[1].x = r + ((needle_length * nu_trigo_sin((int16_t)(angle + 90))) >> NU_TRIGO_SHIFT);
    p[1].y = r + ((needle_length * nu_trigo_sin((int16_t)angle)) >> NU_TRIGO_SHIFT);
    nu_line_set_points(needle_line, p, 2);
}

void nu_scale_set_image_needle_value(nu_obj_t *obj, nu_obj_t *needle_img, int32_t value) {
    NU_CHECK_NULL(obj);
    NU_CHECK_NULL(needle_img);
    NU_CHECK(nu_obj_has_class(needle_img, &nu_image_class), "needle_img is not an image");
    nu_scale_t *s = scale_of(obj);
    if (!is_round(s)) return;
    // The image rotation is in tenths of a degree, so 270 is passed as 2700. At angle 0 the scale
    // starts to the right, so an unrotated image has to point right to agree with the ticks.
    nu_image_set_rotation(needle_img, (needle_angle(s, value) + s->rotation) * 10);
}

// Drawing.

// The scale's MAIN box sizes used by the linear tick and main-line layout.
typedef struct {
    int32_t pt, pb, pl, pr;    // MAIN paddings plus the border width
    int32_t it, ib, il, ir;    // ITEMS paddings
    int32_t half;              // half the MAIN line width
} nu_scale_box_t;

static void get_box(nu_obj_t *obj, nu_scale_box_t *b) {
    int32_t bw = nu_obj_get_style_border_width(obj, NU_PART_MAIN);
    b->pt = nu_obj_get_style_pad_top(obj, NU_PART_MAIN) + bw;
    b->pb = nu_obj_get_style_pad_bottom(obj, NU_PART_MAIN) + bw;
    b->pl = nu_obj_get_style_pad_left(obj, NU_PART_MAIN) + bw;
    b->pr = nu_obj_get_style_pad_right(obj, NU_PART_MAIN) + bw;
    b->it = nu_obj_get_style_pad_top(obj, NU_PART_ITEMS);
    b->ib = nu_obj_get_style_pad_bottom(obj, NU_PART_ITEMS);
    b->il = nu_obj_get_style_pad_left(obj, NU_PART_ITEMS);
    b->ir = nu_obj_get_style_pad_right(obj, NU_PART_ITEMS);
    b->half = nu_obj_get_style_line_width(obj, NU_PART_MAIN) / 2;
}

// Radius and centre of the round modes' tick circle in the content area.
static int32_t round_center(nu_obj_t *obj, nu_point_t *c) {
    nu_area_t a;
    nu_obj_get_content_coords(obj, &a);
    int32_t w = nu_area_get_width(&a) / 2, h = nu_area_get_height(&a) / 2;
    // Half the shorter side, with the centre measured from the top left corner. A content box of
    // 200 by 120 gives r = 60 and a centre 60 pixels in from the left and the top, not in the
    // middle of the width.
    int32_t r = w < h ? w : h;
    c->x = a.x1 + r;
    c->y = a.y1 + r;
    return r;
}

// The sections in the order they were added (new ones are at the head).
static nu_scale_section_t *section_first(nu_ll_t *ll) { return static_cast<nu_scale_section_t *>(nu_ll_last(ll)); }
static nu_scale_section_t *section_next(nu_ll_t *ll, nu_scale_section_t *sec) {
    return static_cast<nu_scale_section_t *>(nu_ll_prev(ll, sec));
}

static int32_t tick_value(const nu_scale_t *s, uint32_t i) {
    // Needs at least two ticks, which draw_scale ensures. With 11 ticks over 0 to 100, tick 3 has
    // value 30.
    return nu_map((int32_t)i, 0, (int32_t)s->total_tick_count - 1, s->range_min, s->range_max);
}
static bool tick_is_major(const nu_scale_t *s, uint32_t i) {
    // The test for 0 guards the modulo. With every = 5 and 11 ticks, ticks 0, 5 and 10 are major;
    // the last tick is major just when its index is a multiple of 5.
    return s->major_tick_every != 0 && i % s->major_tick_every == 0;
}
static bool in_section(const nu_scale_section_t *sec, int32_t v) {
    // Both ends count, so neighbouring sections 0 to 50 and 50 to 100 share the tick at 50. A
    // section whose minor_range exceeds its major_range holds no tick.
    return v >= sec->minor_range && v <= sec->major_range;
}
static int32_t tick_angle(const nu_scale_t *s, uint32_t i) {
    // In tenths of a degree, as nu_point_transform takes it. By default tick 5 of 11 gives 5 * 270
    // * 10 / 10 + 1350 = 2700, straight up.
    return (int32_t)(((int64_t)i * s->angle_range * 10) / ((int32_t)s->total_tick_count - 1)) + s->rotation * 10;
}

// The end points a (on the main line or circle) and b of tick i.
static void tick_points(nu_obj_t *obj, uint32_t i, bool major, nu_point_t *a, nu_point_t *b) {
    nu_scale_t *s = scale_of(obj);
    int32_t len = nu_obj_get_style_length(obj, major ? NU_PART_INDICATOR : NU_PART_ITEMS);
    const nu_area_t *c = &obj->coords;
    uint32_t last = s->total_tick_count - 1;
    if (is_round(s)) {
        nu_point_t ctr;
        int32_t r = round_center(obj, &ctr);
        // Ticks start at the inner edge of the main arc in both round modes. With r = 100, a line
        // width of 4 and a length of 10, near is 96 and far is 86 for the inner mode or 106 for
        // the outer one.
        int32_t near = r - nu_obj_get_style_line_width(obj, NU_PART_MAIN);
        int32_t far = s->mode == NU_SCALE_MODE_ROUND_INNER ? near - len : near + len;
        int32_t angle = tick_angle(s, i);
        *a = {ctr.x + near, ctr.y};
        *b = {ctr.x + far, ctr.y};
        // Both points begin level with the centre on its right and are turned about it; 256 means
        // no scaling.
        nu_point_transform(a, angle, 256, 256, &ctr, false);
        nu_point_transform(b, angle, 256, 256, &ctr, false);
        return;
    }
    nu_scale_box_t bx;
    get_box(obj, &bx);
    // The negative length puts b on the other side of the main line: above it for the top mode, to
    // the right for the right one.
    if (s->mode == NU_SCALE_MODE_HORIZONTAL_TOP || s->mode == NU_SCALE_MODE_VERTICAL_RIGHT) len = -len;
    if (is_vertical(s)) {
        // The same position as pos in draw_main_line, and so is y0 in the horizontal branch.
        // Change them together, or the ticks come away from the line.
        int32_t x0 = s->mode == NU_SCALE_MODE_VERTICAL_LEFT ? c->x2 + bx.half - bx.pr : c->x1 + bx.half + bx.pl;
        int32_t y0 = c->y1 + bx.pt + bx.it;
        int32_t span = nu_obj_get_height(obj) - bx.pb - bx.pt - bx.it - bx.ib;
        // Values grow upwards, so tick 0 sits at the bottom. The last tick is placed on the far
        // end directly instead of through the division.
        int32_t y = i == last ? y0 : c->y2 - (bx.pb + bx.ib) - (int32_t)(((int64_t)i * span) / (int32_t)last);
        *a = {x0 - 1, y};
        *b = {x0 - 1 - len, y};
    } else {
        bool bottom = s->mode == NU_SCALE_MODE_HORIZONTAL_BOTTOM;
        int32_t x0 = bottom ? c->x1 + bx.pr + bx.ir : c->x1 + bx.pl + bx.il;
        int32_t y0 = bottom ? c->y1 + bx.half + bx.pt : c->y2 + bx.half - bx.pb;
        int32_t span = nu_obj_get_width(obj) - bx.pr - bx.pl - bx.ir - bx.il;
        // With a span of 200 and 11 ticks, tick 3 lies 3 * 200 / 10 = 60 pixels from x0.
        int32_t x = i == last ? c->x2 - (bx.pl + bx.il) : x0 + (int32_t)(((int64_t)i * span) / (int32_t)last);
        *a = {x, y0};
        *b = {x, y0 + len};
    }
}

// The descriptors one tick is drawn with.
typedef struct {
    nu_draw_label_dsc_t label;
    nu_draw_line_dsc_t major;
    nu_draw_line_dsc_t minor;
} nu_scale_tick_dsc_t;

static void tick_dsc_init(nu_obj_t *obj, nu_scale_tick_dsc_t *d) {
    // For each descriptor the defaults come first and the object's styles second; the other way
    // round would wipe the styles.
    nu_draw_label_dsc_init(&d->label);
    nu_obj_init_draw_label_dsc(obj, NU_PART_INDICATOR, &d->label);
    nu_draw_line_dsc_init(&d->major);
    nu_obj_init_draw_line_dsc(obj, NU_PART_INDICATOR, &d->major);
    nu_draw_line_dsc_init(&d->minor);
    nu_obj_init_draw_line_dsc(obj, NU_PART_ITEMS, &d->minor);
}

static bool style_has(const nu_style_t *st, uint8_t prop, nu_style_value_t *v) {
    // A NULL style counts as one without the property, so callers need no check of their own. v
    // may be read only after a true result.
    return st != NULL && nu_style_get_prop(st, prop, v) == NU_STYLE_RES_FOUND;
}

// A line's width, colour and opacity from a section style where it has them,
// else from the object's part; the width, colour and opacity properties are
// the line or the arc ones.
static void line_from(nu_obj_t *obj, uint32_t part, const nu_style_t *st, bool arc, int32_t *width, nu_color_t *color,
                      nu_opa_t *opa) {
    nu_style_value_t v;
    *width = style_has(st, arc ? NU_STYLE_ARC_WIDTH : NU_STYLE_LINE_WIDTH, &v)
                 ? v.num
                 : nu_obj_get_style_line_width(obj, part);
    *color = style_has(st, arc ? NU_STYLE_ARC_COLOR : NU_STYLE_LINE_COLOR, &v)
                 ? v.color
                 : nu_obj_get_style_line_color(obj, part);
    *opa = style_has(st, arc ? NU_STYLE_ARC_OPA : NU_STYLE_LINE_OPA, &v) ? (nu_opa_t)v.num
                                                                           : nu_obj_get_style_line_opa(obj, part);
}

// Overrides the tick descriptors with a section's styles: the label and the
// major line from indicator_style, the minor line from items_style.
static void tick_dsc_apply(nu_obj_t *obj, const nu_scale_section_t *sec, bool major, nu_scale_tick_dsc_t *d) {
    nu_style_value_t v;
    if (major) {
        // A property the section's style lacks is read from the object again, so nothing set in d
        // before by another section survives in these fields.
        const nu_style_t *st = sec->indicator_style;
        d->label.color = style_has(st, NU_STYLE_TEXT_COLOR, &v) ? v.color
                                                                : nu_obj_get_style_text_color(obj, NU_PART_INDICATOR);
        d->label.opa = style_has(st, NU_STYLE_TEXT_OPA, &v) ? (nu_opa_t)v.num
                                                            : nu_obj_get_style_text_opa(obj, NU_PART_INDICATOR);
        d->label.letter_space = style_has(st, NU_STYLE_TEXT_LETTER_SPACE, &v)
                                    ? v.num
                                    : nu_obj_get_style_text_letter_space(obj, NU_PART_INDICATOR);
        d->label.font = style_has(st, NU_STYLE_TEXT_FONT, &v)
                            ? static_cast<const nu_font_t *>(v.ptr)
                            : static_cast<const nu_font_t *>(nu_obj_get_style_text_font(obj, NU_PART_INDICATOR));
        line_from(obj, NU_PART_INDICATOR, st, false, &d->major.width, &d->major.color, &d->major.opa);
    } else {
        line_from(obj, NU_PART_ITEMS, sec->items_style, false, &d->minor.width, &d->minor.color, &d->minor.opa);
    }
}

// The tick descriptors of tick value v: the object's, overridden by the
// first section holding v.
static void tick_dsc_for(nu_obj_t *obj, int32_t v, bool major, nu_scale_tick_dsc_t *d) {
    tick_dsc_init(obj, d);
    nu_ll_t *ll = &scale_of(obj)->section_ll;
    for (nu_scale_section_t *sec = section_first(ll); sec != NULL; sec = section_next(ll, sec))
        if (in_section(sec, v)) {
            // The first match ends the search. Where sections overlap, the one added first styles
            // the tick, and what its style lacks comes from the object, not from the next section.
            tick_dsc_apply(obj, sec, major, d);
            return;
        }
}

// Finds every section's first and last tick afresh; a section with one tick
// has it at both ends.
static void find_section_ticks(nu_scale_t *s) {
    nu_ll_t *ll = &s->section_ll;
    for (nu_scale_section_t *sec = section_first(ll); sec != NULL; sec = section_next(ll, sec)) {
        // Count, range or sections may have changed since the last draw, so old indexes cannot be
        // kept.
        sec->first_tick_idx_in_section = NU_SCALE_TICK_IDX_NONE;
        sec->last_tick_idx_in_section = NU_SCALE_TICK_IDX_NONE;
        sec->first_tick_idx_is_major = sec->last_tick_idx_is_major = 0;
    }
    for (uint32_t i = 0; i < s->total_tick_count; i++) {
        int32_t v = tick_value(s, i);
        // No early exit here, unlike in tick_dsc_for: a shared tick counts for each section that
        // holds it.
        for (nu_scale_section_t *sec = section_first(ll); sec != NULL; sec = section_next(ll, sec)) {
            if (!in_section(sec, v)) continue;
            if (sec->first_tick_idx_in_section == NU_SCALE_TICK_IDX_NONE) {
                sec->first_tick_idx_in_section = i;
                sec->first_tick_idx_is_major = tick_is_major(s, i);
            }
            // Overwritten at each hit, so the last one stays. With 11 ticks over 0 to 100, a
            // section from 25 to 60 ends up with first tick 3 (value 30) and last tick 6 (value
            // 60).
            sec->last_tick_idx_in_section = i;
            sec->last_tick_idx_is_major = tick_is_major(s, i);
        }
    }
}

// The label box of a major tick around its anchor.
static void label_area(nu_obj_t *obj, const nu_point_t *b, uint32_t i, const nu_draw_label_dsc_t *ld, const char *txt,
                       nu_area_t *area) {
    nu_scale_t *s = scale_of(obj);
    nu_point_t size;
    // Measured with the font and spacing already overridden by the section, and with no width
    // limit, so the text breaks at its own line ends alone.
    nu_text_get_size(&size, txt, ld->font, ld->letter_space, ld->line_space, NU_COORD_MAX, NU_TEXT_FLAG_NONE);
    nu_point_t an = *b;
    if (is_round(s)) {
        nu_point_t ctr;
        int32_t r = round_center(obj, &ctr);
        int32_t len = nu_obj_get_style_length(obj, NU_PART_INDICATOR);
        // Round labels ignore b and sit on a circle of their own. With r = 100, a length of 10 and
        // no letter space, its radius is 75 for the inner mode and 125 for the outer one.
        int32_t rr = s->mode == NU_SCALE_MODE_ROUND_INNER ? r - len - 15 - ld->letter_space
                                                          : r + len + 15 + ld->letter_space;
        an = {ctr.x + rr, ctr.y};
        nu_point_transform(&an, tick_angle(s, i), 256, 256, &ctr, false);
    }
    switch (s->mode) {
    case NU_SCALE_MODE_HORIZONTAL_BOTTOM:
    case NU_SCALE_MODE_HORIZONTAL_TOP:
        area->x1 = an.x - size.x / 2;
        area->x2 = an.x + size.x / 2;
        if (s->mode == NU_SCALE_MODE_HORIZONTAL_BOTTOM) {
            area->y1 = an.y + nu_obj_get_style_pad_bottom(obj, NU_PART_INDICATOR);
            area->y2 = area->y1 + size.y;
        } else {
            area->y2 = an.y - nu_obj_get_style_pad_top(obj, NU_PART_INDICATOR);
            area->y1 = area->y2 - size.y;
        }
        break;
    case NU_SCALE_MODE_VERTICAL_LEFT:
    case NU_SCALE_MODE_VERTICAL_RIGHT:
        area->y1 = an.y - size.y / 2;
        area->y2 = an.y + size.y / 2;
        // The left mode steps back by the text width, so labels of different widths line up at
        // their right edges.
        area->x1 = s->mode == NU_SCALE_MODE_VERTICAL_LEFT
                       ? an.x - size.x - nu_obj_get_style_pad_left(obj, NU_PART_INDICATOR)
                       : an.x + nu_obj_get_style_pad_right(obj, NU_PART_INDICATOR);
        area->x2 = area->x1 + size.x;
        break;
    default:
        // The round modes: the box is centred on the turned anchor, while the text itself stays
        // upright.
        area->x1 = an.x - size.x / 2;
        area->y1 = an.y - size.y / 2;
        area->x2 = area->x1 + size.x;
        area->y2 = area->y1 + size.y;
        break;
    }
}

// A width made even: odd widths move by `odd_step`.
static int32_t even_width(int32_t w, int32_t odd_step) { return (w & 1) ? w + odd_step : w; }

// After a linear tick: the main line's end widths and the sections' end
// ticks.
static void linear_bookkeeping(nu_obj_t *obj, uint32_t i, int32_t v, bool major, const nu_scale_tick_dsc_t *d,
                               const nu_point_t *a) {
    nu_scale_t *s = scale_of(obj);
    bool vert = is_vertical(s);
    int32_t w = major ? d->major.width : d->minor.width;
    // last_tick_width belongs to the top or left end of the main line and first_tick_width to the
    // bottom or right end. Tick 0 is at the bottom on a vertical scale but at the left on a
    // horizontal one, hence the swap.
    if (i == 0) *(vert ? &s->first_tick_width : &s->last_tick_width) = w;
    if (i == s->total_tick_count - 1u) *(vert ? &s->last_tick_width : &s->first_tick_width) = w;
    nu_ll_t *ll = &s->section_ll;
    for (nu_scale_section_t *sec = section_first(ll); sec != NULL; sec = section_next(ll, sec)) {
        if (!in_section(sec, v)) continue;
        if (i != sec->first_tick_idx_in_section && i != sec->last_tick_idx_in_section) continue;
        nu_scale_tick_dsc_t sd;
        // Built anew for this section, because d may carry the styles of another section that also
        // holds the tick.
        tick_dsc_init(obj, &sd);
        tick_dsc_apply(obj, sec, true, &sd);
        tick_dsc_apply(obj, sec, false, &sd);
        if (i == sec->first_tick_idx_in_section) {
            sec->first_tick_in_section = *a;
            int32_t fw = sec->first_tick_idx_is_major ? sd.major.width : sd.minor.width;
            // The width is halved later, and the rounding gives the spare pixel to the lower or
            // right side. On a horizontal scale a width of 5 becomes 4 here and 6 at the last
            // tick, so the overlay reaches 2 pixels left and 3 right.
            sec->first_tick_in_section_width = even_width(fw, vert ? 1 : -1);
        }
        if (i == sec->last_tick_idx_in_section) {
            sec->last_tick_in_section = *a;
            int32_t lw = sec->last_tick_idx_is_major ? sd.major.width : sd.minor.width;
            sec->last_tick_in_section_width = even_width(lw, vert ? -1 : 1);
        }
    }
}

static void draw_ticks(nu_obj_t *obj, nu_layer_t *layer) {
    nu_scale_t *s = scale_of(obj);
    uint32_t major_k = 0;
    for (uint32_t i = 0; i < s->total_tick_count; i++) {
        bool major = tick_is_major(s, i);
        int32_t v = tick_value(s, i);
        // Fresh for each tick, so one section's styles do not carry over to the next tick.
        nu_scale_tick_dsc_t d;
        tick_dsc_for(obj, v, major, &d);
        nu_point_t a, b;
        tick_points(obj, i, major, &a, &b);
        if (major && s->label_enabled) {
            major_k++;
            char buf[20];
            const char *txt = NULL;
            // Custom texts go by the order of the major ticks, not by tick index: the second major
            // tick shows txt_src[1]. Major ticks beyond the last text get no label but are still
            // drawn.
            if (s->txt_src == NULL) {
                snprintf(buf, sizeof buf, "%d", (int)v);
                txt = buf;
            } else if ((uint32_t)s->custom_label_cnt >= major_k) {
                txt = s->txt_src[major_k - 1];
            }
            if (txt != NULL) {
                nu_area_t la;
                label_area(obj, &b, i, &d.label, txt, &la);
                d.label.text = txt;
                // buf ends with this pass of the loop, so the text is marked as local to the
                // caller.
                d.label.text_local = 1;
                nu_draw_label(layer, &d.label, &la);
            }
        }
        nu_draw_line_dsc_t *ln = major ? &d.major : &d.minor;
        ln->p1 = a;
        ln->p2 = b;
        nu_draw_line(layer, ln);
        // Has to run for each linear tick, as draw_main_line takes the end widths and section
        // points from it.
        if (!is_round(s)) linear_bookkeeping(obj, i, v, major, &d, &a);
    }
}

static void draw_main_line(nu_obj_t *obj, nu_layer_t *layer) {
    nu_scale_t *s = scale_of(obj);
    nu_scale_box_t bx;
    get_box(obj, &bx);
    const nu_area_t *c = &obj->coords;
    nu_draw_line_dsc_t d;
    nu_draw_line_dsc_init(&d);
    nu_obj_init_draw_line_dsc(obj, NU_PART_MAIN, &d);
    bool vert = is_vertical(s);
    int32_t pos, start;
    switch (s->mode) {
    case NU_SCALE_MODE_VERTICAL_LEFT: pos = c->x2 + bx.half - bx.pr, start = c->y1 + bx.pt; break;
    case NU_SCALE_MODE_VERTICAL_RIGHT: pos = c->x1 + bx.half + bx.pl, start = c->y1 + bx.pt; break;
    case NU_SCALE_MODE_HORIZONTAL_BOTTOM: pos = c->y1 + bx.pt + bx.half, start = c->x1 + bx.pr; break;
    default: pos = c->y2 + bx.half - bx.pb, start = c->x1 + bx.pl; break;
    }
    if (vert) {
        // Both ends reach out by half the width of the tick there, so that the line closes flush
        // with the tick's outer edge. A width of 4 at the top moves the start up by 2.
        d.p1 = {pos - 1, start - s->last_tick_width / 2};
        d.p2 = {pos - 1, c->y2 - bx.pb + s->first_tick_width / 2};
    } else {
        d.p1 = {start - s->last_tick_width / 2, pos};
        d.p2 = {c->x2 - bx.pl + s->first_tick_width / 2, pos};
    }
    nu_draw_line(layer, &d);
    nu_ll_t *ll = &s->section_ll;
    for (nu_scale_section_t *sec = section_first(ll); sec != NULL; sec = section_next(ll, sec)) {
        if (sec->first_tick_idx_in_section == NU_SCALE_TICK_IDX_NONE) continue;    // no tick: no overlay
        // Starts from the main line's descriptor, so whatever line_from does not set stays the
        // same as on the main line.
        nu_draw_line_dsc_t sd = d;
        line_from(obj, NU_PART_MAIN, sec->main_style, false, &sd.width, &sd.color, &sd.opa);
        const nu_point_t *f = &sec->first_tick_in_section, *l = &sec->last_tick_in_section;
        int32_t fw = sec->first_tick_in_section_width / 2, lw = sec->last_tick_in_section_width / 2;
        if (vert) {
            sd.p1 = {pos - 1, f->y + fw};
            sd.p2 = {pos - 1, l->y - lw};
        } else {
            sd.p1 = {f->x - fw, pos};
            sd.p2 = {l->x + lw, pos};
        }
        // Sections are drawn oldest first, so on the line the newest one covers an overlap,
        // whereas a shared tick keeps the style of the oldest.
        nu_draw_line(layer, &sd);
    }
}

static void draw_main_arc(nu_obj_t *obj, nu_layer_t *layer) {
    nu_scale_t *s = scale_of(obj);
    int32_t pl = nu_obj_get_style_pad_left(obj, NU_PART_MAIN), pr = nu_obj_get_style_pad_right(obj, NU_PART_MAIN);
    int32_t pt = nu_obj_get_style_pad_top(obj, NU_PART_MAIN), pb = nu_obj_get_style_pad_bottom(obj, NU_PART_MAIN);
    int32_t w = nu_obj_get_width(obj) - pl - pr, h = nu_obj_get_height(obj) - pt - pb;
    int32_t r = (w < h ? w : h) / 2;
    // Paddings larger than the object would make the radius negative.
    if (r < 0) r = 0;
    nu_draw_arc_dsc_t d;
    nu_draw_arc_dsc_init(&d);
    nu_obj_init_draw_arc_dsc(obj, NU_PART_MAIN, &d);
    d.center = {obj->coords.x1 + pl + r, obj->coords.y1 + pt + r};
    // The radius is stored in 16 bits; the cap keeps a huge one from wrapping round to a small
    // one.
    d.radius = (uint16_t)(r > 0xFFFF ? 0xFFFF : r);
    int32_t a0 = s->rotation, a1 = s->rotation + (int32_t)s->angle_range;
    d.start_angle = a0;
    d.end_angle = a1;
    nu_draw_arc(layer, &d);
    nu_ll_t *ll = &s->section_ll;
    for (nu_scale_section_t *sec = section_first(ll); sec != NULL; sec = section_next(ll, sec)) {
        nu_draw_arc_dsc_t sd = d;
        // Mapped from the section's values, not from its ticks, so an overlay may begin between
        // two ticks. With range 0 to 100 and angles 135 to 405, a section from 20 to 60 runs from
        // 189 to 297 degrees.
        sd.start_angle = nu_map(sec->minor_range, s->range_min, s->range_max, a0, a1);
        sd.end_angle = nu_map(sec->major_range, s->range_min, s->range_max, a0, a1);
        line_from(obj, NU_PART_MAIN, sec->main_style, true, &sd.width, &sd.color, &sd.opa);
        nu_draw_arc(layer, &sd);
    }
}

static void draw_scale(nu_obj_t *obj, nu_layer_t *layer) {
    nu_scale_t *s = scale_of(obj);
    // Tick positions and angles divide by the count less one, so a single tick would divide by
    // zero.
    if (s->total_tick_count <= 1) return;
    find_section_ticks(s);
    draw_ticks(obj, layer);
    if (is_round(s)) draw_main_arc(obj, layer);
    else draw_main_line(obj, layer);
}

static void scale_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_scale_t *s = scale_of(obj);
    // The list must know its node size before the first section or needle is pushed.
    nu_ll_setup(&s->section_ll, sizeof(nu_scale_section_t));
    nu_ll_setup(&s->needle_ll, sizeof(nu_scale_needle_t));
    s->txt_src = NULL;
    s->mode = NU_SCALE_MODE_HORIZONTAL_BOTTOM;
    s->range_min = 0;
    s->range_max = 100;
    s->total_tick_count = NU_SCALE_TOTAL_TICK_COUNT_DEFAULT;
    s->major_tick_every = NU_SCALE_MAJOR_TICK_EVERY_DEFAULT;
    s->label_enabled = NU_SCALE_LABEL_ENABLED_DEFAULT;
    s->post_draw = 0;
    // Together with the rotation of 135 this runs from the lower left over the top to the lower
    // right (405, the same as 45), leaving the gap at the bottom.
    s->angle_range = 270;
    s->rotation = 135;
    s->custom_label_cnt = 0;
    s->last_tick_width = 0;
    s->first_tick_width = 0;
}

// Sections a script may still hold and the needles' point arrays, which
// their lines may still show, are left to the collector.
static void scale_destructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_scale_t *s = scale_of(obj);
    // Setting the list up again empties it without freeing its nodes.
    nu_ll_setup(&s->section_ll, sizeof(nu_scale_section_t));
    nu_ll_setup(&s->needle_ll, sizeof(nu_scale_needle_t));
}

static void scale_event(const nu_obj_class_t *, nu_event_t *e) {
    // The base class goes first, and any result but OK ends the handling before the object is
    // touched.
    if (nu_obj_event_base(&nu_scale_class, e) != NU_RESULT_OK) return;
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    nu_scale_t *s = scale_of(obj);
    switch (nu_event_get_code(e)) {
    case NU_EVENT_DRAW_MAIN:
        // post_draw picks one of the two draw events, so the scale is drawn once, either in the
        // main phase or in the post phase.
        if (!s->post_draw) draw_scale(obj, static_cast<nu_layer_t *>(nu_event_get_layer(e)));
        break;
    case NU_EVENT_DRAW_POST:
        if (s->post_draw) draw_scale(obj, static_cast<nu_layer_t *>(nu_event_get_layer(e)));
        break;
    // Labels and outer ticks can lie beyond the object's box. The margin is a fixed 100 pixels
    // that does not follow the text size or tick length.
    case NU_EVENT_REFR_EXT_DRAW_SIZE: nu_event_set_ext_draw_size(e, 100); break;
    default: break;
    }
}
