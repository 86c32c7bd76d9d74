// The spin box: a one-line text area showing an integer as a fixed number of
// digits with an optional sign and decimal point, stepped up and down by the
// power of ten the cursor's digit selects.
#pragma once

#include "toolkit/widgets/nu_textarea.h"

#define NU_SPINBOX_MAX_DIGIT_COUNT 10

typedef struct {
    nu_textarea_t ta;
    int32_t value;
    int32_t range_max;
    int32_t range_min;
    int32_t step;
    uint16_t digit_count : 4;
    uint16_t dec_point_pos : 4;
    uint16_t rollover : 1;
    uint16_t digit_step_dir : 2;
} nu_spinbox_t;
static_assert(__builtin_offsetof(nu_spinbox_t, value) == sizeof(nu_textarea_t) &&
                  __builtin_offsetof(nu_spinbox_t, step) == sizeof(nu_textarea_t) + 12,
              "spin box record layout");

extern const nu_obj_class_t nu_spinbox_class;

nu_obj_t *nu_spinbox_create(nu_obj_t *parent);
void nu_spinbox_set_value(nu_obj_t *obj, int32_t v);
void nu_spinbox_set_rollover(nu_obj_t *obj, bool en);
void nu_spinbox_set_digit_format(nu_obj_t *obj, uint32_t digit_count, uint32_t sep_pos);
void nu_spinbox_set_step(nu_obj_t *obj, uint32_t step);
void nu_spinbox_set_range(nu_obj_t *obj, int32_t range_min, int32_t range_max);
void nu_spinbox_set_cursor_pos(nu_obj_t *obj, uint32_t pos);
void nu_spinbox_set_digit_step_direction(nu_obj_t *obj, uint32_t dir);
bool nu_spinbox_get_rollover(const nu_obj_t *obj);
int32_t nu_spinbox_get_value(const nu_obj_t *obj);
int32_t nu_spinbox_get_step(const nu_obj_t *obj);
void nu_spinbox_step_next(nu_obj_t *obj);
void nu_spinbox_step_prev(nu_obj_t *obj);
void nu_spinbox_increment(nu_obj_t *obj);
void nu_spinbox_decrement(nu_obj_t *obj);
