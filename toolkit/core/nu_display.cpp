// Displays: creation with the three layers and the refresh timer, geometry
// with rotation, frame buffers and the flush handshake, screens and events.
#include "toolkit/core/nu_theme.h"
#include "toolkit/core/nu_obj_style.h"
#include "toolkit/core/nu_scroll.h"
#include "toolkit/core/nu_indev.h"
#include "toolkit/draw/nu_draw_buf.h"
#include <string.h>

// Manages display records from creation to deletion, together with their geometry, buffers and
// screen changes. Functions that pass their argument through resolve take NULL as the default
// display held in NU_STATE, and do nothing or return a fallback value when there is no default
// either. Size and rotation changes meet in update_resolution, which resizes the screens and
// layers and discards stale dirty areas. Animated screen loads are carried by two animations: the
// callbacks of the new screen's animation move the display through scr_to_load, act_scr and
// prev_scr, and those fields tell a later load what is still in progress.
static nu_display_t *resolve(const nu_display_t *disp) {
    return disp != NULL ? const_cast<nu_display_t *>(disp) : NU_STATE->display_default;
}

// Registered on each display by nu_display_create. The timer can be gone after
// nu_display_delete_refr_timer, hence the test.
static void refr_request_cb(nu_event_t *e) {
    nu_display_t *disp = static_cast<nu_display_t *>(nu_event_get_current_target(e));
    if (disp->refr_timer != NULL) nu_timer_resume(disp->refr_timer);
}

static nu_obj_t *make_layer(bool clickable) {
    nu_obj_t *o = nu_obj_create(NULL);
    nu_obj_remove_style_all(o);
    if (!clickable) nu_obj_remove_flag(o, NU_OBJ_FLAG_CLICKABLE);
    // The special attributes must exist before the scrollbar mode can be written through their
    // pointer.
    nu_obj_allocate_spec_attr(o);
    o->spec_attr->scrollbar_mode = NU_SCROLLBAR_MODE_OFF;
    return o;
}

// The new record goes to the front of the display list, so nu_display_get_next(NULL) returns the
// newest display. The first display made becomes the default and later ones leave an existing
// default alone.
nu_display_t *nu_display_create(int32_t hor_res, int32_t ver_res) {
    nu_display_t *disp = static_cast<nu_display_t *>(nu_ll_push_front(&NU_STATE->display_ll));
    NU_CHECK(disp != NULL, "out of memory");
    // Fields not set below rely on starting at zero: no buffers, no screens, no callbacks, no
    // pending load and an empty event list.
    memset(disp, 0, sizeof *disp);
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    // Values not above zero mean that no physical size was given; phys_or then falls back to the
    // resolution.
    disp->physical_hor_res = disp->physical_ver_res = -1;
    disp->dpi = NU_DPI_DEF;
    disp->antialiasing = 1;
    disp->color_format = NU_COLOR_FORMAT_XRGB8888;
    disp->layer_head = static_cast<nu_layer_t *>(nu_malloc_zeroed(sizeof(nu_layer_t)));
    NU_CHECK(disp->layer_head != NULL, "out of memory");
    // Areas include their last pixel, so a 320 by 240 display gets 0, 0, 319, 239.
    nu_area_set(&disp->layer_head->buf_area, 0, 0, hor_res - 1, ver_res - 1);
    disp->layer_head->color_format = disp->color_format;
    // This is a counter, not a flag: invalidation is on while it is above zero, so a new display
    // starts enabled.
    disp->inv_en_cnt = 1;
    disp->last_activity_time = nu_tick_get();
    nu_ll_setup(&disp->sync_areas, sizeof(nu_area_t));

    // Creating objects takes no display argument, so the new display is made the default while its
    // layers and first screen are built. The saved pointer is put back afterwards.
    nu_display_t *old_default = NU_STATE->display_default;
    NU_STATE->display_default = disp;
    disp->refr_timer = nu_timer_create(nu_refr_display_timer_cb, 33, disp);
    NU_CHECK(disp->refr_timer != NULL, "out of memory");
    // The default theme is set up once, by the first display that needs it; later displays share
    // it and their own colours are not applied.
    disp->theme = nu_theme_default_is_inited()
                      ? nu_theme_default_get()
                      : nu_theme_default_init(disp, nu_palette_main(NU_PALETTE_BLUE), nu_palette_main(NU_PALETTE_RED),
                                              true, &nu_font_montserrat_14);

    disp->bottom_layer = make_layer(true);
    disp->act_scr = nu_obj_create(NULL);
    disp->top_layer = make_layer(false);
    disp->sys_layer = make_layer(false);
    nu_obj_invalidate(disp->act_scr);

    NU_STATE->display_default = old_default != NULL ? old_default : disp;
    // Requests raised while the objects above were created came before this registration and did
    // not reach the callback, so the timer is marked ready explicitly.
    nu_display_add_event_cb(disp, refr_request_cb, NU_EVENT_REFR_REQUEST, NULL);
    nu_timer_ready(disp->refr_timer);
    return disp;
}

