// Invalidation and refresh: the invalidated areas of each display, joined
// where that saves pixels, rendered through the display's main layer band by
// band (partial), in place (direct) or whole (full), and flushed.
#include "toolkit/core/nu_display.h"
#include "toolkit/core/nu_obj_style.h"
#include "toolkit/core/nu_scroll.h"
#include "toolkit/draw/nu_draw_rect.h"
#include "toolkit/draw/nu_draw_image.h"
#include "toolkit/draw/nu_draw_shapes.h"
#include "toolkit/draw/nu_draw_sw_mask.h"
#include "core/nlr.h"
#include <string.h>

// Collects the areas that change on a display and turns them into flushed pixels. Invalidations
// are clipped to the screen and queued in the display, and those that arrive during rendering are
// set aside for the next frame. The refresh callback lays out the screens, merges the queue, and
// passes each remaining area through render_area, where objects queue draw tasks on the main
// layer, the tasks are drained and the buffer is flushed. Queue, buffers, flush flags and main
// layer are all shared through the display, so layout, joining, drawing, draining and flushing
// must keep this order.
static void screen_area(const nu_display_t *d, nu_area_t *a) {
    nu_area_set(a, 0, 0, nu_display_get_horizontal_resolution(d) - 1, nu_display_get_vertical_resolution(d) - 1);
}

// The list never overflows: once NU_INV_BUF_SIZE areas are held, one screen-sized area replaces
// them all, which covers whatever they covered.
static void defer_area(nu_display_t *d, const nu_area_t *a) {
    if (d->deferred_p < NU_INV_BUF_SIZE) {
        d->deferred_areas[d->deferred_p++] = *a;
    } else {
        screen_area(d, &d->deferred_areas[0]);
        d->deferred_p = 1;
    }
}

// A null display means the default one. A null area empties the pending list, but only outside
// rendering; during rendering it is ignored. Nothing is recorded while inv_en_cnt is 0 or less.
void nu_refr_invalidate_area(nu_display_t *disp, const nu_area_t *area) {
    nu_display_t *d = disp != NULL ? disp : nu_display_get_default();
    if (d == NULL || d->inv_en_cnt <= 0) return;
    if (d->rendering_in_progress) {
        // Set aside: drawing code that changes what it draws shows in the
        // next frame instead of ending the process.
        if (area != NULL) defer_area(d, area);
        return;
    }
    if (area == NULL) {
        d->inv_p = 0;
        return;
    }
    nu_area_t scr, c;
    screen_area(d, &scr);
    // An area wholly off the screen ends here, so handlers and the pending list see only areas
    // that touch the screen.
    if (!nu_area_get_overlap(&c, area, &scr)) return;
    // Full mode redraws everything for any change, so a single screen-sized entry is enough and
    // the INVALIDATE_AREA handlers are not asked.
    if (d->render_mode == NU_DISPLAY_RENDER_MODE_FULL) {
        d->inv_p = 1;
        d->inv_areas[0] = scr;
    } else {
        // Handlers get the clipped area by pointer and may widen it, for instance to even columns;
        // a result other than OK drops the area. The containment test must come after this, on the
        // widened area.
        if (nu_display_send_event(d, NU_EVENT_INVALIDATE_AREA, &c) != NU_RESULT_OK) return;
        for (uint32_t i = 0; i < d->inv_p; i++)
            if (nu_area_is_inside(&c, &d->inv_areas[i], 0)) return;
        // A full list is given up for one screen-sized entry. More pixels are drawn than needed,
        // but no change is lost.
        if (d->inv_p >= NU_INV_BUF_SIZE) {
            d->inv_p = 0;
            c = scr;
        }
        // The joined flag has to be cleared together with storing the area, or a stale flag would
        // make the refresh skip this slot.
        d->inv_area_joined[d->inv_p] = 0;
        d->inv_areas[d->inv_p++] = c;
    }
    nu_display_send_event(d, NU_EVENT_REFR_REQUEST, NULL);
}

nu_display_t *nu_refr_current_display(void) { return NU_STATE->display_refreshing; }
void nu_refr_set_current_display(nu_display_t *disp) { NU_STATE->display_refreshing = disp; }

// ---- Joining ----

static void join_areas(nu_display_t *d) {
    for (uint32_t i = 0; i < d->inv_p; i++) {
        if (d->inv_area_joined[i]) continue;
        for (uint32_t j = 0; j < d->inv_p; j++) {
            if (j == i || d->inv_area_joined[j]) continue;
            if (!nu_area_overlaps(&d->inv_areas[i], &d->inv_areas[j])) continue;
            nu_area_t u;
            nu_area_get_union(&u, &d->inv_areas[i], &d->inv_areas[j]);
            if (nu_area_get_size(&u) < nu_area_get_size(&d->inv_areas[i]) + nu_area_get_size(&d->inv_areas[j])) {
                // Area i grows at once, so the following j are compared with the merged box and
                // can be absorbed in the same pass.
                d->inv_areas[i] = u;
                d->inv_area_joined[j] = 1;
            }
        }
    }
}

// ---- Flushing ----

static void wait_flush_done(nu_display_t *d) {
    nu_display_send_event(d, NU_EVENT_FLUSH_WAIT_START, NULL);
    if (d->flush_wait_cb != NULL) d->flush_wait_cb(d);
    else
        while (d->flushing) {
        }
    d->flushing_last = 0;
    nu_display_send_event(d, NU_EVENT_FLUSH_WAIT_FINISH, NULL);
}

