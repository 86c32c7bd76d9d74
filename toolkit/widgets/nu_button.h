// The button: a clickable container, its text a child label the script adds.
#pragma once

#include "toolkit/core/nu_obj.h"

extern const nu_obj_class_t nu_button_class;

nu_obj_t *nu_button_create(nu_obj_t *parent);