static bool display_listed(const nu_display_t *disp) { return nu_ll_contains(&NU_STATE->display_ll, disp); }

// The display's screens and layers are deleted, its devices let go of it
// and it leaves the list. Its record is emptied and left to the collector,
// not freed: a script may still hold it. Emptied it has no screens, timer or
// buffers, so refreshing it, setting it up or deleting it again does nothing.
void nu_display_delete(nu_display_t *disp) {
    if (disp == NULL || !display_listed(disp)) return;
    bool was_default = disp == NU_STATE->display_default;
    // Handlers hear of the deletion while screens, layers and buffers are still in place. The
    // handler list is emptied right after, so events caused by the teardown reach no one.
    nu_display_send_event(disp, NU_EVENT_DELETE, NULL);
    nu_event_remove_all(&disp->event_list);
    nu_indev_display_deleted(disp);
    nu_obj_t **layers[3] = {&disp->sys_layer, &disp->top_layer, &disp->bottom_layer};
    for (nu_obj_t **l : layers) {
        // The field is cleared before the object is deleted, so code that runs during the deletion
        // finds no layer instead of one half gone.
        nu_obj_t *o = *l;
        *l = NULL;
        if (o != NULL) nu_obj_delete(o);
    }
    // The loop that follows keeps deleting entry 0 and relies on nu_obj_delete to take the screen
    // out of the array; otherwise it would not end.
    disp->act_scr = NULL;
    while (disp->screen_cnt != 0) nu_obj_delete(disp->screens[0]);
    nu_ll_free_all(&disp->sync_areas, NULL);
    nu_ll_unlink(&NU_STATE->display_ll, disp);
    NU_STATE->display_of_screen = NULL;
    if (disp->refr_timer != NULL) nu_timer_delete(disp->refr_timer);
    // The hook gets the layer with its contents intact, so it has to run before the layer is
    // cleared.
    if (disp->layer_deinit != NULL) disp->layer_deinit(disp, disp->layer_head);
    // The emptied record keeps an empty layer: the setters that size or
    // reset the layer need one.
    nu_layer_t *layer = disp->layer_head;
    memset(layer, 0, sizeof *layer);
    nu_free(disp->screens);
    if (NU_STATE->display_refreshing == disp) NU_STATE->display_refreshing = NULL;
    // Also wipes the pointers to the deleted timer and the freed screen array, so a holder of the
    // record cannot reach them. The invalidation counter becomes 0, which reads as disabled.
    memset(disp, 0, sizeof *disp);
    disp->layer_head = layer;
    // The display has already left the list, so the first entry is another display, or NULL if
    // none remain. With A, B and C created in that order, deleting the default A makes C the
    // default.
    if (was_default) NU_STATE->display_default = nu_display_get_next(NULL);
}

// NULL is accepted and leaves no default, after which calls given NULL find no display. A record
// that is not listed is ignored.
void nu_display_set_default(nu_display_t *disp) {
    if (disp == NULL || display_listed(disp)) NU_STATE->display_default = disp;
}
nu_display_t *nu_display_get_default(void) { return NU_STATE->display_default; }
// After a record that is not a listed display comes none.
nu_display_t *nu_display_get_next(nu_display_t *disp) {
    nu_ll_t *ll = &NU_STATE->display_ll;
    // NULL starts a walk over the displays; passing each result back in continues it until NULL
    // comes out.
    if (disp == NULL) return static_cast<nu_display_t *>(nu_ll_first(ll));
    return static_cast<nu_display_t *>(nu_ll_contains(ll, disp) ? nu_ll_next(ll, disp) : NULL);
}

// ---- Geometry ----

static bool swapped(const nu_display_t *d) {
    // A quarter turn either way exchanges width and height; the other rotations keep them.
    return d->rotation == NU_DISPLAY_ROTATION_90 || d->rotation == NU_DISPLAY_ROTATION_270;
}

// Keeps the top left corner and moves only the far edges, so a screen shifted by a load animation
// stays where it is. With x1 at 0 and a width of 240, x2 becomes 239. The previous area travels as
// the event's parameter.
static void resize_root(nu_obj_t *o, int32_t w, int32_t h, nu_area_t *prev) {
    if (o == NULL) return;
    o->coords.x2 = o->coords.x1 + w - 1;
    o->coords.y2 = o->coords.y1 + h - 1;
    nu_obj_send_event(o, NU_EVENT_SIZE_CHANGED, prev);
}

