// Stand-ins for display, invalidation, draw sizes, input devices, scrolling,
// focus groups, the theme, and the style and layout calls of objects.
#include "toolkit/core/nu_standin.h"
#include <string.h>

// ---- Scrolling by devices ----

void nu_indev_scroll_handler(nu_indev_t *) {}
void nu_indev_scroll_throw_handler(nu_indev_t *) {}
void nu_indev_scroll_throw_begin(nu_indev_t *) {}

// ---- Scrolling ----

int32_t nu_obj_get_scroll_x(const nu_obj_t *obj) { return obj->spec_attr ? -obj->spec_attr->scroll.x : 0; }
// The stored offset has the opposite sign to the position: scrolling to y 30 stores -30, and
// reading negates it back to 30. An object without spec_attr holds no offset and reads as 0.
int32_t nu_obj_get_scroll_y(const nu_obj_t *obj) { return obj->spec_attr ? -obj->spec_attr->scroll.y : 0; }
int32_t nu_obj_get_scroll_left(nu_obj_t *obj) { return nu_obj_get_scroll_x(obj); }
int32_t nu_obj_get_scroll_top(nu_obj_t *obj) { return nu_obj_get_scroll_y(obj); }
// Reports 0 whatever the content, so callers see no room left on this side.
int32_t nu_obj_get_scroll_right(nu_obj_t *) { return 0; }
// The offset lives in spec_attr, so that is allocated before the write. The position is stored
// without clamping, and the animation flag has no effect.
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
void nu_obj_scroll_to_view(nu_obj_t *, bool) {}
int32_t nu_obj_get_scroll_bottom(nu_obj_t *) { return 0; }
void nu_obj_scrollbar_invalidate(nu_obj_t *) {}
void nu_obj_draw_scrollbars(nu_obj_t *, nu_layer_t *) {}
void nu_obj_readjust_scroll(nu_obj_t *, bool) {}



