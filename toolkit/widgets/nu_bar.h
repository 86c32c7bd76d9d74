// Bar: a value inside a range shown as an indicator over a track, from the
// minimum, from zero both ways (symmetrical) or from a start value (range);
// value changes may be animated. The slider extends its record.
#pragma once

#include "toolkit/core/nu_display.h"
#include "toolkit/core/nu_anim.h"

#define NU_BAR_ANIM_STATE_START 0
#define NU_BAR_ANIM_STATE_END 256
#define NU_BAR_ANIM_STATE_INV -1
#define NU_BAR_SIZE_MIN 4

typedef enum {
    NU_BAR_MODE_NORMAL = 0,
    NU_BAR_MODE_SYMMETRICAL = 1,
    NU_BAR_MODE_RANGE = 2,
} nu_bar_mode_t;

// One animated value: progress 0 ... 256 from anim_start to anim_end, or
// NU_BAR_ANIM_STATE_INV when none runs.
typedef struct {
    nu_obj_t *bar;
    int32_t anim_start;
    int32_t anim_end;
    int32_t anim_state;
} nu_bar_anim_t;

typedef struct {
    nu_obj_t obj;
    int32_t cur_value;
    int32_t min_value;
    int32_t max_value;
    int32_t start_value;
    nu_area_t indic_area;
    bool val_reversed;
    nu_bar_anim_t cur_value_anim;
    nu_bar_anim_t start_value_anim;
    uint8_t mode : 2;
} nu_bar_t;
static_assert(offsetof(nu_bar_t, cur_value) == sizeof(nu_obj_t) &&
                  offsetof(nu_bar_t, min_value) > offsetof(nu_bar_t, cur_value) &&
                  offsetof(nu_bar_t, max_value) > offsetof(nu_bar_t, min_value) &&
                  offsetof(nu_bar_t, start_value) > offsetof(nu_bar_t, max_value) &&
                  offsetof(nu_bar_t, indic_area) > offsetof(nu_bar_t, start_value) &&
                  offsetof(nu_bar_t, val_reversed) > offsetof(nu_bar_t, indic_area) &&
                  offsetof(nu_bar_t, cur_value_anim) > offsetof(nu_bar_t, val_reversed) &&
                  offsetof(nu_bar_t, start_value_anim) > offsetof(nu_bar_t, cur_value_anim),
              "bar record field order");

extern const nu_obj_class_t nu_bar_class;

nu_obj_t *nu_bar_create(nu_obj_t *parent);
void nu_bar_set_value(nu_obj_t *obj, int32_t value, bool anim);
void nu_bar_set_start_value(nu_obj_t *obj, int32_t value, bool anim);
void nu_bar_set_range(nu_obj_t *obj, int32_t min, int32_t max);
void nu_bar_set_mode(nu_obj_t *obj, nu_bar_mode_t mode);
int32_t nu_bar_get_value(const nu_obj_t *obj);
int32_t nu_bar_get_start_value(const nu_obj_t *obj);
int32_t nu_bar_get_min_value(const nu_obj_t *obj);
int32_t nu_bar_get_max_value(const nu_obj_t *obj);
nu_bar_mode_t nu_bar_get_mode(nu_obj_t *obj);
bool nu_bar_is_symmetrical(nu_obj_t *obj);