static nu_obj_tree_walk_res_t mark_dirty(nu_obj_t *o, void *) {
    nu_obj_mark_layout_as_dirty(o);
    return NU_OBJ_TREE_WALK_NEXT;
}

// Expects the new resolution or rotation to be stored already, since it reads the size back
// through the rotated getters.
static void update_resolution(nu_display_t *d) {
    int32_t w = nu_display_get_horizontal_resolution(d), h = nu_display_get_vertical_resolution(d);
    nu_area_t prev;
    // The old area has to be read before the system layer is resized below. A record without that
    // layer has no old area to offer, so the new one is used.
    if (d->sys_layer != NULL) prev = d->sys_layer->coords;
    else nu_area_set(&prev, 0, 0, w - 1, h - 1);
    for (uint32_t i = 0; i < d->screen_cnt; i++) {
        nu_obj_t *s = d->screens[i];
        // The layers are skipped because they are resized on their own just after; otherwise they
        // would get the size event twice.
        if (s != d->top_layer && s != d->sys_layer && s != d->bottom_layer) resize_root(s, w, h, &prev);
    }
    resize_root(d->top_layer, w, h, &prev);
    resize_root(d->sys_layer, w, h, &prev);
    resize_root(d->bottom_layer, w, h, &prev);
    // Pending dirty areas were measured in the old geometry. They are dropped, and invalidating
    // the system layer, which now spans the display, asks for a redraw in the new one.
    memset(d->inv_areas, 0, sizeof d->inv_areas);
    memset(d->inv_area_joined, 0, sizeof d->inv_area_joined);
    d->inv_p = 0;
    if (d->sys_layer != NULL) nu_obj_invalidate(d->sys_layer);
    // Marks the layouts of every listed display's screens, not just those of the display that
    // changed.
    for (nu_display_t *x = nu_display_get_next(NULL); x != NULL; x = nu_display_get_next(x))
        for (uint32_t i = 0; i < x->screen_cnt; i++) nu_obj_tree_walk(x->screens[i], mark_dirty, NULL);
    nu_display_send_event(d, NU_EVENT_RESOLUTION_CHANGED, NULL);
}

// Takes the size as it is without rotation; the getters swap the two values when needed. An
// unchanged size returns early, with no events and no redraw.
void nu_display_set_resolution(nu_display_t *disp, int32_t hor_res, int32_t ver_res) {
    disp = resolve(disp);
    if (disp == NULL || (disp->hor_res == hor_res && disp->ver_res == ver_res)) return;
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    nu_area_set(&disp->layer_head->buf_area, 0, 0, hor_res - 1, ver_res - 1);
    update_resolution(disp);
}

// Passing zero or a negative value makes the physical getters report the resolution instead.
void nu_display_set_physical_resolution(nu_display_t *disp, int32_t hor_res, int32_t ver_res) {
    disp = resolve(disp);
    if (disp == NULL) return;
    disp->physical_hor_res = hor_res;
    disp->physical_ver_res = ver_res;
    if (disp->sys_layer != NULL) nu_obj_invalidate(disp->sys_layer);
}

void nu_display_set_offset(nu_display_t *disp, int32_t x, int32_t y) {
    disp = resolve(disp);
    if (disp == NULL) return;
    disp->offset_x = x;
    disp->offset_y = y;
    if (disp->sys_layer != NULL) nu_obj_invalidate(disp->sys_layer);
}

// The mask keeps the value within 0 to 3, so 5 is stored as 1. Unlike a resolution change, setting
// the same rotation again still runs the full update.
void nu_display_set_rotation(nu_display_t *disp, uint32_t rotation) {
    disp = resolve(disp);
    if (disp == NULL) return;
    disp->rotation = rotation & 3;
    update_resolution(disp);
}

void nu_display_set_dpi(nu_display_t *disp, uint32_t dpi) {
    disp = resolve(disp);
    if (disp != NULL) disp->dpi = dpi;
}

