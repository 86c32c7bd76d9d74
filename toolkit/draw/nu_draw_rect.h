// Rectangle descriptors: one box (shadow, background, background image,
// border, outline) becomes up to five draw tasks; and their executors.
#pragma once

#include "toolkit/draw/nu_draw.h"
#include "toolkit/draw/nu_draw_grad.h"

// Declares the data passed between the code that queues a box and the code that paints it. Callers
// fill a rectangle descriptor from its init function and give it to nu_draw_rect, which spreads
// the fields over the smaller fill, border and shadow descriptors carried by tasks. The
// nu_draw_unit_sw functions take those smaller descriptors and can also be called directly,
// without a task.
#define NU_RADIUS_CIRCLE 0x7FFF

// Bit flags, so sides can be combined: top and left is 2 | 4 = 6. FULL is the sum of the four
// sides and does not include INTERNAL.
typedef enum {
    NU_BORDER_SIDE_NONE = 0,
    NU_BORDER_SIDE_BOTTOM = 1,
    NU_BORDER_SIDE_TOP = 2,
    NU_BORDER_SIDE_LEFT = 4,
    NU_BORDER_SIDE_RIGHT = 8,
    NU_BORDER_SIDE_FULL = 15,
    NU_BORDER_SIDE_INTERNAL = 16,
} nu_border_side_t;

// The base comes first in this and the part descriptors, because they are also accessed through a
// pointer to the base.
typedef struct {
    nu_draw_dsc_base_t base;
    int32_t radius;
    nu_opa_t bg_opa;
    nu_color_t bg_color;
    nu_grad_dsc_t bg_grad;
    const void *bg_image_src;
    // Read as a nu_font_t, and only when the source is a symbol.
    const void *bg_image_symbol_font;
    nu_color_t bg_image_recolor;
    nu_opa_t bg_image_opa;
    nu_opa_t bg_image_recolor_opa;
    uint8_t bg_image_tiled;
    nu_color_t border_color;
    int32_t border_width;
    nu_opa_t border_opa;
    // Five bits are just enough to hold INTERNAL, 16.
    uint8_t border_side : 5;
    uint8_t border_post : 1;
    nu_color_t outline_color;
    int32_t outline_width;
    int32_t outline_pad;
    nu_opa_t outline_opa;
    nu_color_t shadow_color;
    int32_t shadow_width;
    int32_t shadow_offset_x;
    int32_t shadow_offset_y;
    int32_t shadow_spread;
    nu_opa_t shadow_opa;
} nu_draw_rect_dsc_t;

typedef struct {
    nu_draw_dsc_base_t base;
    int32_t radius;
    nu_opa_t opa;
    nu_color_t color;
    nu_grad_dsc_t grad;
} nu_draw_fill_dsc_t;

// Serves both border and outline; an outline arrives with its area and radius already enlarged.
typedef struct {
    nu_draw_dsc_base_t base;
    int32_t radius;
    nu_color_t color;
    int32_t width;
    nu_opa_t opa;
    uint8_t side : 5;
} nu_draw_border_dsc_t;

typedef struct {
    nu_draw_dsc_base_t base;
    int32_t radius;
    nu_color_t color;
    int32_t width;
    int32_t spread;
    int32_t ofs_x;
    int32_t ofs_y;
    nu_opa_t opa;
    // Set when the background over the shadow is fully opaque, gradient stops included.
    uint8_t bg_cover : 1;
} nu_draw_box_shadow_dsc_t;

void nu_draw_rect_dsc_init(nu_draw_rect_dsc_t *dsc);
void nu_draw_fill_dsc_init(nu_draw_fill_dsc_t *dsc);
void nu_draw_border_dsc_init(nu_draw_border_dsc_t *dsc);
void nu_draw_box_shadow_dsc_init(nu_draw_box_shadow_dsc_t *dsc);
nu_draw_fill_dsc_t *nu_draw_task_get_fill_dsc(nu_draw_task_t *task);
nu_draw_border_dsc_t *nu_draw_task_get_border_dsc(nu_draw_task_t *task);
nu_draw_box_shadow_dsc_t *nu_draw_task_get_box_shadow_dsc(nu_draw_task_t *task);
void nu_draw_rect(nu_layer_t *layer, const nu_draw_rect_dsc_t *dsc, const nu_area_t *coords);

void nu_draw_unit_sw_fill(nu_draw_unit_t *unit, const nu_draw_fill_dsc_t *dsc, const nu_area_t *coords);
void nu_draw_unit_sw_border(nu_draw_unit_t *unit, const nu_draw_border_dsc_t *dsc, const nu_area_t *coords);
void nu_draw_unit_sw_box_shadow(nu_draw_unit_t *unit, const nu_draw_box_shadow_dsc_t *dsc, const nu_area_t *coords);
void nu_draw_sw_shadow_blur_corner(int32_t size, int32_t sw, uint16_t *sh_ups_buf);
// min(radius, min(width, height) / 2) of an area, never below 0.
int32_t nu_draw_clamp_radius(int32_t radius, const nu_area_t *area);
