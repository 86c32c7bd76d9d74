// Triangles with anti-aliased edges, and mask rectangles that cut a layer's
// alpha down to a rounded rectangle.
#include "toolkit/draw/nu_draw_shapes.h"
#include "toolkit/draw/nu_draw_sw_mask.h"

// Queues triangles and mask rectangles as tasks on a layer, and holds the software routines that
// draw them. A descriptor is set up by its init function, filled in by the caller and attached to
// a task; a drawing routine takes such a descriptor together with a draw unit. Both routines work
// row by row inside the unit's clip area: a line of coverage bytes starts at 255, the masks reduce
// it, and the result drives a blend or scales the layer's alpha.
void nu_draw_triangle_dsc_init(nu_draw_triangle_dsc_t *dsc) {
    nu_memset(dsc, 0, sizeof *dsc);
    dsc->bg_opa = 255;
    dsc->bg_color = nu_color_white();
    nu_grad_dsc_init_default(&dsc->bg_grad);
    dsc->base.dsc_size = sizeof *dsc;
}

static nu_area_t bounding_box(const nu_point_t *p) {
    nu_area_t a = {p[0].x, p[0].y, p[0].x, p[0].y};
    for (int i = 1; i < 3; i++) {
        if (p[i].x < a.x1) a.x1 = p[i].x;
        if (p[i].y < a.y1) a.y1 = p[i].y;
        if (p[i].x > a.x2) a.x2 = p[i].x;
        if (p[i].y > a.y2) a.y2 = p[i].y;
    }
    return a;
}

void nu_draw_triangle(nu_layer_t *layer, const nu_draw_triangle_dsc_t *dsc) {
    nu_area_t a = bounding_box(dsc->p);
    nu_draw_task_t *t = nu_draw_add_task_with_dsc(layer, &a, NU_DRAW_TASK_TYPE_TRIANGLE, dsc, sizeof *dsc);
    nu_draw_finalize_task_creation(layer, t);
}

nu_draw_triangle_dsc_t *nu_draw_task_get_triangle_dsc(nu_draw_task_t *task) {
    return task != NULL && task->type == NU_DRAW_TASK_TYPE_TRIANGLE ? static_cast<nu_draw_triangle_dsc_t *>(task->draw_dsc)
                                                                    : NULL;
}

static void swap_pt(nu_point_t *a, nu_point_t *b) {
    nu_point_t t = *a;
    *a = *b;
    *b = t;
}