// Reports the size as seen after rotation: a 320 by 240 display turned by 90 degrees gives 240
// here and 320 from the vertical getter.
int32_t nu_display_get_horizontal_resolution(const nu_display_t *disp) {
    disp = resolve(disp);
    return disp == NULL ? 0 : swapped(disp) ? disp->ver_res : disp->hor_res;
}
int32_t nu_display_get_vertical_resolution(const nu_display_t *disp) {
    disp = resolve(disp);
    return disp == NULL ? 0 : swapped(disp) ? disp->hor_res : disp->ver_res;
}
static int32_t phys_or(int32_t phys, int32_t res) { return phys > 0 ? phys : res; }
int32_t nu_display_get_physical_horizontal_resolution(const nu_display_t *disp) {
    disp = resolve(disp);
    if (disp == NULL) return 0;
    return swapped(disp) ? phys_or(disp->physical_ver_res, disp->ver_res) : phys_or(disp->physical_hor_res, disp->hor_res);
}
int32_t nu_display_get_physical_vertical_resolution(const nu_display_t *disp) {
    disp = resolve(disp);
    if (disp == NULL) return 0;
    return swapped(disp) ? phys_or(disp->physical_hor_res, disp->hor_res) : phys_or(disp->physical_ver_res, disp->ver_res);
}
// Offsets are stored unrotated and converted here. With a physical size of 480 by 320 and offsets
// 100 and 40, rotation 180 gives 480 - 100 = 380. Rotation 270 gives 320 - 40 = 280, because the
// physical getter has already swapped the sides.
int32_t nu_display_get_offset_x(const nu_display_t *disp) {
    disp = resolve(disp);
    if (disp == NULL) return 0;
    switch (disp->rotation) {
    case NU_DISPLAY_ROTATION_90: return disp->offset_y;
    case NU_DISPLAY_ROTATION_180: return nu_display_get_physical_horizontal_resolution(disp) - disp->offset_x;
    case NU_DISPLAY_ROTATION_270: return nu_display_get_physical_horizontal_resolution(disp) - disp->offset_y;
    default: return disp->offset_x;
    }
}
// Counterpart of the x getter. With the same 480 by 320 and offsets 100 and 40, rotation 180 gives
// 320 - 40 = 280 and rotation 270 gives 480 - 100 = 380.
int32_t nu_display_get_offset_y(const nu_display_t *disp) {
    disp = resolve(disp);
    if (disp == NULL) return 0;
    switch (disp->rotation) {
    case NU_DISPLAY_ROTATION_90: return disp->offset_x;
    case NU_DISPLAY_ROTATION_180: return nu_display_get_physical_vertical_resolution(disp) - disp->offset_y;
    case NU_DISPLAY_ROTATION_270: return nu_display_get_physical_vertical_resolution(disp) - disp->offset_x;
    default: return disp->offset_y;
    }
}
uint32_t nu_display_get_rotation(const nu_display_t *disp) {
    disp = resolve(disp);
    return disp == NULL ? 0 : disp->rotation;
}
uint32_t nu_display_get_dpi(const nu_display_t *disp) {
    disp = resolve(disp);
    return disp == NULL ? 130 : disp->dpi;
}
int32_t nu_display_dpx(const nu_display_t *disp, int32_t n) {
    if (n == 0) return 0;
    int32_t dpi = (int32_t)nu_display_get_dpi(disp);
    // Below 240, which is one and a half times 160, a positive n would round to 1 or to 0;
    // returning 1 keeps thin lines and gaps from vanishing.
    if (n * dpi < 240) return 1;
    // Scales by dpi / 160, and adding 80 rounds to the nearest pixel: 10 at 130 dpi is 1380 / 160,
    // which gives 8.
    return (n * dpi + 80) / 160;
}
int32_t nu_dpx(int32_t n) { return nu_display_dpx(NULL, n); }

// ---- Buffers, flushing, colour ----

void nu_display_set_buffers(nu_display_t *disp, void *buf1, void *buf2, uint32_t buf_size, uint32_t render_mode) {
    // NULL is refused here instead of standing for the default display.
    NU_CHECK(disp != NULL && buf1 != NULL, "display buffers need a display and a first buffer");
    int32_t w = nu_display_get_horizontal_resolution(disp), h = nu_display_get_vertical_resolution(disp);
    NU_CHECK(w != 0 && h != 0, "display buffers need a non-zero resolution");
    // The buffers are laid out for the current colour format and rotated size, so set those first;
    // changing the format later does not lay them out again here.
    nu_color_format_t cf = (nu_color_format_t)disp->color_format;
    // Aligning an address that is already aligned returns it unchanged, so a difference shows a
    // misaligned buffer.
    NU_CHECK(nu_draw_buf_align(buf1, cf) == buf1, "display buffer is not aligned");
    NU_CHECK(buf2 == NULL || nu_draw_buf_align(buf2, cf) == buf2, "display buffer is not aligned");
    uint32_t stride = nu_draw_buf_width_to_stride((uint32_t)w, cf);
    uint32_t bh;
    if (render_mode == NU_DISPLAY_RENDER_MODE_PARTIAL) {
        NU_CHECK(buf_size >= stride, "display buffer is smaller than one line");
        // Only whole lines count: with a stride of 640 bytes, a buffer of 26000 bytes holds 40
        // lines and the last 400 bytes go unused.
        bh = buf_size / stride;
    } else {
        // The other modes need room for the full screen in each buffer, since buf_size is the size
        // of one buffer and not of both together.
        NU_CHECK(buf_size >= (uint32_t)h * stride, "display buffer is smaller than the screen");
        bh = (uint32_t)h;
    }
    nu_draw_buf_init(&disp->_static_buf1, (uint32_t)w, bh, cf, stride, buf1, buf_size);
    if (buf2 != NULL) nu_draw_buf_init(&disp->_static_buf2, (uint32_t)w, bh, cf, stride, buf2, buf_size);
    nu_display_set_draw_buffers(disp, &disp->_static_buf1, buf2 != NULL ? &disp->_static_buf2 : NULL);
    nu_display_set_render_mode(disp, render_mode);
}

