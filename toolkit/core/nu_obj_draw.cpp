// Draw descriptors filled from an object's styles for one part, the extra
// size an object's drawing reaches beyond its coordinates, and the base
// object's own drawing and cover answer.
#include "toolkit/core/nu_display.h"
#include "toolkit/core/nu_obj_style.h"
#include "toolkit/draw/nu_draw_rect.h"
#include "toolkit/draw/nu_draw_image.h"
#include <stdlib.h>

// Turns an object's style properties for one part into draw descriptors and uses them to paint the
// base object. The rectangle filler expects a descriptor that already holds defaults: its opacity
// fields on entry act as switches, and a zero keeps that layer's styles from being read.
// nu_obj_draw_main and nu_obj_draw_post paint before and after the children over the same grown
// box, and nu_obj_cover_check answers for that box too. The extra draw size is asked for through
// an event and kept in the object's optional spec_attr, where a missing spec_attr stands for 0.
#define OPA_MIN 2       // at or below: invisible
#define OPA_OPAQUE 253  // at or above: not multiplied in

// The shift divides by 256, not 255, so even full opacity loses a step: 255 * 255 >> 8 is 254.
// That is why callers skip the call when the object's own opacity reaches OPA_OPAQUE.
static nu_opa_t mix(nu_opa_t v, nu_opa_t o) { return (nu_opa_t)((v * o) >> 8); }

// d has to be initialised by the caller. Each layer's fields are written only as far as that layer
// turns out to be visible; the others keep what they held on entry.
void nu_obj_init_draw_rect_dsc(nu_obj_t *obj, uint32_t part, nu_draw_rect_dsc_t *d) {
    d->base.obj = obj;
    d->base.part = part;
    nu_opa_t o = nu_obj_get_style_opa_recursive(obj, part);
    // An invisible part other than main ends here with all five opacities cleared, which saves the
    // remaining lookups. The main part goes on: its values are filled in and then scaled by o at
    // the end, so o = 0 still brings every opacity to 0.
    if (part != NU_PART_MAIN && o <= OPA_MIN) {
        d->bg_opa = d->bg_image_opa = d->border_opa = d->outline_opa = d->shadow_opa = 0;
        return;
    }
    d->radius = nu_obj_get_style_radius(obj, part);
    // The entry value only decides whether the layer is looked up; the style's own value then
    // replaces it. The border, outline and image blocks below work the same way.
    if (d->bg_opa != 0) {
        d->bg_opa = nu_obj_get_style_bg_opa(obj, part);
        if (d->bg_opa > OPA_MIN) {
            d->bg_color = nu_obj_get_style_bg_color_filtered(obj, part);
            const nu_grad_dsc_t *g = static_cast<const nu_grad_dsc_t *>(nu_obj_get_style_bg_grad(obj, part));
            // A full gradient descriptor in the styles wins over the simple two-stop gradient. One
            // whose direction is NU_GRAD_DIR_NONE counts as absent, so the single style properties
            // still get their turn.
            if (g != NULL && g->dir != NU_GRAD_DIR_NONE) {
                d->bg_grad = *g;
            } else {
                d->bg_grad.dir = nu_obj_get_style_bg_grad_dir(obj, part);
                if (d->bg_grad.dir != NU_GRAD_DIR_NONE) {
                    // The first stop reuses the background colour, so bg_color has to be filled in
                    // before this point.
                    d->bg_grad.stops[0].color = d->bg_color;
                    d->bg_grad.stops[1].color = nu_obj_get_style_bg_grad_color_filtered(obj, part);
                    d->bg_grad.stops[0].frac = (uint8_t)nu_obj_get_style_bg_main_stop(obj, part);
                    d->bg_grad.stops[1].frac = (uint8_t)nu_obj_get_style_bg_grad_stop(obj, part);
                    d->bg_grad.stops[0].opa = nu_obj_get_style_bg_main_opa(obj, part);
                    d->bg_grad.stops[1].opa = nu_obj_get_style_bg_grad_opa(obj, part);
                }
            }
        }
    }
    if (d->border_opa != 0) {
        d->border_width = nu_obj_get_style_border_width(obj, part);
        // With width 0 the block stops before the style's opacity is read, and border_opa keeps
        // its entry value. A nonzero border_opa alone therefore does not mean that a border is
        // visible; the outline follows the same order.
        if (d->border_width != 0) {
            d->border_opa = nu_obj_get_style_border_opa(obj, part);
            if (d->border_opa > OPA_MIN) {
                d->border_side = nu_obj_get_style_border_side(obj, part) & 0x1F;
                d->border_color = nu_obj_get_style_border_color_filtered(obj, part);
            }
        }
    }
    if (d->outline_opa != 0) {
        d->outline_width = nu_obj_get_style_outline_width(obj, part);
        if (d->outline_width != 0) {
            d->outline_opa = nu_obj_get_style_outline_opa(obj, part);
            if (d->outline_opa > OPA_MIN) {
                d->outline_pad = nu_obj_get_style_outline_pad(obj, part);
                d->outline_color = nu_obj_get_style_outline_color_filtered(obj, part);
            }
        }
    }
    if (d->bg_image_opa != 0) {
        d->bg_image_src = nu_obj_get_style_bg_image_src(obj, part);
        if (d->bg_image_src != NULL) {
            d->bg_image_opa = nu_obj_get_style_bg_image_opa(obj, part);
            if (d->bg_image_opa > OPA_MIN) {
                d->bg_image_recolor = nu_obj_get_style_bg_image_recolor_filtered(obj, part);
                d->bg_image_recolor_opa = nu_obj_get_style_bg_image_recolor_opa(obj, part);
                d->bg_image_tiled = nu_obj_get_style_bg_image_tiled(obj, part) != 0;
            }
        }
    }
    if (d->shadow_opa != 0) {
        d->shadow_width = nu_obj_get_style_shadow_width(obj, part);
        if (d->shadow_width != 0 && d->shadow_opa > OPA_MIN) {
            d->shadow_opa = nu_obj_get_style_shadow_opa(obj, part);
            if (d->shadow_opa > OPA_MIN) {
                d->shadow_offset_x = nu_obj_get_style_shadow_offset_x(obj, part);
                d->shadow_offset_y = nu_obj_get_style_shadow_offset_y(obj, part);
                d->shadow_spread = nu_obj_get_style_shadow_spread(obj, part);
                d->shadow_color = nu_obj_get_style_shadow_color_filtered(obj, part);
            }
        }
    }
    // Comes after all the lookups because each block above overwrites its opacity with the style's
    // value. With o = 128 a background opacity of 200 becomes 200 * 128 >> 8 = 100.
    if (o < OPA_OPAQUE) {
        d->bg_opa = mix(d->bg_opa, o);
        d->bg_image_opa = mix(d->bg_image_opa, o);
        d->border_opa = mix(d->border_opa, o);
        d->shadow_opa = mix(d->shadow_opa, o);
        d->outline_opa = mix(d->outline_opa, o);
    }
}

