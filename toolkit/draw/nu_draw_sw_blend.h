// Software blending: one rectangle of a solid colour or a source buffer,
// with an overall opacity, an optional 8-bit coverage mask and a blend mode,
// written into the target layer's buffer.
#pragma once

#include "toolkit/draw/nu_draw_sw.h"

typedef enum {
    NU_BLEND_MODE_NORMAL = 0,
    NU_BLEND_MODE_ADDITIVE = 1,
    NU_BLEND_MODE_SUBTRACTIVE = 2,
    NU_BLEND_MODE_MULTIPLY = 3,
} nu_blend_mode_t;

// What a mask callback reports for one span. TRANSP means nothing is to be drawn there, and the
// buffer need not have been cleared to match, so act on the result before reading the bytes.
// UNKNOWN stays inside the angle mask, where it marks a border that has no say on a row.
typedef enum {
    NU_DRAW_SW_MASK_RES_TRANSP = 0,
    NU_DRAW_SW_MASK_RES_FULL_COVER = 1,
    NU_DRAW_SW_MASK_RES_CHANGED = 2,
    NU_DRAW_SW_MASK_RES_UNKNOWN = 3,
} nu_draw_sw_mask_res_t;

// The areas and buffers are held by pointer, so they must stay valid for as long as the request is
// being read.
typedef struct {
    const nu_area_t *blend_area;
    const void *src_buf;
    uint32_t src_stride;
    uint8_t src_color_format;
    const nu_area_t *src_area;
    uint8_t opa;
    nu_color_t color;
    const uint8_t *mask_buf;
    uint8_t mask_res;
    const nu_area_t *mask_area;
    int32_t mask_stride;
    uint8_t blend_mode;
} nu_draw_sw_blend_dsc_t;
// The offsets hold only with 8-byte pointers: two of them plus the 4-byte stride put
// src_color_format at 8 + 8 + 4 = 20. Placing color at 33, right behind opa, also needs nu_color_t
// to have byte alignment. Moving or resizing a field so that these change stops the build.
static_assert(offsetof(nu_draw_sw_blend_dsc_t, src_color_format) == 20 && offsetof(nu_draw_sw_blend_dsc_t, opa) == 32 &&
              offsetof(nu_draw_sw_blend_dsc_t, color) == 33 && offsetof(nu_draw_sw_blend_dsc_t, mask_buf) == 40 &&
              offsetof(nu_draw_sw_blend_dsc_t, mask_stride) == 64 && sizeof(nu_draw_sw_blend_dsc_t) == 72,
              "blend request layout");

// Has no blend mode field, unlike the image record below, so a fill function cannot learn of a
// mode from its descriptor.
typedef struct {
    void *dest_buf;
    int32_t dest_w;
    int32_t dest_h;
    int32_t dest_stride;
    const uint8_t *mask_buf;
    int32_t mask_stride;
    nu_color_t color;
    nu_opa_t opa;
} nu_sw_blend_fill_dsc_t;

typedef struct {
    void *dest_buf;
    int32_t dest_w;
    int32_t dest_h;
    int32_t dest_stride;
    const uint8_t *mask_buf;
    int32_t mask_stride;
    const void *src_buf;
    int32_t src_stride;
    uint8_t src_color_format;
    nu_opa_t opa;
    uint8_t blend_mode;
} nu_sw_blend_image_dsc_t;

typedef struct {
    nu_color32_t fg_saved;
    nu_color32_t bg_saved;
    nu_color32_t res_saved;
    nu_opa_t res_alpha_saved;
    nu_opa_t ratio_saved;
} nu_color_mix_alpha_cache_t;

void nu_draw_unit_sw_blend(nu_draw_unit_t *unit, const nu_draw_sw_blend_dsc_t *dsc);

void nu_sw_blend_px_rgb888(const uint8_t *src, uint8_t *dest, nu_opa_t opa);
uint16_t nu_color_24_16_mix(const uint8_t *src, uint16_t bg, nu_opa_t mix);
uint32_t nu_sw_color_mix_argb8888(uint32_t fg, uint32_t bg);
void nu_color_mix_with_alpha_cache_init(nu_color_mix_alpha_cache_t *cache);
uint32_t nu_color_32_32_mix(uint32_t fg, uint32_t bg, nu_color_mix_alpha_cache_t *cache);
void nu_sw_blend_non_normal_px_rgb888(uint8_t *dest, uint32_t src, uint8_t mode);
void nu_sw_blend_non_normal_px_argb8888(uint8_t *dest, uint32_t src, uint8_t mode, nu_color_mix_alpha_cache_t *cache);

// dest_px_size travels beside the record because the record has no field for the pixel size.
void nu_sw_blend_fill_rgb888(const nu_sw_blend_fill_dsc_t *dsc, uint32_t dest_px_size);
void nu_sw_blend_image_rgb888(const nu_sw_blend_image_dsc_t *dsc, uint32_t dest_px_size);
void nu_sw_blend_fill_rgb565(const nu_sw_blend_fill_dsc_t *dsc);
void nu_sw_blend_image_rgb565(const nu_sw_blend_image_dsc_t *dsc);
void nu_sw_blend_fill_argb8888(const nu_sw_blend_fill_dsc_t *dsc);
void nu_sw_blend_image_argb8888(const nu_sw_blend_image_dsc_t *dsc);
