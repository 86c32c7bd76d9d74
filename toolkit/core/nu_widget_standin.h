// Stand-ins for the widgets the bindings call: a label keeping its text and
// a roller and drop-down keeping a value.
#pragma once

#include "toolkit/core/nu_obj.h"

extern const nu_obj_class_t nu_label_class;
extern const nu_obj_class_t nu_roller_class;
extern const nu_obj_class_t nu_dropdown_class;

nu_obj_t *nu_label_create(nu_obj_t *parent);
void nu_label_set_text(nu_obj_t *label, const char *text);
void nu_label_set_text_formatted(nu_obj_t *label, const char *fmt, ...);
const char *nu_label_get_text(const nu_obj_t *label);
nu_obj_t *nu_roller_create(nu_obj_t *parent);
void nu_roller_set_selected(nu_obj_t *roller, uint32_t index, bool anim);
uint32_t nu_roller_get_selected(const nu_obj_t *roller);
nu_obj_t *nu_dropdown_create(nu_obj_t *parent);
void nu_dropdown_set_selected(nu_obj_t *dropdown, uint32_t index);
uint32_t nu_dropdown_get_selected(const nu_obj_t *dropdown);
