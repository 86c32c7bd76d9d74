// The list: a vertical flex container of text rows and button rows (an
// optional icon and a scrolling text).
#pragma once

#include "toolkit/core/nu_obj.h"

extern const nu_obj_class_t nu_list_class;
extern const nu_obj_class_t nu_list_text_class;
extern const nu_obj_class_t nu_list_button_class;

nu_obj_t *nu_list_create(nu_obj_t *parent);
nu_obj_t *nu_list_add_text(nu_obj_t *list, const char *txt);
nu_obj_t *nu_list_add_button(nu_obj_t *list, const void *icon, const char *txt);
const char *nu_list_get_button_text(nu_obj_t *list, nu_obj_t *btn);
void nu_list_set_button_text(nu_obj_t *list, nu_obj_t *btn, const char *txt);