// Hands the finished part to the flush callback. With two buffers the wait for the previous flush
// comes here, after drawing, so one part is drawn while the other is being sent; with one buffer
// render_area_part waits before it draws.
static void flush_part(nu_display_t *d, nu_layer_t *l) {
    if (d->buf_2 != NULL) wait_flush_done(d);
    // Both flags are needed: the last band of an early area and an early band of the last area
    // must not be announced as the end of the frame.
    bool last = d->last_area && d->last_part;
    d->flushing = 1;
    d->flushing_last = last;
    if (d->flush_cb != NULL) {
        nu_area_t a = d->refreshed_area;
        // Only this copy is moved by the display's offset; refreshed_area stays in screen
        // coordinates.
        nu_area_move(&a, d->offset_x, d->offset_y);
        nu_display_send_event(d, NU_EVENT_FLUSH_START, &a);
        d->flush_cb(d, &a, l->draw_buf->data);
        nu_display_send_event(d, NU_EVENT_FLUSH_FINISH, &a);
    } else {
        d->flushing = 0;    // nobody to wait for
    }
    // Partial mode swaps buffers after each part. Direct mode swaps only after the last one,
    // because all areas of a frame must land in the same screen-sized buffer.
    if (d->buf_2 != NULL && !(d->render_mode == NU_DISPLAY_RENDER_MODE_DIRECT && !last))
        d->buf_act = d->buf_act == d->buf_1 ? d->buf_2 : d->buf_1;
}

// ---- Objects ----

static nu_obj_t *find_covering_obj(const nu_area_t *a, nu_obj_t *o) {
    if (!nu_area_is_inside(a, &o->coords, 0) || (o->flags & NU_OBJ_FLAG_HIDDEN) ||
        nu_obj_stored_layer_type(o) != NU_LAYER_TYPE_NONE)
        return NULL;
    // The answer starts as COVER and handlers lower it, so an object whose handlers say nothing
    // counts as covering.
    nu_cover_check_info_t info = {NU_COVER_RES_COVER, a};
    nu_obj_send_event(o, NU_EVENT_COVER_CHECK, &info);
    // MASKED also rules out the children, since the mask cuts them as well; an object that merely
    // does not cover may still have a child that does.
    if (info.res == NU_COVER_RES_MASKED) return NULL;
    // Children are searched from the last to the first because later ones are drawn on top.
    for (int32_t i = (int32_t)nu_obj_get_child_count(o) - 1; i >= 0; i--) {
        nu_obj_t *r = find_covering_obj(a, nu_obj_get_child(o, i));
        if (r != NULL) return r;
    }
    return info.res == NU_COVER_RES_COVER ? o : NULL;
}

static void send_post(nu_obj_t *o, nu_layer_t *l) {
    nu_obj_send_event(o, NU_EVENT_DRAW_POST_BEGIN, l);
    nu_obj_send_event(o, NU_EVENT_DRAW_POST, l);
    nu_obj_send_event(o, NU_EVENT_DRAW_POST_END, l);
}

// Children of an object that clips them to its rounded corners: the top and
// bottom bands, where the corners are, are drawn into child layers masked by
// the rounded rectangle and blended back; the middle band directly.
static void redraw_clipped_corners(nu_layer_t *l, nu_obj_t *o, const nu_area_t *k, int32_t r) {
    const nu_area_t *c = &o->coords;
    int32_t w = nu_area_get_width(c), h = nu_area_get_height(c);
    int32_t b = w < h ? w / 2 : h / 2;
    if (r < b) b = r;
    nu_draw_mask_rect_dsc_t mask;
    nu_draw_mask_rect_dsc_init(&mask);
    mask.area = *c;
    mask.radius = r;
    uint32_t n = nu_obj_get_child_count(o);
    const nu_area_t bands[2] = {{c->x1, c->y2 - b + 1, c->x2, c->y2}, {c->x1, c->y1, c->x2, c->y1 + b - 1}};
    for (const nu_area_t &band : bands) {
        nu_area_t a;
        if (!nu_area_get_overlap(&a, &band, k)) continue;
        // The child layer needs an alpha channel, because the mask makes the corner pixels
        // transparent before blending.
        nu_layer_t *child = nu_draw_layer_create(l, NU_COLOR_FORMAT_ARGB8888, &a);
        for (uint32_t i = 0; i < n; i++) nu_refr_render_obj(child, nu_obj_get_child(o, i));
        // Post drawing goes into the child layer ahead of the mask, so it is cut to the rounded
        // corners like the children.
        send_post(o, child);
        nu_draw_mask_rect(child, &mask);
        nu_draw_image_dsc_t d;
        nu_draw_image_dsc_init(&d);
        d.src = child;
        nu_draw_layer(l, &d, &a);
    }
    nu_area_t mid = {c->x1, c->y1 + b, c->x2, c->y2 - b};
    if (nu_area_get_overlap(&mid, &mid, k)) {
        l->_clip_area = mid;
        for (uint32_t i = 0; i < n; i++) nu_refr_render_obj(l, nu_obj_get_child(o, i));
        send_post(o, l);
    }
    // The caller returns straight after this function, so the clip it started with has to be put
    // back here, even when the middle band was not visible.
    l->_clip_area = *k;
}

