// Arcs: full rings through the border executor, segments through an angle
// mask between two circles, rounded ends from a small cap coverage buffer.
#include "toolkit/draw/nu_draw_shapes.h"
#include "toolkit/draw/nu_draw_rect.h"
#include "toolkit/draw/nu_draw_sw_mask.h"

// Turns an arc descriptor into a draw task and paints that task in software. nu_draw_arc queues
// the circle's bounding square; nu_draw_unit_sw_arc then goes line by line, letting an angle mask
// and circle masks cut a coverage line, adding the rounded ends with add_cap and blending the
// result in the arc's colour. A full turn is handed to the border executor instead.
// nu_draw_arc_get_area computes a segment's bounding box without drawing. Angles are in degrees, 0
// pointing right and growing clockwise.
void nu_draw_arc_dsc_init(nu_draw_arc_dsc_t *dsc) {
    nu_memset(dsc, 0, sizeof *dsc);
    dsc->width = 1;
    dsc->opa = 255;
    dsc->color = nu_color_black();
    dsc->base.dsc_size = sizeof *dsc;
}

// Arcs filled from an image are drawn by the image decoders' path; until it
// exists such an arc adds no task.
static bool arc_image_fill_available(const nu_draw_arc_dsc_t *dsc) { return dsc->img_src == NULL; }

void nu_draw_arc(nu_layer_t *layer, const nu_draw_arc_dsc_t *dsc) {
    // A negative width draws nothing, as 0 does.
    if (dsc->opa <= 2 || dsc->width <= 0 || dsc->start_angle == dsc->end_angle) return;
    if (!arc_image_fill_available(dsc)) return;
    // The square is 2 * radius pixels wide: centre 50 with radius 10 covers 40 to 59.
    nu_area_t a = {dsc->center.x - dsc->radius, dsc->center.y - dsc->radius, dsc->center.x + dsc->radius - 1,
                   dsc->center.y + dsc->radius - 1};
    nu_draw_task_t *t = nu_draw_add_task_with_dsc(layer, &a, NU_DRAW_TASK_TYPE_ARC, dsc, sizeof *dsc);
    nu_draw_finalize_task_creation(layer, t);
}

// Returns the task's own copy, so a DRAW_TASK_ADDED handler can change the arc through it before
// it is drawn.
nu_draw_arc_dsc_t *nu_draw_task_get_arc_dsc(nu_draw_task_t *task) {
    return task != NULL && task->type == NU_DRAW_TASK_TYPE_ARC ? static_cast<nu_draw_arc_dsc_t *>(task->draw_dsc) : NULL;
}

// The shift removes the sine's fixed-point scale, giving v * sin(a). Callers pass a + 90 to get
// the cosine.
static inline int32_t sn(int32_t a, int32_t v) { return (nu_trigo_sin((int16_t)a) * v) >> 15; }

// Picks the box by the quadrants of both ends. Inside one quadrant the end points on the outer and
// inner circle give the edges; where the arc crosses an axis, that edge is the full radius. Longer
// spans get the whole square.
void nu_draw_arc_get_area(int32_t x, int32_t y, uint16_t radius, int32_t start, int32_t end, int32_t w, bool rounded,
                          nu_area_t *area) {
    // Rounded ends reach half the width past the end points, plus one pixel: w 10 gives 6.
    int32_t r = radius, rin = r - w, e = rounded ? w / 2 + 1 : 0;
    if (end == start + 360) {
        *area = {x - r, y - r, x + r, y + r};
        return;
    }
    if (start > 360) start -= 360;
    if (end > 360) end -= 360;
    int32_t qs = start / 90, qe = end / 90;
    // An angle of exactly 360 is not reduced above and gives 360 / 90 = 4, so it counts as the end
    // of the last quadrant.
    if (qs == 4) qs = 3;
    if (qe == 4) qe = 3;
    // With both ends in one quadrant but start after end, as in 80 to 10, the arc runs nearly all
    // the way round and falls through to the whole square.
    if (qs == qe && start <= end) {
        switch (qs) {
        case 0:
            // From 0 to 90 degrees x shrinks and y grows, so the start gives the top and right
            // edges and the end the bottom and left ones.
            area->y1 = y + sn(start, rin) - e, area->x2 = x + sn(start + 90, r) + e;
            area->y2 = y + sn(end, r) + e, area->x1 = x + sn(end + 90, rin) - e;
            break;
        case 1:
            area->y2 = y + sn(start, r) + e, area->x2 = x + sn(start + 90, rin) + e;
            area->y1 = y + sn(end, rin) - e, area->x1 = x + sn(end + 90, r) - e;
            break;
        case 2:
            area->x1 = x + sn(start + 90, r) - e, area->y2 = y + sn(start, rin) + e;
            area->y1 = y + sn(end, r) - e, area->x2 = x + sn(end + 90, rin) + e;
            break;
        case 3:
            area->x1 = x + sn(start + 90, rin) - e, area->y1 = y + sn(start, r) - e;
            area->x2 = x + sn(end + 90, r) + e, area->y2 = y + sn(end, rin) + e;
            break;
        default: break;
        }
    } else if (qs == 0 && qe == 1) {
        // The arc passes 90 degrees, so the bottom edge is y + r, and the top is the higher of the
        // two inner end points. With r 100 and w 20, 45 to 135 spans y + 56 to y + 100.
        int32_t a = sn(end, rin), b = sn(start, rin);
        *area = {x + sn(end + 90, r) - e, y + (a < b ? a : b) - e, x + sn(start + 90, r) + e, y + r + e};
    } else if (qs == 1 && qe == 2) {
        int32_t a = sn(start + 90, rin), b = sn(end + 90, rin);
        *area = {x - r - e, y + sn(end, r) - e, x + (a > b ? a : b) + e, y + sn(start, r) + e};
    } else if (qs == 2 && qe == 3) {
        int32_t a = sn(end, rin), b = sn(start, rin);
        *area = {x + sn(start + 90, r) - e, y - r - e, x + sn(end + 90, r) + e, y + (a > b ? a : b) + e};
    } else if (qs == 3 && qe == 0) {
        int32_t a = sn(end + 90, rin), b = sn(start + 90, rin);
        *area = {x + (a < b ? a : b) - e, y + sn(start, r) - e, x + r + e, y + sn(end, r) + e};
    } else {
        *area = {x - r, y - r, x + r, y + r};
    }
}

