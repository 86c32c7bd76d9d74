// Scrolling: the scroll offset of an object's children, scrolling by program
// (with or without an animation), into view, by dragging and throwing with a
// pointer (elastic ends, snapping, one step at a time, chaining to parents),
// and where an object's scrollbars are.
#pragma once

#include "toolkit/core/nu_indev.h"

typedef enum {
    NU_SCROLL_SNAP_NONE = 0,
    NU_SCROLL_SNAP_START = 1,
    NU_SCROLL_SNAP_END = 2,
    NU_SCROLL_SNAP_CENTER = 3,
} nu_scroll_snap_t;

// Settings (the setters create the extra-attribute record).
void nu_obj_set_scrollbar_mode(nu_obj_t *obj, uint32_t mode);
void nu_obj_set_scroll_dir(nu_obj_t *obj, uint32_t dir);
void nu_obj_set_scroll_snap_x(nu_obj_t *obj, uint32_t align);
void nu_obj_set_scroll_snap_y(nu_obj_t *obj, uint32_t align);
uint32_t nu_obj_get_scrollbar_mode(const nu_obj_t *obj);
uint32_t nu_obj_get_scroll_dir(const nu_obj_t *obj);
uint32_t nu_obj_get_scroll_snap_x(const nu_obj_t *obj);
uint32_t nu_obj_get_scroll_snap_y(const nu_obj_t *obj);

// Positions and the content beyond each side.
int32_t nu_obj_get_scroll_x(const nu_obj_t *obj);
int32_t nu_obj_get_scroll_y(const nu_obj_t *obj);
int32_t nu_obj_get_scroll_top(nu_obj_t *obj);
int32_t nu_obj_get_scroll_bottom(nu_obj_t *obj);
int32_t nu_obj_get_scroll_left(nu_obj_t *obj);
int32_t nu_obj_get_scroll_right(nu_obj_t *obj);
void nu_obj_get_scroll_end(nu_obj_t *obj, nu_point_t *end);

// Scrolling by program.
nu_result_t nu_obj_shift_scroll(nu_obj_t *obj, int32_t dx, int32_t dy);
void nu_obj_scroll_by(nu_obj_t *obj, int32_t dx, int32_t dy, bool anim);
void nu_obj_scroll_by_bounded(nu_obj_t *obj, int32_t dx, int32_t dy, bool anim);
void nu_obj_scroll_to(nu_obj_t *obj, int32_t x, int32_t y, bool anim);
void nu_obj_scroll_to_x(nu_obj_t *obj, int32_t x, bool anim);
void nu_obj_scroll_to_y(nu_obj_t *obj, int32_t y, bool anim);
void nu_obj_scroll_to_view(nu_obj_t *obj, bool anim);
void nu_obj_scroll_to_view_recursive(nu_obj_t *obj, bool anim);
bool nu_obj_is_scrolling(const nu_obj_t *obj);
void nu_obj_update_snap(nu_obj_t *obj, bool anim);
void nu_obj_readjust_scroll(nu_obj_t *obj, bool anim);
void nu_obj_scroll_anim_x_cb(void *obj, int32_t v);
void nu_obj_scroll_anim_y_cb(void *obj, int32_t v);
void nu_obj_scroll_anim_ready_cb(nu_anim_t *a);

// Scrollbars.
void nu_obj_get_scrollbar_area(nu_obj_t *obj, nu_area_t *hor, nu_area_t *ver);
void nu_obj_scrollbar_invalidate(nu_obj_t *obj);
void nu_obj_draw_scrollbars(nu_obj_t *obj, nu_layer_t *layer);

// A movement in display coordinates expressed in the object's own: the
// rotations and scales of the object and its ancestors undone.
void nu_obj_point_to_local(const nu_obj_t *obj, nu_point_t *p);

// The steps the pointer processing runs.
nu_obj_t *nu_indev_find_scroll_obj(nu_indev_t *indev);
void nu_indev_drive_scroll(nu_indev_t *indev);
void nu_indev_scroll_momentum(nu_indev_t *indev);
int32_t nu_indev_elastic_diff(nu_indev_t *indev, nu_obj_t *obj, int32_t diff, int32_t start, int32_t end,
                              uint32_t axis);
int32_t nu_indev_find_snap_x(nu_obj_t *obj, int32_t min, int32_t max, int32_t ofs);
int32_t nu_indev_find_snap_y(nu_obj_t *obj, int32_t min, int32_t max, int32_t ofs);
void nu_indev_snap_offsets(nu_obj_t *obj, nu_point_t *p);