// Draws one object in the order main, children, post, each under its own clip: the object's own
// drawing may use the extra draw size, while children stay inside its coordinates unless overflow
// is visible. The layer's clip is changed on the way and is back at its old value on every return.
void nu_obj_redraw(nu_layer_t *l, nu_obj_t *o) {
    nu_area_t k = l->_clip_area, e = o->coords, clip;
    int32_t ext = nu_obj_get_ext_draw_size(o);
    nu_area_increase(&e, ext, ext);
    if (!nu_area_get_overlap(&clip, &e, &k)) return;
    l->_clip_area = clip;
    nu_obj_send_event(o, NU_EVENT_DRAW_MAIN_BEGIN, l);
    nu_obj_send_event(o, NU_EVENT_DRAW_MAIN, l);
    nu_obj_send_event(o, NU_EVENT_DRAW_MAIN_END, l);
    nu_area_t children = (o->flags & NU_OBJ_FLAG_OVERFLOW_VISIBLE) ? e : o->coords, cclip;
    // When the clip touches only the extra border, such as a shadow, both the children and the
    // post events are left out.
    if (nu_area_get_overlap(&cclip, &children, &k)) {
        uint32_t n = nu_obj_get_child_count(o);
        int32_t r = nu_obj_get_style_radius(o, NU_PART_MAIN);
        if (n != 0 && r > 0 && nu_obj_get_style_clip_corner(o, NU_PART_MAIN)) {
            redraw_clipped_corners(l, o, &k, r);
            return;
        }
        if (n != 0) {
            l->_clip_area = cclip;
            for (uint32_t i = 0; i < n; i++) nu_refr_render_obj(l, nu_obj_get_child(o, i));
        }
        // Post drawing may reach into the extra draw size again, so the narrower clip of the
        // children is undone first.
        l->_clip_area = clip;
        send_post(o, l);
    }
    l->_clip_area = k;
}

// The bounding box of an area under the object's own transformation (scale,
// then rotation, about its pivot), or under its inverse.
static void transform_area(const nu_obj_t *o, nu_area_t *a, bool inverse) {
    int32_t angle = nu_obj_get_style_transform_rotation(o, NU_PART_MAIN);
    int32_t sx = nu_obj_get_style_transform_scale_x_safe(o, NU_PART_MAIN);
    int32_t sy = nu_obj_get_style_transform_scale_y_safe(o, NU_PART_MAIN);
    if (angle == 0 && sx == 256 && sy == 256) return;
    nu_point_t pivot = {o->coords.x1 + nu_pct_to_px(nu_obj_get_style_transform_pivot_x(o, NU_PART_MAIN),
                                                    nu_area_get_width(&o->coords)),
                        o->coords.y1 + nu_pct_to_px(nu_obj_get_style_transform_pivot_y(o, NU_PART_MAIN),
                                                    nu_area_get_height(&o->coords))};
    if (inverse) {
        angle = -angle;
        // Scales are in 1/256, so the inverse is 65536 divided by the scale: 512 (double) becomes
        // 128 (half). Neither scale may be 0 here.
        sx = 65536 / sx;
        sy = 65536 / sy;
    }
    nu_point_t p[4] = {{a->x1, a->y1}, {a->x2, a->y1}, {a->x1, a->y2}, {a->x2, a->y2}};
    // The last argument flips with the direction, because undoing a scale followed by a rotation
    // takes the rotation first and the scale second.
    nu_point_array_transform(p, 4, angle, sx, sy, &pivot, !inverse);
    *a = {p[0].x, p[0].y, p[0].x, p[0].y};
    for (const nu_point_t &q : p) {
        a->x1 = q.x < a->x1 ? q.x : a->x1;
        a->y1 = q.y < a->y1 ? q.y : a->y1;
        a->x2 = q.x > a->x2 ? q.x : a->x2;
        a->y2 = q.y > a->y2 ? q.y : a->y2;
    }
}

// Divided by the width to get a band's rows: an object 240 pixels wide gets 24576 / 240 / 4 = 25
// rows when its band needs alpha at 4 bytes a pixel.
#define LAYER_BAND_BYTES 24576

