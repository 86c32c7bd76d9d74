// Stand-ins for the services the object model calls before they exist:
// scrolling (offsets only, no device scrolls). Each keeps the shape its callers rely on and is
// replaced by the real module.
#pragma once

#include "toolkit/core/nu_obj_pos.h"

#include "toolkit/core/nu_display.h"
#include "toolkit/core/nu_theme.h"

#include "toolkit/core/nu_indev.h"

// Scrolling by input devices: no device scrolls yet.
void nu_indev_scroll_handler(nu_indev_t *indev);
void nu_indev_scroll_throw_handler(nu_indev_t *indev);
void nu_indev_scroll_throw_begin(nu_indev_t *indev);

// Scrolling: the stored offsets only.
int32_t nu_obj_get_scroll_x(const nu_obj_t *obj);
int32_t nu_obj_get_scroll_y(const nu_obj_t *obj);
int32_t nu_obj_get_scroll_left(nu_obj_t *obj);
int32_t nu_obj_get_scroll_top(nu_obj_t *obj);
int32_t nu_obj_get_scroll_right(nu_obj_t *obj);
void nu_obj_scroll_to(nu_obj_t *obj, int32_t x, int32_t y, bool anim);
void nu_obj_scroll_to_x(nu_obj_t *obj, int32_t x, bool anim);
void nu_obj_scroll_to_y(nu_obj_t *obj, int32_t y, bool anim);
void nu_obj_scroll_to_view_recursive(nu_obj_t *obj, bool anim);
void nu_obj_scroll_to_view(nu_obj_t *obj, bool anim);
int32_t nu_obj_get_scroll_bottom(nu_obj_t *obj);
void nu_obj_scrollbar_invalidate(nu_obj_t *obj);
void nu_obj_readjust_scroll(nu_obj_t *obj, bool anim);

#include "toolkit/core/nu_group.h"