void nu_draw_unit_sw_triangle(nu_draw_unit_t *unit, const nu_draw_triangle_dsc_t *dsc) {
    nu_area_t box = bounding_box(dsc->p), clipped;
    if (!nu_area_get_overlap(&clipped, &box, unit->clip_area)) return;
    const nu_point_t *p = dsc->p;
    nu_point_t A, B, C;
    // A to B becomes the reference edge, with C to one side. Two corners sharing an x make that
    // edge vertical; otherwise A is the topmost corner, B the lowest and C the one between.
    if (p[0].x == p[1].x) A = p[0], B = p[1], C = p[2];
    else if (p[0].x == p[2].x) A = p[0], B = p[2], C = p[1];
    else if (p[1].x == p[2].x) A = p[1], B = p[2], C = p[0];
    else {
        A = p[0], B = p[1], C = p[2];
        if (A.y > B.y) swap_pt(&A, &B);
        if (A.y > C.y) swap_pt(&A, &C);
        if (B.y < C.y) swap_pt(&B, &C);
    }
    // Matters for vertical edges, whose ends were taken in the caller's order; the last case is
    // already sorted.
    if (A.y > B.y) swap_pt(&A, &B);
    // The sign of the cross product tells on which side of A-B the corner C lies, with y growing
    // downwards. A (0,0), B (0,10), C (5,5) gives 0*5 - 10*5 = -50, so C is on the right: A-B
    // keeps its right side and the other two edges their left.
    bool right = ((B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x)) < 0;
    nu_draw_sw_mask_line_param_t m0, m1, m2;
    nu_draw_sw_mask_line_points_init(&m0, A.x, A.y, B.x, B.y,
                                     right ? NU_DRAW_SW_MASK_LINE_SIDE_RIGHT : NU_DRAW_SW_MASK_LINE_SIDE_LEFT);
    nu_draw_sw_mask_line_points_init(&m1, A.x, A.y, C.x, C.y,
                                     right ? NU_DRAW_SW_MASK_LINE_SIDE_LEFT : NU_DRAW_SW_MASK_LINE_SIDE_RIGHT);
    // A level edge has no left or right, so the part above it is kept.
    nu_draw_sw_mask_line_points_init(&m2, B.x, B.y, C.x, C.y,
                                     B.y == C.y ? NU_DRAW_SW_MASK_LINE_SIDE_TOP
                                     : right    ? NU_DRAW_SW_MASK_LINE_SIDE_LEFT
                                                : NU_DRAW_SW_MASK_LINE_SIDE_RIGHT);
    void *masks[4] = {&m0, &m1, &m2, NULL};
    // Sized by the whole box, not the clipped part, so the colours stay in place when just a piece
    // is redrawn.
    nu_grad_t *grad = nu_grad_dsc_gradient_get(&dsc->bg_grad, nu_area_get_width(&box), nu_area_get_height(&box));
    uint8_t dir = dsc->bg_grad.dir;
    int32_t len = nu_area_get_width(&clipped);
    uint8_t *line = static_cast<uint8_t *>(nu_malloc(len));
    nu_draw_sw_blend_dsc_t blend;
    nu_memset(&blend, 0, sizeof blend);
    nu_area_t row = {clipped.x1, 0, clipped.x2, 0};
    blend.blend_area = &row;
    blend.mask_area = &row;
    blend.color = dsc->bg_color;
    blend.opa = dsc->bg_opa;
    const nu_opa_t *opa_map = NULL;
    if (grad != NULL && dir == NU_GRAD_DIR_HOR) {
        // Skips the entries left of the clip: with the box at x 10 and the clip at x 25, reading
        // starts at entry 15.
        blend.src_buf = grad->color_map + (clipped.x1 - box.x1);
        blend.src_color_format = NU_COLOR_FORMAT_RGB888;
        blend.src_area = &row;
        blend.src_stride = 3 * len;
        opa_map = grad->opa_map + (clipped.x1 - box.x1);
    }
    for (int32_t y = clipped.y1; y <= clipped.y2; y++) {
        nu_memset(line, 255, len);
        nu_draw_sw_mask_res_t res = nu_draw_sw_mask_apply(masks, line, clipped.x1, y, len);
        // Set again per row, because a fully covered row may have pointed it at the gradient's
        // opacities.
        blend.mask_buf = line;
        if (grad != NULL && dir == NU_GRAD_DIR_VER) {
            blend.color = grad->color_map[y - box.y1];
            nu_opa_t o = grad->opa_map[y - box.y1];
            // Opacities from 253 up count as full, which avoids the loss in the shift: 128 * 255
            // >> 8 would be 127. For 128 and 128 the result is 64.
            blend.opa = dsc->bg_opa < 253 ? (nu_opa_t)((o * dsc->bg_opa) >> 8) : o;
        } else if (opa_map != NULL) {
            if (res == NU_DRAW_SW_MASK_RES_TRANSP) continue;
            if (res == NU_DRAW_SW_MASK_RES_CHANGED) {
                for (int32_t i = 0; i < len; i++)
                    if (opa_map[i] < 253) line[i] = (uint8_t)((line[i] * opa_map[i]) >> 8);
            } else {
                // Full coverage needs no product, so the opacity map itself serves as the mask,
                // and the result must then say that the row is no longer uniform.
                blend.mask_buf = opa_map;
                res = NU_DRAW_SW_MASK_RES_CHANGED;
            }
        }
        blend.mask_res = res;
        row.y1 = row.y2 = y;
        nu_draw_unit_sw_blend(unit, &blend);
    }
    nu_free(line);
    if (grad != NULL) nu_grad_gradient_cleanup(grad);
}

void nu_draw_mask_rect_dsc_init(nu_draw_mask_rect_dsc_t *dsc) {
    nu_memset(dsc, 0, sizeof *dsc);
    dsc->base.dsc_size = sizeof *dsc;
}