// An object that needs a layer is drawn band by band into child layers,
// each blended back into `l` as an image with the object's layered
// opacity, transformation, blend mode and bitmap mask.
static void render_layered(nu_layer_t *l, nu_obj_t *o) {
    nu_opa_t opa = nu_obj_get_style_opa_layered(o, NU_PART_MAIN);
    if (opa <= 1) return;    // a layered opacity of 0 or 1 shows nothing
    bool transform = nu_obj_stored_layer_type(o) == NU_LAYER_TYPE_TRANSFORM;
    nu_area_t draw = o->coords, full;
    int32_t ext = nu_obj_get_ext_draw_size(o);
    nu_area_increase(&draw, ext, ext);
    // Only the part that ends up visible is drawn: the drawn area is transformed, cut to the clip
    // and mapped back into the object's own coordinates. The 5 pixels added on each side leave
    // room for integer rounding along the edges.
    if (transform) {
        nu_area_t t = draw;
        transform_area(o, &t, false);
        if (!nu_area_get_overlap(&t, &t, &l->_clip_area)) return;
        transform_area(o, &t, true);
        if (!nu_area_get_overlap(&full, &t, &draw)) return;
        nu_area_increase(&full, 5, 5);
    } else if (!nu_area_get_overlap(&full, &l->_clip_area, &draw)) {
        return;
    }
    nu_display_t *disp = nu_refr_current_display();
    // The limits start at the full height, so a transformed object is drawn as one band; only an
    // untransformed one is split below.
    int32_t w = nu_area_get_width(&full), opaque_lim = nu_area_get_height(&full), alpha_lim = opaque_lim;
    if (!transform) {
        uint32_t px = disp != NULL ? (nu_color_format_get_bpp((nu_color_format_t)disp->color_format) + 7) / 8 : 4;
        opaque_lim = (LAYER_BAND_BYTES / w) / (int32_t)(px != 0 ? px : 4);
        alpha_lim = (LAYER_BAND_BYTES / w) / 4;
        // A band is one row at the least, however wide the object.
        if (opaque_lim < 1) opaque_lim = 1;
        if (alpha_lim < 1) alpha_lim = 1;
    }
    // The two loops bring the angle into 0 to 3600 tenths of a degree: -900 becomes 2700 and 4000
    // becomes 400.
    int32_t rotation = nu_obj_get_style_transform_rotation(o, NU_PART_MAIN);
    while (rotation > 3600) rotation -= 3600;
    while (rotation < 0) rotation += 3600;
    for (int32_t top = full.y1; top <= full.y2;) {
        // The taller opaque band is tried first. If the object does not cover it completely, the
        // same start row is kept and the band is cut to the alpha limit.
        nu_area_t band = {full.x1, top, full.x2, top + opaque_lim - 1 < full.y2 ? top + opaque_lim - 1 : full.y2};
        bool alpha = true;
        // A band wholly outside the coordinates holds only extra drawing such as a shadow, so it
        // keeps alpha without asking the handlers.
        if (nu_area_overlaps(&band, &o->coords)) {
            nu_cover_check_info_t info = {NU_COVER_RES_COVER, &band};
            nu_obj_send_event(o, NU_EVENT_COVER_CHECK, &info);
            alpha = info.res != NU_COVER_RES_COVER;
        }
        if (alpha && top + alpha_lim - 1 < band.y2) band.y2 = top + alpha_lim - 1;
        nu_layer_t *child =
            nu_draw_layer_create(l, alpha ? NU_COLOR_FORMAT_ARGB8888 : NU_COLOR_FORMAT_XRGB8888, &band);
        // Calls nu_obj_redraw directly: nu_refr_render_obj would see the layer type again and come
        // back here without end.
        nu_obj_redraw(child, o);
        nu_draw_image_dsc_t d;
        nu_draw_image_dsc_init(&d);
        d.src = child;
        d.opa = opa;
        d.rotation = rotation;
        d.scale_x = nu_obj_get_style_transform_scale_x(o, NU_PART_MAIN);
        d.scale_y = nu_obj_get_style_transform_scale_y(o, NU_PART_MAIN);
        d.skew_x = nu_obj_get_style_transform_skew_x(o, NU_PART_MAIN);
        d.skew_y = nu_obj_get_style_transform_skew_y(o, NU_PART_MAIN);
        // The image starts at the band's corner, so the pivot is counted from there: a pivot 50
        // pixels into an object at x 20, with the band starting at x 15, becomes 55.
        d.pivot.x = nu_pct_to_px(nu_obj_get_style_transform_pivot_x(o, NU_PART_MAIN), nu_area_get_width(&o->coords)) +
                    o->coords.x1 - band.x1;
        d.pivot.y = nu_pct_to_px(nu_obj_get_style_transform_pivot_y(o, NU_PART_MAIN), nu_area_get_height(&o->coords)) +
                    o->coords.y1 - band.y1;
        d.blend_mode = nu_obj_get_style_blend_mode(o, NU_PART_MAIN) & 0xF;
        d.antialias = disp != NULL ? disp->antialiasing : 1;
        d.bitmap_mask_src = static_cast<const nu_image_dsc_t *>(nu_obj_get_style_bitmap_mask_src(o, NU_PART_MAIN));
        d.original_area = draw;
        nu_draw_layer(l, &d, &band);
        // Continues from the band's real end, which the alpha limit may have pulled up, so rows
        // are neither skipped nor blended twice.
        top = band.y2 + 1;
    }
}

// The entry point for drawing any child. It recurses with nu_obj_redraw and render_layered, and a
// hidden object takes its whole subtree with it.
void nu_refr_render_obj(nu_layer_t *l, nu_obj_t *o) {
    if (o->flags & NU_OBJ_FLAG_HIDDEN) return;
    if (nu_obj_stored_layer_type(o) != NU_LAYER_TYPE_NONE) render_layered(l, o);
    else nu_obj_redraw(l, o);
}

