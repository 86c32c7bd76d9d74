// Line: a polyline through the caller's array of points (kept, not copied),
// optionally with y growing upwards.
#pragma once

#include "toolkit/core/nu_display.h"

typedef struct {
    nu_obj_t obj;
    const nu_point_t *point_array;
    uint32_t point_num;
    uint8_t y_inv : 1;
} nu_line_t;

extern const nu_obj_class_t nu_line_class;

nu_obj_t *nu_line_create(nu_obj_t *parent);
void nu_line_set_points(nu_obj_t *obj, const nu_point_t *points, uint32_t point_num);
void nu_line_set_y_invert(nu_obj_t *obj, bool en);
bool nu_line_get_y_invert(const nu_obj_t *obj);
