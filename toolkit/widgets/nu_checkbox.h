// The check box: a square marker and its own text side by side; a click
// toggles its CHECKED state.
#pragma once

#include "toolkit/core/nu_obj.h"

typedef struct {
    nu_obj_t obj;
    char *txt;
    uint8_t static_txt : 1;    // borrowed: never freed or resized
} nu_checkbox_t;
static_assert(sizeof(nu_checkbox_t) == 96, "check box record layout");

extern const nu_obj_class_t nu_checkbox_class;

nu_obj_t *nu_checkbox_create(nu_obj_t *parent);
void nu_checkbox_set_text(nu_obj_t *obj, const char *text);
void nu_checkbox_set_text_static(nu_obj_t *obj, const char *text);
const char *nu_checkbox_get_text(const nu_obj_t *obj);
