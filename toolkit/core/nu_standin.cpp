// Stand-ins for display, invalidation, draw sizes, input devices, scrolling,
// focus groups, the theme, and the style and layout calls of objects.
#include "toolkit/core/nu_standin.h"
#include <string.h>

// ---- Display ----

static nu_obj_t *make_screen(void) {
    nu_obj_t *scr = nu_obj_create(NULL);
    NU_CHECK_NULL(scr);
    return scr;
}

nu_display_t *nu_display_create(int32_t hor_res, int32_t ver_res) {
    nu_display_t *disp = static_cast<nu_display_t *>(nu_ll_push_back(&NU_STATE->display_ll));
    memset(disp, 0, sizeof *disp);
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    nu_display_t *old_default = NU_STATE->display_default;
    NU_STATE->display_default = disp;
    disp->bottom_layer = make_screen();
    disp->act_scr = make_screen();
    disp->top_layer = make_screen();
    disp->sys_layer = make_screen();
    if (old_default != NULL) NU_STATE->display_default = old_default;
    return disp;
}

nu_display_t *nu_display_get_default(void) { return NU_STATE->display_default; }
nu_display_t *nu_display_get_next(nu_display_t *disp) {
    nu_ll_t *ll = &NU_STATE->display_ll;
    return static_cast<nu_display_t *>(disp == NULL ? nu_ll_first(ll) : nu_ll_next(ll, disp));
}
nu_obj_t *nu_display_get_screen_active(nu_display_t *disp) { return disp == NULL ? NULL : disp->act_scr; }

nu_result_t nu_display_send_event(nu_display_t *disp, uint32_t code, void *param) {
    if (disp == NULL) return NU_RESULT_OK;
    if (code == NU_EVENT_REFR_REQUEST) disp->refr_requests++;
    nu_event_t e;
    memset(&e, 0, sizeof e);
    e.current_target = e.original_target = disp;
    e.code = code;
    e.param = param;
    nu_event_stack_push(&e);
    nu_result_t res = nu_event_send(&disp->event_list, &e, true);
    if (res == NU_RESULT_OK) res = nu_event_send(&disp->event_list, &e, false);
    nu_event_stack_pop(&e);
    return res;
}

// ---- Invalidation ----

bool nu_obj_is_visible(const nu_obj_t *obj) {
    for (const nu_obj_t *o = obj; o != NULL; o = o->parent)
        if (o->flags & NU_OBJ_FLAG_HIDDEN) return false;
    return true;
}

void nu_obj_invalidate_area(const nu_obj_t *obj, const nu_area_t *area) {
    nu_display_t *disp = nu_obj_get_display(obj);
    if (disp == NULL || !nu_obj_is_visible(obj)) return;
    if (area->x2 < area->x1 || area->y2 < area->y1) return;
    if (disp->inv_p < NU_INV_BUF_SIZE) {
        disp->inv_areas[disp->inv_p++] = *area;
    } else {
        nu_area_set(&disp->inv_areas[0], 0, 0, disp->hor_res - 1, disp->ver_res - 1);
        disp->inv_p = 1;
    }
    nu_display_send_event(disp, NU_EVENT_REFR_REQUEST, NULL);
}

void nu_obj_invalidate(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    nu_area_t a = obj->coords;
    int32_t ext = nu_obj_get_ext_draw_size(obj);
    nu_area_increase(&a, ext, ext);
    nu_obj_invalidate_area(obj, &a);
}

// ---- Draw sizes ----

int32_t nu_obj_calculate_ext_draw_size(nu_obj_t *, uint32_t) { return 0; }
void nu_obj_refresh_ext_draw_size(nu_obj_t *obj) {
    int32_t s = 0;
    nu_obj_send_event(obj, NU_EVENT_REFR_EXT_DRAW_SIZE, &s);
}
int32_t nu_obj_get_ext_draw_size(const nu_obj_t *obj) {
    return obj->spec_attr != NULL ? obj->spec_attr->ext_draw_size : 0;
}

// ---- Input devices ----

nu_indev_t *nu_indev_active(void) { return NU_STATE->indev_active; }
nu_obj_t *nu_indev_get_active_obj(void) { return NU_STATE->indev_obj_active; }
nu_obj_t *nu_indev_get_scroll_obj(const nu_indev_t *) { return NULL; }
nu_indev_t *nu_indev_get_next(nu_indev_t *) { return NULL; }
void nu_indev_reset(nu_indev_t *, nu_obj_t *) {}

// ---- Scrolling ----

int32_t nu_obj_get_scroll_x(const nu_obj_t *obj) { return obj->spec_attr ? -obj->spec_attr->scroll.x : 0; }
int32_t nu_obj_get_scroll_y(const nu_obj_t *obj) { return obj->spec_attr ? -obj->spec_attr->scroll.y : 0; }
int32_t nu_obj_get_scroll_left(nu_obj_t *obj) { return nu_obj_get_scroll_x(obj); }
int32_t nu_obj_get_scroll_top(nu_obj_t *obj) { return nu_obj_get_scroll_y(obj); }
int32_t nu_obj_get_scroll_right(nu_obj_t *) { return 0; }
void nu_obj_scroll_to_x(nu_obj_t *obj, int32_t x, bool) {
    nu_obj_allocate_spec_attr(obj);
    obj->spec_attr->scroll.x = -x;
}
void nu_obj_scroll_to_y(nu_obj_t *obj, int32_t y, bool) {
    nu_obj_allocate_spec_attr(obj);
    obj->spec_attr->scroll.y = -y;
}
void nu_obj_scroll_to(nu_obj_t *obj, int32_t x, int32_t y, bool anim) {
    nu_obj_scroll_to_x(obj, x, anim);
    nu_obj_scroll_to_y(obj, y, anim);
}
void nu_obj_scroll_to_view_recursive(nu_obj_t *, bool) {}
void nu_obj_scrollbar_invalidate(nu_obj_t *) {}
void nu_obj_readjust_scroll(nu_obj_t *, bool) {}

// ---- Focus groups ----

nu_group_t *nu_group_get_default(void) { return NU_STATE->group_default; }
void nu_group_add_obj(nu_group_t *, nu_obj_t *) {}
void nu_group_remove_obj(nu_obj_t *) {}
void nu_group_focus_next(nu_group_t *) {}
void nu_group_swap_obj(nu_obj_t *, nu_obj_t *) {}
bool nu_group_get_editing(const nu_group_t *) { return false; }

// ---- Theme ----

void nu_theme_apply(nu_obj_t *) {}

