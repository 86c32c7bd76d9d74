// Arc: a background arc, an indicator arc showing a value inside a range,
// and a knob at the value end, turned by dragging along the ring at a
// limited rate, by keys or by an encoder. The spinner is an arc whose ends
// two endless animations drive.
//
// Angles are whole degrees, 0 at 3 o'clock, growing clockwise; every drawn
// angle is the stored one plus the rotation.
#pragma once

#include "toolkit/core/nu_display.h"
#include "toolkit/core/nu_anim.h"

#define NU_ARC_VALUE_UNSET (-32768)

typedef enum {
    NU_ARC_MODE_NORMAL = 0,
    NU_ARC_MODE_SYMMETRICAL = 1,
    NU_ARC_MODE_REVERSE = 2,
} nu_arc_mode_t;

typedef struct {
    nu_obj_t obj;
    int32_t rotation;
    int32_t indic_angle_start;
    int32_t indic_angle_end;
    int32_t bg_angle_start;
    int32_t bg_angle_end;
    int32_t value;
    int32_t min_value;
    int32_t max_value;
    uint32_t dragging : 1;
    uint32_t type : 2;
    uint32_t min_close : 1;
    uint32_t in_out : 1;
    uint32_t chg_rate;      // degrees per second a drag may turn
    uint32_t last_tick;     // tick of the last accepted drag step
    int32_t last_angle;     // absolute indicator angle of the value
    int16_t knob_offset;
} nu_arc_t;
static_assert(sizeof(nu_arc_t) == 136, "arc record size");

extern const nu_obj_class_t nu_arc_class;
extern const nu_obj_class_t nu_spinner_class;

nu_obj_t *nu_arc_create(nu_obj_t *parent);
void nu_arc_set_start_angle(nu_obj_t *obj, int32_t start);
void nu_arc_set_end_angle(nu_obj_t *obj, int32_t end);
void nu_arc_set_angles(nu_obj_t *obj, int32_t start, int32_t end);
void nu_arc_set_bg_start_angle(nu_obj_t *obj, int32_t start);
void nu_arc_set_bg_end_angle(nu_obj_t *obj, int32_t end);
void nu_arc_set_bg_angles(nu_obj_t *obj, int32_t start, int32_t end);
void nu_arc_set_rotation(nu_obj_t *obj, int32_t rotation);
void nu_arc_set_mode(nu_obj_t *obj, nu_arc_mode_t mode);
void nu_arc_set_value(nu_obj_t *obj, int32_t value);
void nu_arc_set_range(nu_obj_t *obj, int32_t min, int32_t max);
void nu_arc_set_change_rate(nu_obj_t *obj, uint32_t rate);
void nu_arc_set_knob_offset(nu_obj_t *obj, int32_t offset);
int32_t nu_arc_get_angle_start(nu_obj_t *obj);
int32_t nu_arc_get_angle_end(nu_obj_t *obj);
int32_t nu_arc_get_bg_angle_start(nu_obj_t *obj);
int32_t nu_arc_get_bg_angle_end(nu_obj_t *obj);
int32_t nu_arc_get_value(const nu_obj_t *obj);
int32_t nu_arc_get_min_value(const nu_obj_t *obj);
int32_t nu_arc_get_max_value(const nu_obj_t *obj);
nu_arc_mode_t nu_arc_get_mode(const nu_obj_t *obj);
int32_t nu_arc_get_rotation(const nu_obj_t *obj);
int32_t nu_arc_get_knob_offset(const nu_obj_t *obj);
void nu_arc_align_obj_to_angle(nu_obj_t *obj, nu_obj_t *other, int32_t r_offset);
void nu_arc_rotate_obj_to_angle(nu_obj_t *obj, nu_obj_t *other, int32_t r_offset);

nu_obj_t *nu_spinner_create(nu_obj_t *parent);
void nu_spinner_set_anim_params(nu_obj_t *obj, uint32_t t, uint32_t angle);
