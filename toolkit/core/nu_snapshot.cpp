// Snapshots of objects into draw buffers.
#include "toolkit/core/nu_snapshot.h"
#include "core/nlr.h"
#include <string.h>

// Renders one object into a draw buffer by putting a temporary layer in place of the display's
// own. The layout is updated first, so that the buffer can be sized to the object plus its extra
// draw size on both sides. The object is then redrawn into the cleared buffer and tasks are
// dispatched until the layer has none left. The display's layer and the refreshing display are
// saved beforehand and put back at the end, or by an unwind hook if drawing is cut off.
static bool snapshot_size(nu_obj_t *obj, int32_t *w, int32_t *h) {
    nu_obj_update_layout(obj);
    int32_t ext = nu_obj_get_ext_draw_size(obj);
    *w = nu_area_get_width(&obj->coords) + 2 * ext;
    *h = nu_area_get_height(&obj->coords) + 2 * ext;
    // The object's own size is tested apart from the grown one: a width of 0 with an extra size of
    // 5 gives 10 and would otherwise pass.
    return nu_area_get_width(&obj->coords) > 0 && nu_area_get_height(&obj->coords) > 0 && *w > 0 && *h > 0;
}

nu_draw_buf_t *nu_snapshot_create_draw_buf(nu_obj_t *obj, uint32_t cf) {
    int32_t w, h;
    if (!snapshot_size(obj, &w, &h)) return NULL;
    return nu_draw_buf_create((uint32_t)w, (uint32_t)h, (nu_color_format_t)cf, 0);
}

nu_result_t nu_snapshot_reshape_draw_buf(nu_obj_t *obj, nu_draw_buf_t *draw_buf) {
    int32_t w, h;
    if (!snapshot_size(obj, &w, &h)) return NU_RESULT_INVALID;
    return nu_draw_buf_reshape(draw_buf, NU_COLOR_FORMAT_UNKNOWN, (uint32_t)w, (uint32_t)h, 0) != NULL
               ? NU_RESULT_OK
               : NU_RESULT_INVALID;
}

// A snapshot cut short puts back the display's layer and the display being
// refreshed.
typedef struct {
    // Must stay the first field, because snapshot_unwound casts the hook pointer to the whole
    // frame.
    kl_unwind_hook_t hook;
    nu_display_t *disp;
    nu_layer_t *saved_layer;
    nu_display_t *saved_refreshing;
    nu_layer_t *layer;
} snapshot_frame_t;

static void restore(snapshot_frame_t *f) {
    if (f->disp != NULL) f->disp->layer_head = f->saved_layer;
    nu_refr_set_current_display(f->saved_refreshing);
}

static void snapshot_unwound(kl_unwind_hook_t *h) {
    if (NU_STATE == NULL) return;
    snapshot_frame_t *f = reinterpret_cast<snapshot_frame_t *>(h);
    // The layer lives on the stack being left, so its tasks are marked ready and dispatched before
    // the frame is gone.
    for (nu_draw_task_t *t = f->layer->draw_task_head; t != NULL; t = t->next) t->state = NU_DRAW_TASK_STATE_READY;
    nu_display_draw_dispatch_layer(NULL, f->layer);
    restore(f);
}

nu_result_t nu_snapshot_take_to_draw_buf(nu_obj_t *obj, uint32_t cf, nu_draw_buf_t *draw_buf) {
    NU_CHECK_NULL(obj);
    NU_CHECK_NULL(draw_buf);
    if (cf != NU_COLOR_FORMAT_RGB565 && cf != NU_COLOR_FORMAT_RGB888 && cf != NU_COLOR_FORMAT_XRGB8888 &&
        cf != NU_COLOR_FORMAT_ARGB8888)
        return NU_RESULT_INVALID;
    if (nu_snapshot_reshape_draw_buf(obj, draw_buf) != NU_RESULT_OK) return NU_RESULT_INVALID;
    // The buffer may be a reused one, and the object need not paint every pixel of it.
    nu_draw_buf_clear(draw_buf, NULL);
    int32_t ext = nu_obj_get_ext_draw_size(obj);
    nu_area_t area = obj->coords;
    nu_area_increase(&area, ext, ext);
    nu_layer_t layer;
    memset(&layer, 0, sizeof layer);
    layer.draw_buf = draw_buf;
    layer.color_format = (uint8_t)cf;
    // Coordinates are inclusive: an object from x 20 to 119 with an extra size of 5 starts at 15,
    // is 110 wide and ends at 124.
    nu_area_set(&layer.buf_area, area.x1, area.y1, area.x1 + (int32_t)draw_buf->header.w - 1,
                area.y1 + (int32_t)draw_buf->header.h - 1);
    layer._clip_area = area;
    snapshot_frame_t f;
    f.disp = nu_obj_get_display(obj);
    f.saved_layer = f.disp != NULL ? f.disp->layer_head : NULL;
    f.saved_refreshing = nu_refr_current_display();
    f.layer = &layer;
    // Pushed once the saved values are filled in and before the display is changed, so the hook
    // has valid values to restore.
    kl_unwind_hook_push(&f.hook, snapshot_unwound);
    if (f.disp != NULL) f.disp->layer_head = &layer;
    nu_refr_set_current_display(f.disp);
    nu_obj_redraw(&layer, obj);
    // Through the display, child layers of layered objects are drained too.
    while (layer.draw_task_head != NULL) {
        nu_draw_dispatch_wait_for_request();
        if (f.disp != NULL) nu_draw_dispatch();
        else nu_display_draw_dispatch_layer(NULL, &layer);
    }
    kl_unwind_hook_pop(false);
    restore(&f);
    return NU_RESULT_OK;
}

nu_draw_buf_t *nu_snapshot_take(nu_obj_t *obj, uint32_t cf) {
    NU_CHECK_NULL(obj);
    nu_draw_buf_t *b = nu_snapshot_create_draw_buf(obj, cf);
    if (b == NULL) return NULL;
    if (nu_snapshot_take_to_draw_buf(obj, cf, b) != NU_RESULT_OK) {
        nu_draw_buf_destroy(b);
        return NULL;
    }
    return b;
}

nu_result_t nu_snapshot_take_to_buf(nu_obj_t *obj, uint32_t cf, nu_image_dsc_t *dsc, void *buf, uint32_t buf_size) {
    nu_draw_buf_t b;
    nu_draw_buf_init(&b, 1, 1, cf, buf_size, buf, buf_size);
    nu_result_t r = nu_snapshot_take_to_draw_buf(obj, cf, &b);
    // Relies on the image descriptor matching the leading bytes of the draw buffer record. On
    // failure dsc is left untouched.
    if (r == NU_RESULT_OK) memcpy(dsc, &b, sizeof *dsc);
    return r;
}

void nu_snapshot_free(nu_draw_buf_t *draw_buf) { nu_draw_buf_destroy(draw_buf); }