// Stores the pointers as they are, so both descriptors must outlive their use by the display.
// Drawing starts again with the first buffer.
void nu_display_set_draw_buffers(nu_display_t *disp, nu_draw_buf_t *buf1, nu_draw_buf_t *buf2) {
    disp = resolve(disp);
    if (disp == NULL) return;
    disp->buf_1 = buf1;
    disp->buf_2 = buf2;
    disp->buf_act = buf1;
}
void nu_display_set_render_mode(nu_display_t *disp, uint32_t render_mode) {
    disp = resolve(disp);
    if (disp != NULL) disp->render_mode = render_mode;
}
void nu_display_set_flush_cb(nu_display_t *disp, nu_display_flush_cb_t cb) {
    disp = resolve(disp);
    if (disp != NULL) disp->flush_cb = cb;
}
void nu_display_set_flush_wait_cb(nu_display_t *disp, nu_display_flush_wait_cb_t cb) {
    disp = resolve(disp);
    if (disp != NULL) disp->flush_wait_cb = cb;
}
// Ends the flush handshake by clearing the flag. NULL is ignored here and does not mean the
// default display.
void nu_display_flush_ready(nu_display_t *disp) {
    if (disp != NULL) disp->flushing = 0;
}
// Needs a real display, as does the double buffer test below; neither resolves NULL.
bool nu_display_flush_is_last(const nu_display_t *disp) { return disp->flushing_last != 0; }
bool nu_display_is_double_buffered(const nu_display_t *disp) { return disp->buf_2 != NULL; }
nu_draw_buf_t *nu_display_get_buf_active(nu_display_t *disp) {
    disp = resolve(disp);
    return disp == NULL ? NULL : disp->buf_act;
}
void nu_display_set_color_format(nu_display_t *disp, uint8_t cf) {
    disp = resolve(disp);
    if (disp == NULL) return;
    disp->color_format = cf;
    // The display and its layer each hold the format, so both are changed before listeners are
    // told.
    disp->layer_head->color_format = cf;
    nu_display_send_event(disp, NU_EVENT_COLOR_FORMAT_CHANGED, NULL);
}
uint8_t nu_display_get_color_format(const nu_display_t *disp) {
    disp = resolve(disp);
    return disp == NULL ? (uint8_t)NU_COLOR_FORMAT_UNKNOWN : disp->color_format;
}
void nu_display_set_antialiasing(nu_display_t *disp, bool en) {
    disp = resolve(disp);
    if (disp != NULL) disp->antialiasing = en;
}
bool nu_display_get_antialiasing(const nu_display_t *disp) {
    disp = resolve(disp);
    return disp != NULL && disp->antialiasing;
}

// ---- Screens and layers ----

nu_obj_t *nu_display_get_screen_active(nu_display_t *disp) {
    disp = resolve(disp);
    return disp == NULL ? NULL : disp->act_scr;
}
// Set by load_start_cb when an animated load begins and cleared by load_done_cb when it completes.
nu_obj_t *nu_display_get_screen_prev(nu_display_t *disp) {
    disp = resolve(disp);
    return disp == NULL ? NULL : disp->prev_scr;
}
nu_obj_t *nu_display_get_layer_top(nu_display_t *disp) {
    disp = resolve(disp);
    return disp == NULL ? NULL : disp->top_layer;
}
nu_obj_t *nu_display_get_layer_sys(nu_display_t *disp) {
    disp = resolve(disp);
    return disp == NULL ? NULL : disp->sys_layer;
}
nu_obj_t *nu_display_get_layer_bottom(nu_display_t *disp) {
    disp = resolve(disp);
    return disp == NULL ? NULL : disp->bottom_layer;
}
nu_obj_t *nu_screen_active(void) { return nu_display_get_screen_active(NULL); }
nu_obj_t *nu_layer_top(void) { return nu_display_get_layer_top(NULL); }
nu_obj_t *nu_layer_sys(void) { return nu_display_get_layer_sys(NULL); }
nu_obj_t *nu_layer_bottom(void) { return nu_display_get_layer_bottom(NULL); }