void nu_draw_mask_rect(nu_layer_t *layer, const nu_draw_mask_rect_dsc_t *dsc) {
    if (!nu_color_format_has_alpha((nu_color_format_t)layer->color_format)) return;
    // The task spans the whole layer buffer, since pixels outside the rectangle are cleared too.
    nu_draw_task_t *t = nu_draw_add_task_with_dsc(layer, &layer->buf_area, NU_DRAW_TASK_TYPE_MASK_RECTANGLE, dsc,
                                                  sizeof *dsc);
    static_cast<nu_draw_mask_rect_dsc_t *>(t->draw_dsc)->base.layer = layer;
    // DRAW_TASK_ADDED with the owner's flag lifted goes to objects, which
    // do not exist yet; the task is finalised as every task.
    nu_draw_finalize_task_creation(layer, t);
}

nu_draw_mask_rect_dsc_t *nu_draw_task_get_mask_rect_dsc(nu_draw_task_t *task) {
    return task != NULL && task->type == NU_DRAW_TASK_TYPE_MASK_RECTANGLE
               ? static_cast<nu_draw_mask_rect_dsc_t *>(task->draw_dsc)
               : NULL;
}

void nu_draw_unit_sw_mask_rect(nu_draw_unit_t *unit, const nu_draw_mask_rect_dsc_t *dsc, const nu_area_t *coords) {
    (void)coords;
    nu_layer_t *layer = unit->target_layer;
    // Only ARGB8888 pixels have the 4-byte layout this works on.
    if (layer->color_format != NU_COLOR_FORMAT_ARGB8888 || layer->draw_buf == NULL) return;
    const nu_area_t *clip = unit->clip_area;
    nu_area_t a;
    if (!nu_area_get_overlap(&a, &dsc->area, clip)) return;
    int32_t ox = layer->buf_area.x1, oy = layer->buf_area.y1;
    auto clear = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        // A band is empty where the rectangle reaches past the clip: with the clip from x 0 and
        // the rectangle from x -5, the left band would end at -6.
        if (x1 > x2 || y1 > y2) return;
        nu_area_t r = {x1 - ox, y1 - oy, x2 - ox, y2 - oy};
        nu_draw_buf_clear(layer->draw_buf, &r);
    };
    // With a clip of 0..99 both ways and a rectangle from (10,20) to (89,79), rows 0-19 and 80-99
    // are cleared first, then columns 0-9 and 90-99 of the rows between.
    clear(clip->x1, clip->y1, clip->x2, dsc->area.y1 - 1);
    clear(clip->x1, dsc->area.y2 + 1, clip->x2, clip->y2);
    clear(clip->x1, dsc->area.y1, dsc->area.x1 - 1, dsc->area.y2);
    clear(dsc->area.x2 + 1, dsc->area.y1, clip->x2, dsc->area.y2);
    nu_draw_sw_mask_radius_param_t m;
    nu_draw_sw_mask_radius_param_init(&m, &dsc->area, dsc->radius, false);
    void *masks[2] = {&m, NULL};
    int32_t len = nu_area_get_width(&a);
    uint8_t *line = static_cast<uint8_t *>(nu_malloc(len));
    for (int32_t y = a.y1; y <= a.y2; y++) {
        nu_memset(line, 255, len);
        nu_draw_sw_mask_res_t res = nu_draw_sw_mask_apply(masks, line, a.x1, y, len);
        if (res == NU_DRAW_SW_MASK_RES_FULL_COVER) continue;
        uint8_t *px = static_cast<uint8_t *>(nu_draw_layer_go_to_xy(layer, a.x1 - ox, y - oy));
        if (res == NU_DRAW_SW_MASK_RES_TRANSP) {
            nu_memset(px, 0, 4 * len);
            continue;
        }
        // Colour bytes stay and alpha is scaled: 200 at coverage 128 becomes 100. Full coverage is
        // passed over because 255 * 255 >> 8 would give 254.
        for (int32_t i = 0; i < len; i++)
            if (line[i] != 255) px[4 * i + 3] = (uint8_t)((line[i] * px[4 * i + 3]) >> 8);
    }
    nu_draw_sw_mask_free_param(&m);
    nu_free(line);
}
