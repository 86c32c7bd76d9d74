// The switch: a track and a knob that slides, animated, between the off and
// on ends when its CHECKED state changes.
#pragma once

#include "toolkit/core/nu_obj.h"

#define NU_SWITCH_ANIM_STATE_END 256
#define NU_SWITCH_ANIM_STATE_INV (-1)

typedef struct {
    nu_obj_t obj;
    int32_t anim_state;    // knob position 0 .. 256 while animating, else NU_SWITCH_ANIM_STATE_INV
} nu_switch_t;
static_assert(sizeof(nu_switch_t) == 88, "switch record layout");

extern const nu_obj_class_t nu_switch_class;

nu_obj_t *nu_switch_create(nu_obj_t *parent);