// Draws the start object, then climbs: at each level come the siblings after it, which lie on top,
// and then the parent's post drawing. The parents' main drawing and earlier siblings are left out,
// being covered by the start object. For a screen, which has no parent, this is a plain render.
static void render_obj_and_above(nu_layer_t *l, nu_obj_t *start) {
    nu_refr_render_obj(l, start);
    for (nu_obj_t *cur = start; cur->parent != NULL; cur = cur->parent) {
        nu_obj_t *p = cur->parent;
        uint32_t n = nu_obj_get_child_count(p);
        bool after = false;
        for (uint32_t i = 0; i < n; i++) {
            nu_obj_t *c = nu_obj_get_child(p, i);
            if (after) nu_refr_render_obj(l, c);
            else if (c == cur) after = true;
        }
        send_post(p, l);
    }
}

// ---- Rendering ----

static void reshape_layer_buf(nu_display_t *d, nu_layer_t *l) {
    l->draw_buf = d->buf_act;    // a swap after the last part moved it on
    uint32_t w = (uint32_t)nu_area_get_width(&l->buf_area), h = (uint32_t)nu_area_get_height(&l->buf_area);
    nu_color_format_t cf = (nu_color_format_t)l->color_format;
    nu_draw_buf_t *b = nu_draw_buf_reshape(l->draw_buf, cf, w, h, nu_draw_buf_width_to_stride(w, cf));
    NU_CHECK(b != NULL, "display buffer too small for its area");
}

// The counts of the tasks of the display's layers, of those READY and of
// those WAITING. A dispatch adds no task, so the three stay equal only when
// no task was finished, retired or released from waiting.
typedef struct {
    uint32_t all, ready, waiting;
} tasks_count_t;
static tasks_count_t count_tasks(const nu_display_t *d) {
    tasks_count_t c = {0, 0, 0};
    for (const nu_layer_t *l = d->layer_head; l != NULL; l = l->next)
        for (const nu_draw_task_t *t = l->draw_task_head; t != NULL; t = t->next) {
            c.all++;
            c.ready += t->state == NU_DRAW_TASK_STATE_READY;
            c.waiting += t->state == NU_DRAW_TASK_STATE_WAITING;
        }
    return c;
}

void nu_refr_drain_layers(nu_display_t *d, nu_layer_t *l) {
    while (l->draw_task_head != NULL) {
        // All the display's layers are counted, not just this one, because the main layer's list
        // can stand still while tasks of its child layers finish.
        tasks_count_t before = count_tasks(d);
        nu_draw_dispatch_wait_for_request();
        nu_draw_dispatch();
        tasks_count_t after = count_tasks(d);
        if (l->draw_task_head == NULL || after.all != before.all || after.ready != before.ready ||
            after.waiting != before.waiting)
            continue;
        // Nothing moved: a child layer whose buffer the heap cannot give
        // keeps its tasks queued and its LAYER task waiting. What is left
        // is dropped undrawn, so the refresh goes on.
        for (nu_layer_t *k = d->layer_head; k != NULL; k = k->next)
            for (nu_draw_task_t *t = k->draw_task_head; t != NULL; t = t->next) t->state = NU_DRAW_TASK_STATE_READY;
        nu_draw_dispatch();
    }
}

// Draws one part from the bottom up and sends it out. The caller must have set the layer's buffer,
// buffer area and clip, as well as last_part.
static void render_area_part(nu_display_t *d, nu_layer_t *l) {
    d->refreshed_area = l->_clip_area;
    // With a single buffer the previous part may still be on its way out of it, so drawing has to
    // wait.
    if (d->buf_2 == NULL) wait_flush_done(d);
    // A buffer with alpha keeps what was drawn before, and that would show through transparent
    // places. In partial mode the buffer begins at the part's own corner, so the area is moved to
    // 0, 0; in the other modes it spans the screen and screen coordinates fit.
    if (nu_color_format_has_alpha((nu_color_format_t)d->color_format)) {
        nu_area_t a = l->_clip_area;
        if (d->render_mode == NU_DISPLAY_RENDER_MODE_PARTIAL) nu_area_move(&a, -a.x1, -a.y1);
        nu_draw_buf_clear(l->draw_buf, &a);
    }
    const nu_area_t *clip = &l->_clip_area;
    nu_obj_t *top_act = d->act_scr != NULL ? find_covering_obj(clip, d->act_scr) : NULL;
    nu_obj_t *top_prev = d->prev_scr != NULL ? find_covering_obj(clip, d->prev_scr) : NULL;
    // The bottom layer can show only where neither screen has an object covering the whole part.
    if (top_act == NULL && top_prev == NULL && d->bottom_layer != NULL) render_obj_and_above(l, d->bottom_layer);
    // Without a covering object, drawing starts at the screen itself, which draws its whole tree.
    nu_obj_t *act = top_act != NULL ? top_act : d->act_scr;
    nu_obj_t *prev = top_prev != NULL ? top_prev : d->prev_scr;
    if (d->draw_prev_over_act) {
        if (act != NULL) render_obj_and_above(l, act);
        if (prev != NULL) render_obj_and_above(l, prev);
    } else {
        if (prev != NULL) render_obj_and_above(l, prev);
        if (act != NULL) render_obj_and_above(l, act);
    }
    if (d->top_layer != NULL) nu_refr_render_obj(l, d->top_layer);
    if (d->sys_layer != NULL) nu_refr_render_obj(l, d->sys_layer);
    // The calls above may only have queued tasks. The pixels are complete once the main layer's
    // list is empty, so this must precede the flush.
    nu_refr_drain_layers(d, l);
    flush_part(d, l);
}

