// Stand-ins for the services the object model calls before they exist: the
// display with its screens and layers, invalidation (recorded areas only),
// draw sizes, input devices (none active), scrolling (offsets only), focus
// groups (none by default) and a theme that adds nothing. Each keeps the
// shape its callers rely on and is replaced by the real module.
#pragma once

#include "toolkit/core/nu_obj_pos.h"

#define NU_INV_BUF_SIZE 16

struct nu_display_t {
    int32_t hor_res;
    int32_t ver_res;
    nu_obj_t **screens;
    uint32_t screen_cnt;
    nu_obj_t *act_scr;
    nu_obj_t *bottom_layer;
    nu_obj_t *top_layer;
    nu_obj_t *sys_layer;
    nu_event_list_t event_list;
    nu_area_t inv_areas[NU_INV_BUF_SIZE];
    uint32_t inv_p;
    uint32_t refr_requests;
};
static_assert(sizeof(nu_display_t) <= 512, "display records live in 512-byte list nodes");

// Display: made with an active screen and the three layers; the first one
// made becomes the default.
nu_display_t *nu_display_create(int32_t hor_res, int32_t ver_res);
nu_display_t *nu_display_get_default(void);
nu_display_t *nu_display_get_next(nu_display_t *disp);
nu_obj_t *nu_display_get_screen_active(nu_display_t *disp);
nu_result_t nu_display_send_event(nu_display_t *disp, uint32_t code, void *param);

// Invalidation: an object's area (with its extra draw size) is recorded in
// its display, which gets a REFR_REQUEST event; a full buffer records the
// whole screen.
void nu_obj_invalidate(const nu_obj_t *obj);
void nu_obj_invalidate_area(const nu_obj_t *obj, const nu_area_t *area);
bool nu_obj_is_visible(const nu_obj_t *obj);

// Draw sizes.
int32_t nu_obj_calculate_ext_draw_size(nu_obj_t *obj, uint32_t part);
void nu_obj_refresh_ext_draw_size(nu_obj_t *obj);
int32_t nu_obj_get_ext_draw_size(const nu_obj_t *obj);

// Input devices: none is ever active.
nu_indev_t *nu_indev_active(void);
nu_obj_t *nu_indev_get_active_obj(void);
nu_obj_t *nu_indev_get_scroll_obj(const nu_indev_t *indev);
nu_indev_t *nu_indev_get_next(nu_indev_t *indev);
void nu_indev_reset(nu_indev_t *indev, nu_obj_t *obj);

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
void nu_obj_scrollbar_invalidate(nu_obj_t *obj);
void nu_obj_readjust_scroll(nu_obj_t *obj, bool anim);

// Focus groups: none exists.
nu_group_t *nu_group_get_default(void);
void nu_group_add_obj(nu_group_t *group, nu_obj_t *obj);
void nu_group_remove_obj(nu_obj_t *obj);
void nu_group_focus_next(nu_group_t *group);
void nu_group_swap_obj(nu_obj_t *obj1, nu_obj_t *obj2);
bool nu_group_get_editing(const nu_group_t *group);

// Theme: adds nothing.
void nu_theme_apply(nu_obj_t *obj);