// The opacity of a part's text or image, multiplied by the object's unless
// that is opaque; false when nothing is to be drawn.
static bool part_opa(nu_opa_t *opa, nu_opa_t o) {
    if (*opa <= OPA_MIN) return false;
    if (o < OPA_OPAQUE) *opa = mix(*opa, o);
    // Tested a second time because two visible values can multiply to an invisible one: 20 * 30 >>
    // 8 is 2, which is not above OPA_MIN.
    return *opa > OPA_MIN;
}

void nu_obj_init_draw_label_dsc(nu_obj_t *obj, uint32_t part, nu_draw_label_dsc_t *d) {
    d->base.obj = obj;
    d->base.part = part;
    d->opa = nu_obj_get_style_text_opa(obj, part);
    // For invisible text only base and opa have been written, so opa must be looked at before the
    // other fields are relied on. The image descriptor below stops at the same point.
    if (!part_opa(&d->opa, nu_obj_get_style_opa_recursive(obj, part))) return;
    d->color = nu_obj_get_style_text_color_filtered(obj, part);
    d->letter_space = nu_obj_get_style_text_letter_space(obj, part);
    d->line_space = nu_obj_get_style_text_line_space(obj, part);
    d->decor = nu_obj_get_style_text_decor(obj, part) & 7;
    // The main part's blend mode is applied through the object's layer.
    if (part != NU_PART_MAIN) d->blend_mode = nu_obj_get_style_blend_mode(obj, part) & 7;
    d->font = static_cast<const nu_font_t *>(nu_obj_get_style_text_font(obj, part));
    d->align = nu_obj_get_style_text_align(obj, part);
}