// The band height for partial rendering: the row budget, lowered until the
// INVALIDATE_AREA handlers' alignment fits it; the budget itself when none
// does.
static int32_t band_height(nu_display_t *d, int32_t budget) {
    for (int32_t c = budget; c >= 1; c--) {
        nu_area_t a = {0, 0, 0, c - 1};
        nu_display_send_event(d, NU_EVENT_INVALIDATE_AREA, &a);
        if (nu_area_get_height(&a) <= budget) return a.y2 + 1 > 0 ? a.y2 + 1 : budget;
    }
    return budget;
}

static void render_area(nu_display_t *d, const nu_area_t *r) {
    nu_layer_t *l = d->layer_head;
    nu_area_t scr;
    screen_area(d, &scr);
    // Direct and full mode use a buffer that spans the screen. They differ in the clip: direct
    // draws only the area, full draws everything and is always a last part.
    if (d->render_mode != NU_DISPLAY_RENDER_MODE_PARTIAL) {
        l->buf_area = scr;
        reshape_layer_buf(d, l);
        if (d->render_mode == NU_DISPLAY_RENDER_MODE_FULL) {
            d->last_part = 1;
            l->_clip_area = scr;
        } else {
            d->last_part = d->last_area;
            l->_clip_area = *r;
        }
        render_area_part(d, l);
        return;
    }
    int32_t w = nu_area_get_width(r), h = nu_area_get_height(r);
    // Handlers may have widened the area past the screen's lower edge; rows down there are not
    // drawn.
    int32_t bottom = r->y2 < scr.y2 ? r->y2 : scr.y2;
    nu_color_format_t cf = (nu_color_format_t)d->color_format;
    if (nu_color_format_has_alpha(cf)) cf = NU_COLOR_FORMAT_ARGB8888;
    uint32_t stride = nu_draw_buf_width_to_stride((uint32_t)w, cf);
    // The rows that fit follow from the buffer's bytes: 6400 bytes at a stride of 200 hold 32
    // rows.
    int32_t rows = (int32_t)(d->buf_act->data_size / stride);
    int32_t budget = h < rows ? h : rows;
    if (budget < 1) return;    // not one row fits: drop the area
    int32_t band = band_height(d, budget);
    int32_t top = r->y1;
    // Rows 10 to 99 with bands of 32 give 10 to 41 and 42 to 73 here, and the remaining 74 to 99
    // are drawn after the loop. If a band ends exactly on the bottom row there is no remainder, so
    // that band has to be marked as the last part.
    for (; top + band - 1 <= bottom; top += band) {
        nu_area_set(&l->buf_area, r->x1, top, r->x2, top + band - 1);
        l->_clip_area = l->buf_area;
        reshape_layer_buf(d, l);
        if (top + band - 1 == bottom) d->last_part = 1;
        render_area_part(d, l);
    }
    if (top <= bottom) {
        nu_area_set(&l->buf_area, r->x1, top, r->x2, bottom);
        l->_clip_area = l->buf_area;
        reshape_layer_buf(d, l);
        d->last_part = 1;
        render_area_part(d, l);
    }
}

// In direct mode with two buffers, the one about to be drawn missed the previous frame. What that
// frame drew is copied over from the other buffer, less what this frame redraws: if rows 0 to 9
// were drawn then and 0 to 4 are due now, only 5 to 9 are copied. Must run after join_areas and
// before drawing.
static void sync_direct(nu_display_t *d) {
    if (d->render_mode != NU_DISPLAY_RENDER_MODE_DIRECT || d->buf_2 == NULL || nu_ll_empty(&d->sync_areas)) return;
    wait_flush_done(d);
    nu_draw_buf_t *other = d->buf_act == d->buf_1 ? d->buf_2 : d->buf_1;
    for (uint32_t i = 0; i < d->inv_p; i++) {
        if (d->inv_area_joined[i]) continue;
        nu_area_t *s = static_cast<nu_area_t *>(nu_ll_first(&d->sync_areas));
        while (s != NULL) {
            // Fetched before the entry is unlinked and freed below.
            nu_area_t *next = static_cast<nu_area_t *>(nu_ll_next(&d->sync_areas, s));
            nu_area_t parts[4];
            // A negative count leaves the entry as it is; 0 means it is fully redrawn and just
            // goes. The remaining pieces are put in front of the entry, so this pass does not
            // visit them again, but the next invalid area does.
            int8_t n = nu_area_subtract(parts, s, &d->inv_areas[i]);
            if (n >= 0) {
                for (int8_t k = 0; k < n; k++)
                    *static_cast<nu_area_t *>(nu_ll_insert_before(&d->sync_areas, s)) = parts[k];
                nu_ll_unlink(&d->sync_areas, s);
                nu_free(s);
            }
            s = next;
        }
    }
    nu_area_t scr;
    screen_area(d, &scr);
    for (nu_area_t *s = static_cast<nu_area_t *>(nu_ll_first(&d->sync_areas)); s != NULL;
         s = static_cast<nu_area_t *>(nu_ll_next(&d->sync_areas, s))) {
        nu_area_t c;
        if (nu_area_get_overlap(&c, s, &scr)) nu_draw_buf_copy(d->buf_act, &c, other, &c);
    }
    nu_ll_free_all(&d->sync_areas, NULL);
}

