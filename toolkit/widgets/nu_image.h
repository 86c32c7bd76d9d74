// The image widget: shows an image source (a descriptor in memory, a file
// read through the decoders, or a symbol drawn with its font), offset,
// rotated, scaled, stretched or tiled inside the object.
#pragma once

#include "toolkit/core/nu_obj.h"
#include "toolkit/draw/nu_draw_buf.h"

typedef enum {
    NU_IMAGE_ALIGN_DEFAULT = 0,
    NU_IMAGE_ALIGN_TOP_LEFT = 1,
    NU_IMAGE_ALIGN_TOP_MID = 2,
    NU_IMAGE_ALIGN_TOP_RIGHT = 3,
    NU_IMAGE_ALIGN_BOTTOM_LEFT = 4,
    NU_IMAGE_ALIGN_BOTTOM_MID = 5,
    NU_IMAGE_ALIGN_BOTTOM_RIGHT = 6,
    NU_IMAGE_ALIGN_LEFT_MID = 7,
    NU_IMAGE_ALIGN_RIGHT_MID = 8,
    NU_IMAGE_ALIGN_CENTER = 9,
    NU_IMAGE_ALIGN_STRETCH = 11,
    NU_IMAGE_ALIGN_TILE = 12,
} nu_image_align_t;

typedef struct {
    nu_obj_t obj;
    const void *src;    // a descriptor (not owned) or an owned copy of a path or symbol
    const nu_image_dsc_t *bitmap_mask_src;
    nu_point_t offset;
    int32_t w;
    int32_t h;
    int32_t rotation;    // 0.1 degree, 0 .. 3599
    uint32_t scale_x;    // 256 = 1.0
    uint32_t scale_y;
    nu_point_t pivot;    // pixels or percentages of w and h
    uint32_t src_type : 2;
    uint32_t cf : 5;
    uint32_t antialias : 1;
    uint32_t align : 4;
    uint32_t blend_mode : 4;
} nu_image_t;
static_assert(sizeof(nu_image_t) == 136 && __builtin_offsetof(nu_image_t, pivot) == 124, "image record layout");

extern const nu_obj_class_t nu_image_class;

nu_obj_t *nu_image_create(nu_obj_t *parent);
void nu_image_set_src(nu_obj_t *obj, const void *src);
const void *nu_image_get_src(const nu_obj_t *obj);
void nu_image_set_offset_x(nu_obj_t *obj, int32_t x);
void nu_image_set_offset_y(nu_obj_t *obj, int32_t y);
int32_t nu_image_get_offset_x(const nu_obj_t *obj);
int32_t nu_image_get_offset_y(const nu_obj_t *obj);
void nu_image_set_rotation(nu_obj_t *obj, int32_t angle);
int32_t nu_image_get_rotation(const nu_obj_t *obj);
void nu_image_set_pivot(nu_obj_t *obj, int32_t x, int32_t y);
void nu_image_get_pivot(const nu_obj_t *obj, nu_point_t *pivot);
void nu_image_set_scale(nu_obj_t *obj, uint32_t scale);
void nu_image_set_scale_x(nu_obj_t *obj, uint32_t scale);
void nu_image_set_scale_y(nu_obj_t *obj, uint32_t scale);
int32_t nu_image_get_scale(const nu_obj_t *obj);
int32_t nu_image_get_scale_x(const nu_obj_t *obj);
int32_t nu_image_get_scale_y(const nu_obj_t *obj);
void nu_image_set_blend_mode(nu_obj_t *obj, uint32_t mode);
uint32_t nu_image_get_blend_mode(const nu_obj_t *obj);
void nu_image_set_antialias(nu_obj_t *obj, bool antialias);
bool nu_image_get_antialias(const nu_obj_t *obj);
void nu_image_set_inner_align(nu_obj_t *obj, uint32_t align);
uint32_t nu_image_get_inner_align(const nu_obj_t *obj);
void nu_image_set_bitmap_map_src(nu_obj_t *obj, const nu_image_dsc_t *src);
const nu_image_dsc_t *nu_image_get_bitmap_map_src(const nu_obj_t *obj);
