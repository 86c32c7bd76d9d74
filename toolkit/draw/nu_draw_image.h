// Image and layer drawing: IMAGE tasks open their source through the decoder
// registry and blend the visible part, directly or through a stripe buffer
// when it must be recoloured or transformed; LAYER tasks blend a finished
// child layer back into its parent as an image.
#pragma once

#include "toolkit/draw/nu_draw.h"
#include "toolkit/draw/nu_draw_buf.h"
#include "toolkit/draw/nu_image_decoder.h"

#define NU_SCALE_NONE 256

typedef struct {
    nu_color_t alpha_color;
    const nu_color32_t *palette;
    uint32_t palette_size : 9;
} nu_draw_image_sup_t;

typedef struct nu_draw_image_dsc_t {
    nu_draw_dsc_base_t base;
    const void *src;
    nu_image_header_t header;
    int32_t rotation;
    int32_t scale_x;
    int32_t scale_y;
    int32_t skew_x;
    int32_t skew_y;
    nu_point_t pivot;
    nu_color_t recolor;
    nu_opa_t recolor_opa;
    nu_opa_t opa;
    uint8_t blend_mode : 4;
    uint8_t antialias : 1;
    uint8_t tile : 1;
    nu_draw_image_sup_t *sup;
    nu_area_t original_area;
    const nu_image_dsc_t *bitmap_mask_src;
} nu_draw_image_dsc_t;
static_assert(offsetof(nu_draw_image_dsc_t, src) == offsetof(nu_draw_layer_dsc_head_t, src),
              "a LAYER task's descriptor is an image descriptor");

void nu_draw_image_dsc_init(nu_draw_image_dsc_t *dsc);
nu_draw_image_dsc_t *nu_draw_task_get_image_dsc(nu_draw_task_t *task);
void nu_draw_image_calc_transformed_area(nu_area_t *res, int32_t w, int32_t h, int32_t angle, int32_t scale_x,
                                         int32_t scale_y, const nu_point_t *pivot);
void nu_draw_image(nu_layer_t *layer, const nu_draw_image_dsc_t *dsc, const nu_area_t *coords);
void nu_draw_layer(nu_layer_t *layer, const nu_draw_image_dsc_t *dsc, const nu_area_t *coords);
void nu_draw_unit_sw_image(nu_draw_unit_t *unit, const nu_draw_image_dsc_t *dsc, const nu_area_t *coords);
void nu_draw_unit_sw_layer(nu_draw_unit_t *unit, const nu_draw_image_dsc_t *dsc, const nu_area_t *coords);
