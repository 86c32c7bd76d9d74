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

// A drawing core: blends the decoded pixels of img_coords (absolute) that lie
// in clipped_img_area into the unit's target layer.
typedef void (*nu_draw_image_core_cb)(nu_draw_unit_t *unit, const nu_draw_image_dsc_t *dsc,
                                      const nu_image_decoder_dsc_t *decoder_dsc, const nu_draw_image_sup_t *sup,
                                      const nu_area_t *img_coords, const nu_area_t *clipped_img_area);
void nu_draw_image_draw_normal(nu_draw_unit_t *unit, const nu_draw_image_dsc_t *dsc, const nu_area_t *coords,
                               nu_draw_image_core_cb core);
void nu_draw_image_draw_tiled(nu_draw_unit_t *unit, const nu_draw_image_dsc_t *dsc, const nu_area_t *coords,
                              nu_draw_image_core_cb core);
void nu_draw_image_decode_and_draw(nu_draw_unit_t *unit, const nu_draw_image_dsc_t *dsc,
                                   nu_image_decoder_dsc_t *decoder_dsc, nu_area_t *relative_decoded_area,
                                   const nu_area_t *img_area, const nu_area_t *clipped_img_area,
                                   nu_draw_image_core_cb core);
void nu_draw_sw_image_blend_area(nu_draw_unit_t *unit, const nu_draw_image_dsc_t *dsc,
                                 const nu_image_decoder_dsc_t *decoder_dsc, const nu_draw_image_sup_t *sup,
                                 const nu_area_t *img_coords, const nu_area_t *clipped_img_area);
// Samples the source backwards into dest_buf for dest_area (relative to the
// image's top-left corner): ARGB8888 for RGB888, XRGB8888 and ARGB8888
// sources, A8 for A8, RGB565 lines followed by an alpha plane for RGB565 and
// RGB565A8. Other formats are not sampled.
void nu_draw_unit_sw_transform(nu_draw_unit_t *unit, const nu_area_t *dest_area, const void *src_buf, int32_t src_w,
                               int32_t src_h, int32_t src_stride, const nu_draw_image_dsc_t *dsc,
                               const nu_draw_image_sup_t *sup, nu_color_format_t src_cf, void *dest_buf);