// The cap rectangle for angle a, relative to the centre; w is the cap
// buffer's own thickness.
static void cap_area(int32_t a, int32_t r, int32_t w, nu_area_t *out) {
    // An even thickness has no middle pixel, so c drops one on the side nearer the centre: w 10
    // gives 10 pixels and w 5 gives 5.
    int32_t th = w / 2, c = (w & 1) ? 0 : 1;
    // Shifting by 7 instead of 15 keeps 8 fraction bits, which the rounding below uses. With r 15
    // and w 10, angle 0 gives x 5 to 14 and angle 180 gives -15 to -6, both touching the square
    // -15 to 14.
    int32_t px = ((r - th) * nu_trigo_sin((int16_t)(a + 90))) >> 7, py = ((r - th) * nu_trigo_sin((int16_t)a)) >> 7;
    int32_t p;
    if (px > 0) p = (px - 128) >> 8, out->x1 = p - th + c, out->x2 = p + th;
    else p = (px + 128) >> 8, out->x1 = p - th, out->x2 = p + th - c;
    if (py > 0) p = (py - 128) >> 8, out->y1 = p - th + c, out->y2 = p + th;
    else p = (py + 128) >> 8, out->y1 = p - th, out->y2 = p + th - c;
}

static void add_cap(uint8_t *line, int32_t x1, int32_t len, int32_t y, const nu_area_t *cap, const uint8_t *cap_buf,
                    int32_t w, nu_draw_sw_mask_res_t *res) {
    if (y < cap->y1 || y > cap->y2) return;
    int32_t from = cap->x1 > x1 ? cap->x1 : x1, to = cap->x2 < x1 + len - 1 ? cap->x2 : x1 + len - 1;
    if (from > to) return;
    // After a TRANSP result the line's bytes need not be zero, so they are cleared before coverage
    // is added.
    if (*res == NU_DRAW_SW_MASK_RES_TRANSP) {
        nu_memset(line, 0, len);
        *res = NU_DRAW_SW_MASK_RES_CHANGED;
    }
    const uint8_t *row = cap_buf + (y - cap->y1) * w;
    for (int32_t x = from; x <= to; x++) {
        // Cap and arc overlap, so the sum is held at 255 instead of wrapping.
        uint32_t v = line[x - x1] + row[x - cap->x1];
        line[x - x1] = (uint8_t)(v > 255 ? 255 : v);
    }
    if (*res == NU_DRAW_SW_MASK_RES_FULL_COVER) *res = NU_DRAW_SW_MASK_RES_CHANGED;
}