// A refresh cut short (MemoryError in a draw task, an error in a handler)
// leaves no task in the main layer, clears the rendering flag and the
// display being refreshed, and has the whole screen redrawn next time.
typedef struct {
    // Has to stay the first member: refr_unwound casts the hook's address back to the whole frame.
    kl_unwind_hook_t hook;
    nu_display_t *disp;
    nu_display_t *prev_refreshing;
} refr_frame_t;

static void refr_unwound(kl_unwind_hook_t *h) {
    refr_frame_t *f = reinterpret_cast<refr_frame_t *>(h);
    nu_display_t *d = f->disp;
    if (NU_STATE == NULL) return;
    NU_STATE->display_refreshing = f->prev_refreshing;
    d->rendering_in_progress = 0;
    nu_layer_t *l = d->layer_head;
    // Marking the tasks READY makes the dispatch below treat them as finished and take them off
    // the list without drawing them.
    for (nu_draw_task_t *t = l->draw_task_head; t != NULL; t = t->next) t->state = NU_DRAW_TASK_STATE_READY;
    nu_display_draw_dispatch_layer(d, l);
    d->flushing = 0;
    d->flushing_last = 0;
    d->deferred_p = 0;
    memset(d->inv_area_joined, 0, sizeof d->inv_area_joined);
    // Written straight into the list, so no event handler runs while the stack is being unwound.
    // Areas set aside can be dropped because the whole screen covers them.
    screen_area(d, &d->inv_areas[0]);
    d->inv_p = 1;
    // The callback paused the timer when it began; without this the redraw would have nothing to
    // start it.
    if (d->refr_timer != NULL) nu_timer_resume(d->refr_timer);
}

// Runs one complete refresh of a display, the timer's own or the default one when timer is null.
// The timer is paused at the start, so a later request has to wake it again. A display without a
// usable buffer returns before any event is sent.
void nu_refr_display_timer_cb(nu_timer_t *timer) {
    nu_display_t *d;
    if (timer != NULL) {
        d = static_cast<nu_display_t *>(nu_timer_get_user_data(timer));
        nu_timer_pause(timer);
    } else {
        d = nu_display_get_default();
    }
    NU_STATE->display_refreshing = d;
    if (d == NULL || d->buf_act == NULL || d->buf_act->data == NULL || d->buf_act->data_size == 0) return;
    refr_frame_t f;
    f.disp = d;
    f.prev_refreshing = NULL;
    kl_unwind_hook_push(&f.hook, refr_unwound);
    nu_display_send_event(d, NU_EVENT_REFR_START, NULL);
    nu_obj_t *roots[5] = {d->act_scr, d->prev_scr, d->bottom_layer, d->top_layer, d->sys_layer};
    // Layout comes first because moving objects invalidates more areas, and these must still be in
    // the list when it is joined and drawn.
    for (nu_obj_t *r : roots)
        if (r != NULL) nu_obj_update_layout(r);
    if (d->act_scr == NULL) d->inv_p = 0;
    else {
        join_areas(d);
        sync_direct(d);
    }
    if (d->inv_p != 0) {
        uint32_t last = 0;
        // The last slot may have been absorbed, so the last area still to be drawn is looked up;
        // flush_part relies on it to mark the end of the frame.
        for (uint32_t i = 0; i < d->inv_p; i++)
            if (!d->inv_area_joined[i]) last = i;
        nu_display_send_event(d, NU_EVENT_RENDER_START, NULL);
        d->rendering_in_progress = 1;
        d->last_area = d->last_part = 0;
        for (uint32_t i = 0; i < d->inv_p; i++) {
            if (d->inv_area_joined[i]) continue;
            d->last_area = i == last;
            d->last_part = 0;
            // Set anew for each area, since the flush of the area before may have swapped the
            // buffers.
            d->layer_head->draw_buf = d->buf_act;
            d->layer_head->color_format = d->color_format;
            render_area(d, &d->inv_areas[i]);
        }
        d->rendering_in_progress = 0;
        nu_display_send_event(d, NU_EVENT_RENDER_READY, NULL);
        if (d->buf_2 != NULL && d->render_mode == NU_DISPLAY_RENDER_MODE_DIRECT) {
            // This frame's areas are kept for sync_direct, which copies them into the other buffer
            // at the next refresh.
            wait_flush_done(d);
            for (uint32_t i = 0; i < d->inv_p; i++)
                if (!d->inv_area_joined[i])
                    *static_cast<nu_area_t *>(nu_ll_push_back(&d->sync_areas)) = d->inv_areas[i];
        }
        memset(d->inv_areas, 0, sizeof d->inv_areas);
        memset(d->inv_area_joined, 0, sizeof d->inv_area_joined);
        d->inv_p = 0;
    }
    // From here on an error no longer forces a redraw of the whole screen, as the frame is
    // complete.
    kl_unwind_hook_pop(false);
    // Areas invalidated while drawing come into the next frame.
    uint32_t n = d->deferred_p;
    // The rendering flag is already down, so these calls reach the normal list instead of being
    // set aside again.
    d->deferred_p = 0;
    for (uint32_t i = 0; i < n; i++) nu_refr_invalidate_area(d, &d->deferred_areas[i]);
    nu_draw_sw_mask_circle_cache_clear();
    nu_display_send_event(d, NU_EVENT_REFR_READY, NULL);
}