// Switches on the display that owns the screen, which need not be the default one. The old screen
// is not deleted; that is left to the caller.
void nu_screen_switch_now(nu_obj_t *scr) {
    NU_CHECK(scr != NULL, "no screen to switch to");
    nu_display_t *d = nu_obj_get_display(scr);
    if (d == NULL) return;
    nu_obj_t *old = d->act_scr;
    if (old != NULL) nu_obj_send_event(old, NU_EVENT_SCREEN_UNLOAD_START, NULL);
    nu_obj_send_event(scr, NU_EVENT_SCREEN_LOAD_START, NULL);
    // Handlers of the two start events above still see the old screen as active, while those of
    // the loaded and unloaded events see the new one. Clearing scr_to_load marks the load as
    // finished.
    d->act_scr = scr;
    d->scr_to_load = NULL;
    nu_obj_send_event(scr, NU_EVENT_SCREEN_LOADED, NULL);
    if (old != NULL) nu_obj_send_event(old, NU_EVENT_SCREEN_UNLOADED, NULL);
    nu_obj_invalidate(scr);
}

void nu_screen_anim_x_cb(void *var, int32_t v) { nu_obj_set_x(static_cast<nu_obj_t *>(var), v); }
void nu_screen_anim_y_cb(void *var, int32_t v) { nu_obj_set_y(static_cast<nu_obj_t *>(var), v); }
// Writes a local style with selector 0, the same entry that screen_anim_reset and load_done_cb
// remove.
void nu_screen_anim_opa_cb(void *var, int32_t v) {
    nu_obj_set_style_opa(static_cast<nu_obj_t *>(var), (nu_opa_t)v, 0);
}

// Undoes what a load animation left on a screen: its animations, position
// and local opacity.
static void screen_anim_reset(nu_obj_t *s) {
    // The animations go first; one still running could write the position or opacity again after
    // the reset.
    nu_anim_delete(s, NULL);
    nu_obj_set_pos(s, 0, 0);
    nu_obj_remove_local_style_prop(s, NU_STYLE_OPA, 0);
}

// Start callback of the new screen's animation. Until it runs, the old screen stays active and
// scr_to_load alone names the new one; nu_screen_load_anim uses that difference to spot a load
// that has not begun.
static void load_start_cb(nu_anim_t *a) {
    nu_obj_t *s = static_cast<nu_obj_t *>(a->var);
    nu_display_t *d = nu_obj_get_display(s);
    if (d == NULL) return;
    d->prev_scr = d->act_scr;
    d->act_scr = s;
    nu_obj_send_event(s, NU_EVENT_SCREEN_LOAD_START, NULL);
}

static void load_done_cb(nu_anim_t *a) {
    nu_obj_t *s = static_cast<nu_obj_t *>(a->var);
    nu_display_t *d = nu_obj_get_display(s);
    if (d == NULL) return;
    nu_obj_send_event(d->act_scr, NU_EVENT_SCREEN_LOADED, NULL);
    if (d->prev_scr != NULL) nu_obj_send_event(d->prev_scr, NU_EVENT_SCREEN_UNLOADED, NULL);
    // The old screen is kept in a local and the fields are cleared before it is deleted, so
    // nothing reached from the deletion finds it as the previous screen.
    nu_obj_t *prev = d->prev_scr;
    d->draw_prev_over_act = 0;
    d->scr_to_load = NULL;
    d->prev_scr = NULL;
    if (prev != NULL && d->del_prev) nu_obj_delete(prev);
    // Removes the opacity a fade left on the new screen. An old screen that was faded out and kept
    // holds its own until it is loaded again, when screen_anim_reset clears it.
    nu_obj_remove_local_style_prop(s, NU_STYLE_OPA, 0);
    nu_obj_invalidate(d->act_scr);
}