void nu_obj_init_draw_image_dsc(nu_obj_t *obj, uint32_t part, nu_draw_image_dsc_t *d) {
    d->base.obj = obj;
    d->base.part = part;
    d->opa = nu_obj_get_style_image_opa(obj, part);
    if (!part_opa(&d->opa, nu_obj_get_style_opa_recursive(obj, part))) return;
    // Rotation and scale start out neutral instead of coming from styles; a caller that wants them
    // sets them after this call.
    d->rotation = 0;
    d->scale_x = d->scale_y = NU_SCALE_NONE;
    // The pivot is an offset from the object's top left corner, not a screen position: an object
    // 101 wide gets x = 50.
    d->pivot.x = nu_area_get_width(&obj->coords) / 2;
    d->pivot.y = nu_area_get_height(&obj->coords) / 2;
    d->recolor_opa = nu_obj_get_style_image_recolor_opa(obj, part);
    d->recolor = nu_obj_get_style_image_recolor_filtered(obj, part);
    // The main part's blend mode is applied through the object's layer.
    if (part != NU_PART_MAIN) d->blend_mode = nu_obj_get_style_blend_mode(obj, part) & 15;
}

nu_color_t nu_obj_filtered_bg_color(const nu_obj_t *obj, uint32_t part) {
    return nu_obj_get_style_bg_color_filtered(obj, part);
}
nu_color_t nu_obj_filtered_text_color(const nu_obj_t *obj, uint32_t part) {
    return nu_obj_get_style_text_color_filtered(obj, part);
}

// Gives one number for all four sides, so the farthest reach decides. Shadow and outline start
// from the same box and compete by maximum, while the transform size pushes that box outward and
// is added on top.
int32_t nu_obj_calculate_ext_draw_size(nu_obj_t *obj, uint32_t part) {
    int32_t s = 0;
    int32_t sw = nu_obj_get_style_shadow_width(obj, part);
    if (sw != 0 && nu_obj_get_style_shadow_opa(obj, part) > OPA_MIN) {
        int32_t ox = abs(nu_obj_get_style_shadow_offset_x(obj, part));
        int32_t oy = abs(nu_obj_get_style_shadow_offset_y(obj, part));
        // The larger offset covers the worst direction. Offsets 3 and -8, width 15 and spread 2
        // give 8 + 7 + 2 + 1 = 18, where the last 1 makes up for the half pixel lost in 15 / 2. A
        // strongly negative spread can bring the sum below 0, hence the clamp.
        s = (ox > oy ? ox : oy) + sw / 2 + nu_obj_get_style_shadow_spread(obj, part) + 1;
        if (s < 0) s = 0;
    }
    int32_t ow = nu_obj_get_style_outline_width(obj, part);
    if (ow != 0 && nu_obj_get_style_outline_opa(obj, part) > OPA_MIN) {
        int32_t o = nu_obj_get_style_outline_pad(obj, part) + ow;
        if (o > s) s = o;
    }
    int32_t tw = nu_obj_get_style_transform_width(obj, part), th = nu_obj_get_style_transform_height(obj, part);
    int32_t t = tw > th ? tw : th;
    // Only growth counts: a negative transform size does not reduce the result.
    if (t > 0) s += t;
    return s;
}

void nu_obj_refresh_ext_draw_size(nu_obj_t *obj) {
    int32_t old = nu_obj_extra_draw_size(obj);
    int32_t s = 0;
    // Handlers report the size by writing through the pointer to s; if none does, the size is 0.
    nu_obj_send_event(obj, NU_EVENT_REFR_EXT_DRAW_SIZE, &s);
    // A zero is not worth allocating spec_attr for, since a missing one already reads as 0. An
    // existing one must be written even with 0, or an earlier larger size would stay in force.
    if (s != 0 || obj->spec_attr != NULL) {
        nu_obj_allocate_spec_attr(obj);
        obj->spec_attr->ext_draw_size = s;
    }
    if (s != old) nu_obj_invalidate(obj);
}