// Animations are stepped first so that the frame shows their current values. A display that is
// rendering is passed over, which keeps a call from drawing code from starting a refresh inside a
// refresh.
void nu_refr_now(nu_display_t *disp) {
    nu_anim_refr_now();
    if (disp != NULL) {
        if (disp->rendering_in_progress) return;
        if (disp->refr_timer != NULL) nu_refr_display_timer_cb(disp->refr_timer);
        return;
    }
    for (nu_display_t *d = nu_display_get_next(NULL); d != NULL; d = nu_display_get_next(d))
        if (d->refr_timer != NULL && !d->rendering_in_progress) nu_refr_display_timer_cb(d->refr_timer);
}

// ---- Objects' invalidation ----

static nu_area_t drawn_area(const nu_obj_t *o);

bool nu_obj_is_visible(const nu_obj_t *obj) {
    nu_area_t a = drawn_area(obj);
    return nu_obj_area_is_visible(obj, &a);
}

static nu_area_t drawn_area(const nu_obj_t *o) {
    nu_area_t a = o->coords;
    int32_t ext = nu_obj_get_ext_draw_size(o);
    nu_area_increase(&a, ext, ext);
    return a;
}

// Clips the area to what of it can show: the object's drawn area and every
// parent's area (its drawn area when it lets children overflow); false when
// nothing shows or the object is not on a shown screen or layer.
// The visibility test with the object's screen and display already known (d,
// or null when no display holds the screen).
static bool area_is_visible_on(const nu_obj_t *obj, const nu_obj_t *scr, const nu_display_t *d, nu_area_t *area) {
    if (obj->flags & NU_OBJ_FLAG_HIDDEN) return false;
    if (d == NULL || (scr != d->act_scr && scr != d->prev_scr && scr != d->top_layer && scr != d->sys_layer &&
                      scr != d->bottom_layer))
        return false;
    // The object's own limit is applied before the transformation, while both areas are still in
    // the object's coordinates.
    nu_area_t own = drawn_area(obj);
    if (!nu_area_get_overlap(area, area, &own)) return false;
    // Compared where they show: every area through the transformations of
    // its object and that object's ancestors.
    nu_obj_get_transformed_area(obj, area, NU_OBJ_POINT_TRANSFORM_FLAG_RECURSIVE);
    for (const nu_obj_t *p = obj->parent; p != NULL; p = p->parent) {
        if (p->flags & NU_OBJ_FLAG_HIDDEN) return false;
        nu_area_t pa = (p->flags & NU_OBJ_FLAG_OVERFLOW_VISIBLE) ? drawn_area(p) : p->coords;
        nu_obj_get_transformed_area(p, &pa, NU_OBJ_POINT_TRANSFORM_FLAG_RECURSIVE);
        if (!nu_area_get_overlap(area, area, &pa)) return false;
    }
    return true;
}

// Overwrites area with its visible part; a caller that still needs the original must pass a copy.
bool nu_obj_area_is_visible(const nu_obj_t *obj, nu_area_t *area) {
    if (obj->flags & NU_OBJ_FLAG_HIDDEN) return false;
    const nu_obj_t *scr = nu_obj_get_screen(obj);
    return area_is_visible_on(obj, scr, nu_obj_get_display(scr), area);
}

// The display that an invalidation of obj (on screen scr) reaches; null
// when none does: the screen has no display, the display takes no
// invalidation, the object is hidden or its screen does not show. These are
// the visibility test's first steps, taken before any area is worked out.
static inline nu_display_t *invalidation_display(const nu_obj_t *obj, const nu_obj_t *scr) {
    nu_display_t *d = nu_obj_get_display(scr);
    if (d == NULL || d->inv_en_cnt <= 0 || (obj->flags & NU_OBJ_FLAG_HIDDEN)) return NULL;
    if (scr != d->act_scr && scr != d->prev_scr && scr != d->top_layer && scr != d->sys_layer &&
        scr != d->bottom_layer)
        return NULL;
    return d;
}

static void invalidate_on(const nu_obj_t *obj, const nu_obj_t *scr, nu_display_t *disp, const nu_area_t *area) {
    nu_area_t a = *area;
    if (!area_is_visible_on(obj, scr, disp, &a)) return;
    // Adds the same 5 pixels by which render_layered widens a transformed object, so the redrawn
    // area takes in its edge.
    if (nu_obj_stored_layer_type(obj) == NU_LAYER_TYPE_TRANSFORM) nu_area_increase(&a, 5, 5);
    nu_refr_invalidate_area(disp, &a);
}

void nu_obj_invalidate_area(const nu_obj_t *obj, const nu_area_t *area) {
    const nu_obj_t *scr = nu_obj_get_screen(obj);
    nu_display_t *disp = invalidation_display(obj, scr);
    if (disp != NULL) invalidate_on(obj, scr, disp, area);
}

// Invalidates everything the object can draw, its extra draw size included, so an object that
// moves has to be invalidated at its old place as well as at the new one.
void nu_obj_invalidate(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    const nu_obj_t *scr = nu_obj_get_screen(obj);
    nu_display_t *disp = invalidation_display(obj, scr);
    if (disp == NULL) return;
    nu_area_t a = drawn_area(obj);
    invalidate_on(obj, scr, disp, &a);
}
