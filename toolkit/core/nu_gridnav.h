// Grid navigation: arrow keys move the focus among a container's children by
// their position, the container being the one member of its group.
#pragma once

#include "toolkit/core/nu_obj.h"

typedef enum { NU_GRIDNAV_CTRL_NONE = 0, NU_GRIDNAV_CTRL_ROLLOVER = 1, NU_GRIDNAV_CTRL_SCROLL_FIRST = 2 } nu_gridnav_ctrl_t;

typedef struct {
    uint32_t ctrl;
    nu_obj_t *focused_obj;
} nu_gridnav_dsc_t;

void nu_gridnav_add(nu_obj_t *obj, uint32_t ctrl);
void nu_gridnav_remove(nu_obj_t *obj);
void nu_gridnav_set_focused(nu_obj_t *cont, nu_obj_t *to_focus, bool anim);
