// Stand-ins for the widgets the bindings call: an arc, bar (slider), roller
// and drop-down keeping a value.
#pragma once

#include "toolkit/core/nu_obj.h"

extern const nu_obj_class_t nu_arc_class;
extern const nu_obj_class_t nu_bar_class;
extern const nu_obj_class_t nu_slider_class;
extern const nu_obj_class_t nu_roller_class;
extern const nu_obj_class_t nu_dropdown_class;

nu_obj_t *nu_arc_create(nu_obj_t *parent);
void nu_arc_set_value(nu_obj_t *arc, int32_t value);
int32_t nu_arc_get_value(const nu_obj_t *arc);
nu_obj_t *nu_slider_create(nu_obj_t *parent);
void nu_bar_set_value(nu_obj_t *bar, int32_t value, bool anim);
int32_t nu_bar_get_value(const nu_obj_t *bar);
nu_obj_t *nu_roller_create(nu_obj_t *parent);
void nu_roller_set_selected(nu_obj_t *roller, uint32_t index, bool anim);
uint32_t nu_roller_get_selected(const nu_obj_t *roller);
nu_obj_t *nu_dropdown_create(nu_obj_t *parent);
void nu_dropdown_set_selected(nu_obj_t *dropdown, uint32_t index);
uint32_t nu_dropdown_get_selected(const nu_obj_t *dropdown);