void nu_draw_unit_sw_arc(nu_draw_unit_t *unit, const nu_draw_arc_dsc_t *dsc, const nu_area_t *coords) {
    if (dsc->opa <= 2 || dsc->width <= 0 || dsc->start_angle == dsc->end_angle) return;
    nu_area_t clipped;
    if (!nu_area_get_overlap(&clipped, coords, unit->clip_area)) return;
    int32_t w = dsc->width < dsc->radius ? dsc->width : dsc->radius;
    int32_t start = dsc->start_angle, end = dsc->end_angle;
    // Both directions of a full turn count, and a ring is just a border with circular corners.
    // Equal angles have already returned and draw nothing.
    if (dsc->img_src == NULL && (end == start + 360 || start == end + 360)) {
        nu_draw_border_dsc_t b;
        nu_draw_border_dsc_init(&b);
        b.opa = dsc->opa, b.color = dsc->color, b.width = w, b.radius = NU_RADIUS_CIRCLE, b.side = NU_BORDER_SIDE_FULL;
        nu_draw_unit_sw_border(unit, &b, coords);
        return;
    }
    nu_area_t inner = *coords;
    nu_area_increase(&inner, -dsc->width, -dsc->width);
    while (start >= 360) start -= 360;
    while (end >= 360) end -= 360;
    nu_draw_sw_mask_angle_param_t angle;
    nu_draw_sw_mask_angle_init(&angle, dsc->center.x, dsc->center.y, start, end);
    nu_draw_sw_mask_radius_param_t outer_m, inner_m;
    nu_draw_sw_mask_radius_param_init(&outer_m, coords, NU_RADIUS_CIRCLE, false);
    // The list ends at the first NULL; the fourth slot keeps that end mark when the inner mask
    // takes the third.
    void *masks[4] = {&angle, &outer_m, NULL, NULL};
    // A width of at least the radius turns the inner square inside out: 0 to 39 shrunk by 20 is 20
    // to 19. There is then no hole and the arc is a pie slice.
    bool has_inner = inner.x2 >= inner.x1 && inner.y2 >= inner.y1;
    if (has_inner) {
        nu_draw_sw_mask_radius_param_init(&inner_m, &inner, NU_RADIUS_CIRCLE, true);
        masks[2] = &inner_m;
    }
    int32_t len = nu_area_get_width(&clipped);
    uint8_t *line = static_cast<uint8_t *>(nu_malloc(len));
    uint8_t *cap_buf = NULL;
    nu_area_t cap_s = {}, cap_e = {};
    if (dsc->rounded && w > 0) {
        // Coverage of one filled disc, w by w, computed once and used for both ends.
        cap_buf = static_cast<uint8_t *>(nu_malloc(w * w));
        nu_area_t ca = {0, 0, w - 1, w - 1};
        nu_draw_sw_mask_radius_param_t cm;
        nu_draw_sw_mask_radius_param_init(&cm, &ca, w / 2, false);
        void *cl[2] = {&cm, NULL};
        for (int32_t y = 0; y < w; y++) {
            uint8_t *row = cap_buf + y * w;
            nu_memset(row, 255, w);
            if (nu_draw_sw_mask_apply(cl, row, 0, y, w) == NU_DRAW_SW_MASK_RES_TRANSP) nu_memset(row, 0, w);
        }
        nu_draw_sw_mask_free_param(&cm);
        cap_area(start, dsc->radius, w, &cap_s);
        cap_area(end, dsc->radius, w, &cap_e);
        nu_area_move(&cap_s, dsc->center.x, dsc->center.y);
        nu_area_move(&cap_e, dsc->center.x, dsc->center.y);
    }
    nu_draw_sw_blend_dsc_t blend;
    nu_memset(&blend, 0, sizeof blend);
    nu_area_t row = {clipped.x1, 0, clipped.x2, 0};
    blend.blend_area = &row;
    blend.mask_area = &row;
    blend.mask_buf = line;
    blend.color = dsc->color;
    blend.opa = dsc->opa;
    for (int32_t y = clipped.y1; y <= clipped.y2; y++) {
        // Masks only lower coverage, so each line starts fully covered.
        nu_memset(line, 255, len);
        nu_draw_sw_mask_res_t res = nu_draw_sw_mask_apply(masks, line, clipped.x1, y, len);
        // Caps are added after masking because they extend past the start and end angles, where
        // the angle mask would cut them off.
        if (cap_buf != NULL) {
            add_cap(line, clipped.x1, len, y, &cap_s, cap_buf, w, &res);
            add_cap(line, clipped.x1, len, y, &cap_e, cap_buf, w, &res);
        }
        blend.mask_res = res;
        row.y1 = row.y2 = y;
        nu_draw_unit_sw_blend(unit, &blend);
    }
    nu_draw_sw_mask_free_param(&angle);
    nu_draw_sw_mask_free_param(&outer_m);
    if (has_inner) nu_draw_sw_mask_free_param(&inner_m);
    nu_free(line);
    nu_free(cap_buf);
}
