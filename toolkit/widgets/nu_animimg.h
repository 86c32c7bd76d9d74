// Animated image: an image widget cycling through an array of image sources
// with a toolkit animation.
#pragma once

#include "toolkit/widgets/nu_image.h"
#include "toolkit/core/nu_anim.h"

typedef struct {
    nu_image_t image;
    nu_anim_t anim;
    const void **dsc;  // the caller's sources, not copied
    int8_t pic_count;  // -1 before any set_src, 0 for a count it cannot show
} nu_animimg_t;
static_assert(offsetof(nu_animimg_t, anim) == sizeof(nu_image_t), "animimg record layout");

typedef enum {
    NU_ANIM_IMAGE_PART_MAIN = 0,
} nu_animimg_part_t;

extern const nu_obj_class_t nu_animimg_class;

nu_obj_t *nu_animimg_create(nu_obj_t *parent);
// Counts of 0 or above 127 keep the shown image through every frame change.
void nu_animimg_set_src(nu_obj_t *obj, const void **dsc, uint32_t num);
nu_anim_t *nu_animimg_start(nu_obj_t *obj);
void nu_animimg_set_duration(nu_obj_t *obj, uint32_t duration);
void nu_animimg_set_repeat_count(nu_obj_t *obj, uint16_t count);
int32_t nu_animimg_get_src_count(nu_obj_t *obj);
uint32_t nu_animimg_get_duration(nu_obj_t *obj);
uint16_t nu_animimg_get_repeat_count(nu_obj_t *obj);
