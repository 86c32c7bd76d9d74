// Slider: a bar with a knob at the indicator's end (two in range mode) that
// pointer drags, keys and an encoder move; every change sends VALUE_CHANGED.
#pragma once

#include "toolkit/widgets/nu_bar.h"

typedef enum {
    NU_SLIDER_MODE_NORMAL = NU_BAR_MODE_NORMAL,
    NU_SLIDER_MODE_SYMMETRICAL = NU_BAR_MODE_SYMMETRICAL,
    NU_SLIDER_MODE_RANGE = NU_BAR_MODE_RANGE,
} nu_slider_mode_t;

typedef struct {
    nu_bar_t bar;
    nu_area_t left_knob_area;
    nu_area_t right_knob_area;
    nu_point_t pressed_point;
    int32_t *value_to_set;    // the bar field a drag changes; NULL when none runs
    uint8_t dragging : 1;
    uint8_t left_knob_focus : 1;
} nu_slider_t;
static_assert(offsetof(nu_slider_t, left_knob_area) == sizeof(nu_bar_t) &&
                  offsetof(nu_slider_t, right_knob_area) > offsetof(nu_slider_t, left_knob_area) &&
                  offsetof(nu_slider_t, pressed_point) > offsetof(nu_slider_t, right_knob_area) &&
                  offsetof(nu_slider_t, value_to_set) > offsetof(nu_slider_t, pressed_point),
              "slider record field order");

extern const nu_obj_class_t nu_slider_class;

nu_obj_t *nu_slider_create(nu_obj_t *parent);
void nu_slider_set_value(nu_obj_t *obj, int32_t value, bool anim);
void nu_slider_set_left_value(nu_obj_t *obj, int32_t value, bool anim);
void nu_slider_set_range(nu_obj_t *obj, int32_t min, int32_t max);
void nu_slider_set_mode(nu_obj_t *obj, nu_slider_mode_t mode);
int32_t nu_slider_get_value(const nu_obj_t *obj);
int32_t nu_slider_get_left_value(const nu_obj_t *obj);
int32_t nu_slider_get_min_value(const nu_obj_t *obj);
int32_t nu_slider_get_max_value(const nu_obj_t *obj);
nu_slider_mode_t nu_slider_get_mode(nu_obj_t *obj);
bool nu_slider_is_symmetrical(nu_obj_t *obj);
bool nu_slider_is_dragged(const nu_obj_t *obj);
