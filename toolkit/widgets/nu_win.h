// The window: fills its parent with a header row (title and buttons) and a
// content area below it.
#pragma once

#include "toolkit/core/nu_obj.h"

extern const nu_obj_class_t nu_win_class;

nu_obj_t *nu_win_create(nu_obj_t *parent);
nu_obj_t *nu_win_add_title(nu_obj_t *win, const char *txt);
nu_obj_t *nu_win_add_button(nu_obj_t *win, const void *icon, int32_t btn_w);
nu_obj_t *nu_win_get_header(nu_obj_t *win);
nu_obj_t *nu_win_get_content(nu_obj_t *win);