// Settles any earlier load first, then either switches at once or starts one animation per screen.
// With auto_del the screen being left is deleted once the change is complete.
void nu_screen_load_anim(nu_obj_t *scr, uint32_t type, uint32_t time, uint32_t delay, bool auto_del) {
    NU_CHECK_NULL(scr);
    nu_display_t *d = nu_obj_get_display(scr);
    if (d == NULL) return;
    // The screen being left is the one shown on the new screen's display.
    nu_obj_t *old = d->act_scr;
    if (scr == old || scr == d->scr_to_load) return;
    // An earlier load is pending but its start callback has not run, so it is completed at once.
    // If A is shown, B waits on its delay and C is requested, B becomes active here and C then
    // replaces B.
    if (d->scr_to_load != NULL && d->scr_to_load != old) {
        nu_obj_t *pending = d->scr_to_load;
        screen_anim_reset(pending);
        if (d->del_prev && old != NULL) {
            // With no active screen, nu_screen_switch_now sends no unload events to the screen
            // that is deleted here.
            d->act_scr = NULL;
            nu_obj_delete(old);
        }
        nu_screen_switch_now(pending);
        old = d->act_scr;
    }
    d->scr_to_load = scr;
    // A load already under way has left its old screen here. It must be deleted before del_prev is
    // overwritten below, because the flag still belongs to that earlier load.
    if (d->prev_scr != NULL && d->del_prev) {
        nu_obj_t *p = d->prev_scr;
        d->prev_scr = NULL;
        nu_obj_delete(p);
    }
    // The range test relies on the enum order from FADE_OUT to OUT_BOTTOM. In these types only the
    // old screen changes, so it has to be drawn above the new one to be seen leaving.
    d->draw_prev_over_act = type >= NU_SCR_LOAD_ANIM_FADE_OUT && type <= NU_SCR_LOAD_ANIM_OUT_BOTTOM;
    d->del_prev = auto_del;
    screen_anim_reset(scr);
    if (old != NULL) screen_anim_reset(old);
    // Takes this path only when both are zero; a delay alone still goes through the animations.
    // The old screen is deleted after the switch, so it still receives its unload events.
    if (time == 0 && delay == 0) {
        nu_screen_switch_now(scr);
        if (old != NULL && auto_del) nu_obj_delete(old);
        return;
    }
    int32_t w = nu_display_get_horizontal_resolution(d), h = nu_display_get_vertical_resolution(d);
    // Per type: the new screen's and the old screen's exec callback and values.
    struct leg_t {
        nu_anim_exec_xcb_t cb;
        int32_t from, to;
    };
    // A leg without a callback leaves its screen unchanged. The new screen's animation is started
    // even then, because its start and completed callbacks carry out the switch.
    leg_t in = {NULL, 0, 0}, out = {NULL, 0, 0};
    switch (type) {
    case NU_SCR_LOAD_ANIM_NONE: in = {nu_screen_anim_x_cb, 0, 0}; break;
    case NU_SCR_LOAD_ANIM_OVER_LEFT: in = {nu_screen_anim_x_cb, w, 0}; break;
    case NU_SCR_LOAD_ANIM_OVER_RIGHT: in = {nu_screen_anim_x_cb, -w, 0}; break;
    case NU_SCR_LOAD_ANIM_OVER_TOP: in = {nu_screen_anim_y_cb, h, 0}; break;
    case NU_SCR_LOAD_ANIM_OVER_BOTTOM: in = {nu_screen_anim_y_cb, -h, 0}; break;
    // With a width of 320 the new screen runs from 320 to 0 while the old one runs from 0 to -320,
    // so their edges stay together.
    case NU_SCR_LOAD_ANIM_MOVE_LEFT: in = {nu_screen_anim_x_cb, w, 0}, out = {nu_screen_anim_x_cb, 0, -w}; break;
    case NU_SCR_LOAD_ANIM_MOVE_RIGHT: in = {nu_screen_anim_x_cb, -w, 0}, out = {nu_screen_anim_x_cb, 0, w}; break;
    case NU_SCR_LOAD_ANIM_MOVE_TOP: in = {nu_screen_anim_y_cb, h, 0}, out = {nu_screen_anim_y_cb, 0, -h}; break;
    case NU_SCR_LOAD_ANIM_MOVE_BOTTOM: in = {nu_screen_anim_y_cb, -h, 0}, out = {nu_screen_anim_y_cb, 0, h}; break;
    case NU_SCR_LOAD_ANIM_FADE_IN: in = {nu_screen_anim_opa_cb, 0, 255}; break;
    case NU_SCR_LOAD_ANIM_FADE_OUT: out = {nu_screen_anim_opa_cb, 255, 0}; break;
    case NU_SCR_LOAD_ANIM_OUT_LEFT: out = {nu_screen_anim_x_cb, 0, -w}; break;
    case NU_SCR_LOAD_ANIM_OUT_RIGHT: out = {nu_screen_anim_x_cb, 0, w}; break;
    case NU_SCR_LOAD_ANIM_OUT_TOP: out = {nu_screen_anim_y_cb, 0, -h}; break;
    case NU_SCR_LOAD_ANIM_OUT_BOTTOM: out = {nu_screen_anim_y_cb, 0, h}; break;
    default: break;
    }
    nu_anim_t a_new, a_old;
    nu_anim_init(&a_new);
    nu_anim_set_var(&a_new, scr);
    nu_anim_set_exec_cb(&a_new, in.cb);
    nu_anim_set_values(&a_new, in.from, in.to);
    nu_anim_set_duration(&a_new, time);
    nu_anim_set_delay(&a_new, delay);
    nu_anim_set_start_cb(&a_new, load_start_cb);
    nu_anim_set_completed_cb(&a_new, load_done_cb);
    nu_anim_init(&a_old);
    nu_anim_set_var(&a_old, old);
    nu_anim_set_exec_cb(&a_old, out.cb);
    nu_anim_set_values(&a_old, out.from, out.to);
    nu_anim_set_duration(&a_old, time);
    // Both animations share the same duration and delay, which keeps the two screens in step.
    nu_anim_set_delay(&a_old, delay);
    // Sent at the time of the call, even when a delay holds the animations back; the new screen's
    // load start event comes from load_start_cb.
    if (old != NULL) nu_obj_send_event(old, NU_EVENT_SCREEN_UNLOAD_START, NULL);
    nu_anim_start(&a_new);
    if (old != NULL) nu_anim_start(&a_old);
}