int32_t nu_obj_extra_draw_size(const nu_obj_t *obj) {
    return obj->spec_attr != NULL ? obj->spec_attr->ext_draw_size : 0;
}
int32_t nu_obj_get_ext_draw_size(const nu_obj_t *obj) { return nu_obj_extra_draw_size(obj); }
uint32_t nu_obj_stored_layer_type(const nu_obj_t *obj) {
    return obj->spec_attr != NULL ? obj->spec_attr->layer_type : NU_LAYER_TYPE_NONE;
}

// The base object draws its main part as one box over its coordinates grown
// by the transform size, leaves a border-later border for after its
// children, and answers whether it hides everything behind an area.
static nu_area_t grown_coords(const nu_obj_t *obj) {
    nu_area_t c = obj->coords;
    nu_area_increase(&c, nu_obj_get_style_transform_width(obj, NU_PART_MAIN),
                     nu_obj_get_style_transform_height(obj, NU_PART_MAIN));
    return c;
}

void nu_obj_draw_main(nu_obj_t *obj, nu_layer_t *layer) {
    nu_draw_rect_dsc_t d;
    nu_draw_rect_dsc_init(&d);
    nu_obj_init_draw_rect_dsc(obj, NU_PART_MAIN, &d);
    // The border's width and colour are still filled in above; only this flag tells the drawing to
    // hold the border back. nu_obj_draw_post builds a descriptor of its own later.
    if (nu_obj_get_style_border_post(obj, NU_PART_MAIN)) d.border_post = 1;
    nu_area_t c = grown_coords(obj);
    nu_draw_rect(layer, &d, &c);
}

void nu_obj_draw_post(nu_obj_t *obj, nu_layer_t *layer) {
    // Scrollbars go first, so a border drawn in this pass lies over them.
    nu_obj_draw_scrollbars(obj, layer);
    if (!nu_obj_get_style_border_post(obj, NU_PART_MAIN)) return;
    nu_draw_rect_dsc_t d;
    nu_draw_rect_dsc_init(&d);
    // Must stand between the init and the fill: the zeros switch off those four layers inside
    // nu_obj_init_draw_rect_dsc, leaving the border as the only one looked up. Otherwise the
    // background would be painted over the children.
    d.bg_opa = d.bg_image_opa = d.outline_opa = d.shadow_opa = 0;
    nu_obj_init_draw_rect_dsc(obj, NU_PART_MAIN, &d);
    nu_area_t c = grown_coords(obj);
    nu_draw_rect(layer, &d, &c);
}

// Only ever lowers the answer: when the object covers the area, info->res stays as the caller set
// it. NU_COVER_RES_MASKED is final and is not replaced by a later NU_COVER_RES_NOT_COVER.
void nu_obj_cover_check(nu_obj_t *obj, nu_cover_check_info_t *info) {
    if (info->res == NU_COVER_RES_MASKED) return;
    if (nu_obj_get_style_clip_corner(obj, NU_PART_MAIN)) {
        info->res = NU_COVER_RES_MASKED;
        return;
    }
    nu_area_t c = grown_coords(obj);
    // The radius takes part in the test, so an area that reaches into a rounded corner is not
    // covered even though it lies within the box.
    bool cover = nu_area_is_inside(info->area, &c, nu_obj_get_style_radius(obj, NU_PART_MAIN)) &&
                 nu_obj_get_style_bg_opa(obj, NU_PART_MAIN) >= OPA_OPAQUE &&
                 nu_obj_get_style_opa(obj, NU_PART_MAIN) >= OPA_OPAQUE;
    if (cover && nu_obj_get_style_bg_grad_dir(obj, NU_PART_MAIN) != NU_GRAD_DIR_NONE &&
        nu_obj_get_style_bg_grad_opa(obj, NU_PART_MAIN) < OPA_OPAQUE)
        cover = false;
    const nu_grad_dsc_t *g = static_cast<const nu_grad_dsc_t *>(nu_obj_get_style_bg_grad(obj, NU_PART_MAIN));
    if (cover && g != NULL)
        for (int i = 0; i < nu_grad_dsc_stop_count(g); i++)
            if (g->stops[i].opa < OPA_OPAQUE) cover = false;
    if (!cover) info->res = NU_COVER_RES_NOT_COVER;
}
