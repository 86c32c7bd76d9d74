// Line and arc draw descriptors filled from an object's styles for one part.
#include "toolkit/core/nu_display.h"
#include "toolkit/core/nu_obj_style.h"

// The part's opacity with its parents' folded in; below 253 it scales the
// descriptor's own.
static nu_opa_t scaled_opa(const nu_obj_t *obj, uint32_t part, nu_opa_t own) {
    nu_opa_t o = nu_obj_get_style_opa_recursive(obj, part);
    // Example: an own value of 255 under o = 64 gives 255 * 64 >> 8 = 63.
    return o >= 253 ? own : (nu_opa_t)((own * o) >> 8);
}

void nu_obj_init_draw_line_dsc(nu_obj_t *obj, uint32_t part, nu_draw_line_dsc_t *d) {
    d->base.obj = obj;
    d->base.part = part;
    d->opa = scaled_opa(obj, part, nu_obj_get_style_line_opa(obj, part));
    // An invisible line leaves with only base and opa written; width and colour are still the
    // caller's.
    if (d->opa <= 2) return;
    d->width = nu_obj_get_style_line_width(obj, part);
    if (d->width == 0) return;
    d->color = nu_obj_get_style_line_color_filtered(obj, part);
    d->dash_width = nu_obj_get_style_line_dash_width(obj, part);
    // For a solid line dash_gap keeps its old value, so it means something only beside a nonzero
    // dash_width.
    if (d->dash_width != 0) d->dash_gap = nu_obj_get_style_line_dash_gap(obj, part);
    d->round_start = d->round_end = nu_obj_get_style_line_rounded(obj, part) != 0;
    d->blend_mode = nu_obj_get_style_blend_mode(obj, part) & 3;
}

void nu_obj_init_draw_arc_dsc(nu_obj_t *obj, uint32_t part, nu_draw_arc_dsc_t *d) {
    d->base.obj = obj;
    d->base.part = part;
    d->width = nu_obj_get_style_arc_width(obj, part);
    // The arc checks width before opacity, the reverse of the line: at width 0 opa is not written
    // at all and keeps its entry value.
    if (d->width == 0) return;
    d->opa = scaled_opa(obj, part, nu_obj_get_style_arc_opa(obj, part));
    if (d->opa <= 2) return;
    d->color = nu_obj_get_style_arc_color_filtered(obj, part);
    d->img_src = nu_obj_get_style_arc_image_src(obj, part);
    d->rounded = nu_obj_get_style_arc_rounded(obj, part) != 0;
}
