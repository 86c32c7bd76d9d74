// Stand-in for a widget the bindings call: a drop-down keeping a value.
#pragma once

#include "toolkit/core/nu_obj.h"

extern const nu_obj_class_t nu_dropdown_class;

nu_obj_t *nu_dropdown_create(nu_obj_t *parent);
void nu_dropdown_set_selected(nu_obj_t *dropdown, uint32_t index);
uint32_t nu_dropdown_get_selected(const nu_obj_t *dropdown);