// Zero time and delay lead to the immediate switch, and the old screen is kept.
void nu_screen_load(nu_obj_t *scr) { nu_screen_load_anim(scr, NU_SCR_LOAD_ANIM_NONE, 0, 0, false); }

// ---- Events, activity, invalidation, data ----

nu_event_dsc_t *nu_display_add_event_cb(nu_display_t *disp, nu_event_cb_t cb, uint32_t filter, void *user_data) {
    NU_CHECK(disp != NULL, "no display");
    return nu_event_add(&disp->event_list, cb, filter, user_data);
}

nu_result_t nu_display_send_event(nu_display_t *disp, uint32_t code, void *param) {
    if (disp == NULL) return NU_RESULT_OK;
    // Requests are counted before any handler runs, so the count rises even when no one listens.
    if (code == NU_EVENT_REFR_REQUEST) disp->refr_requests++;
    return nu_event_list_send(disp, &disp->event_list, code, param);
}

uint32_t nu_display_get_inactive_time(const nu_display_t *disp) {
    if (disp != NULL) return nu_tick_elaps(disp->last_activity_time);
    // Here NULL means all displays, not the default: the smallest idle time wins, so 500 and 200
    // give 200. Without displays the result is UINT32_MAX.
    uint32_t t = UINT32_MAX;
    for (nu_display_t *d = nu_display_get_next(NULL); d != NULL; d = nu_display_get_next(d)) {
        uint32_t e = nu_tick_elaps(d->last_activity_time);
        if (e < t) t = e;
    }
    return t;
}
void nu_display_trigger_activity(nu_display_t *disp) {
    disp = resolve(disp);
    if (disp != NULL) disp->last_activity_time = nu_tick_get();
}
void nu_display_enable_invalidation(nu_display_t *disp, bool en) {
    disp = resolve(disp);
    // Calls must be paired: after two disables the counter is at -1, and one enable brings it only
    // to 0, which is still off.
    if (disp != NULL) disp->inv_en_cnt += en ? 1 : -1;
}
bool nu_display_is_invalidation_enabled(const nu_display_t *disp) {
    disp = resolve(disp);
    return disp != NULL && disp->inv_en_cnt > 0;
}
nu_timer_t *nu_display_get_refr_timer(nu_display_t *disp) {
    disp = resolve(disp);
    return disp == NULL ? NULL : disp->refr_timer;
}
void nu_display_delete_refr_timer(nu_display_t *disp) {
    disp = resolve(disp);
    if (disp == NULL || disp->refr_timer == NULL) return;
    nu_timer_delete(disp->refr_timer);
    // Clearing the field keeps refr_request_cb and nu_display_delete from using the deleted timer.
    disp->refr_timer = NULL;
}
// The pointer stays the caller's: deleting the display clears the field without freeing what it
// points to. The same holds for the driver data, which has its own slot.
void nu_display_set_user_data(nu_display_t *disp, void *user_data) {
    disp = resolve(disp);
    if (disp != NULL) disp->user_data = user_data;
}
void *nu_display_get_user_data(nu_display_t *disp) {
    disp = resolve(disp);
    return disp == NULL ? NULL : disp->user_data;
}
void nu_display_set_driver_data(nu_display_t *disp, void *driver_data) {
    disp = resolve(disp);
    if (disp != NULL) disp->driver_data = driver_data;
}
void *nu_display_get_driver_data(nu_display_t *disp) {
    disp = resolve(disp);
    return disp == NULL ? NULL : disp->driver_data;
}
