// GIF widget: the decoder's canvas is the image shown; the timer reads and
// renders the next frame once its delay has passed.
#include "toolkit/widgets/nu_gif_widget.h"

#include "toolkit/core/nu_base.h"
#include "toolkit/core/nu_cache.h"
#include "toolkit/core/nu_display.h"
#include "toolkit/core/nu_timer.h"
#include "toolkit/draw/nu_image_decoder.h"

// Plays a GIF through an image widget by pointing an image descriptor at the decoder's canvas.
// Setting a source opens the decoder, fills the descriptor and starts the timer; the timer
// callback then decodes into the same canvas and asks for a redraw. With no decoder open the timer
// is paused, and closing a GIF clears the descriptor before the canvas can be used again.
static void gif_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void gif_destructor(const nu_obj_class_t *, nu_obj_t *obj);

const nu_obj_class_t nu_gif_class = {&nu_image_class, gif_constructor, gif_destructor, NULL, NULL,
                                     "gif", NU_SIZE_CONTENT, NU_SIZE_CONTENT, NU_OBJ_CLASS_EDITABLE_INHERIT,
                                     NU_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(nu_gif_t), 0};

static nu_gif_t *gw(const nu_obj_t *obj) { return reinterpret_cast<nu_gif_t *>(const_cast<nu_obj_t *>(obj)); }

nu_obj_t *nu_gif_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_gif_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

static void next_frame(nu_timer_t *t) {
    nu_obj_t *obj = static_cast<nu_obj_t *>(nu_timer_get_user_data(t));
    nu_gif_t *g = gw(obj);
    if (g->gif == NULL) {
        nu_timer_pause(g->timer);
        return;
    }
    // GIF delays count hundredths of a second, so a delay of 5 means 50 ms. The timer runs every
    // 10 ms and returns here until that time has passed.
    if (nu_tick_elaps(g->last_call) < (uint32_t)g->gif->gce.delay * 10) return;
    g->last_call = nu_tick_get();
    // The end of the last loop, or a damaged frame, ends play.
    if (nu_gf_GIF_get_frame(g->gif) != 1) {
        // Paused before READY is sent, so a handler that restarts the GIF leaves the timer
        // running.
        nu_timer_pause(g->timer);
        nu_obj_send_event(obj, NU_EVENT_READY, NULL);
        return;
    }
    nu_gf_GIF_render_frame(g->gif, g->gif->canvas);
    // The source pointer stays the same while its pixels change, so a cached image would show the
    // old frame.
    nu_image_cache_drop(nu_image_get_src(obj));
    nu_obj_invalidate(obj);
}

static void gif_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_gif_t *g = gw(obj);
    g->gif = NULL;
    g->timer = nu_timer_create(next_frame, 10, obj);
    NU_CHECK(g->timer != NULL, "gif timer allocation failed");
    nu_timer_pause(g->timer);
}

static void close_gif(nu_obj_t *obj) {
    nu_gif_t *g = gw(obj);
    if (g->gif == NULL) return;
    // The cache entry goes first, while the canvas it was made from still exists.
    nu_image_cache_drop(nu_image_get_src(obj));
    nu_gf_GIF_close_gif(g->gif);
    g->gif = NULL;
    g->imgdsc.data = NULL;
    g->imgdsc.data_size = 0;
}

static void gif_destructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_gif_t *g = gw(obj);
    close_gif(obj);
    nu_timer_delete(g->timer);
    g->timer = NULL;
}

void nu_gif_set_src(nu_obj_t *obj, const void *src) {
    NU_CHECK_NULL(obj);
    nu_gif_t *g = gw(obj);
    bool was_open = g->gif != NULL;
    close_gif(obj);
    nu_image_src_t type = nu_image_src_get_type(src);
    if (type == NU_IMAGE_SRC_VARIABLE) {
        const nu_image_dsc_t *d = static_cast<const nu_image_dsc_t *>(src);
        if (d->data != NULL) g->gif = nu_gf_open_gif_data(d->data, d->data_size);
    } else if (type == NU_IMAGE_SRC_FILE) {
        g->gif = nu_gf_open_gif_file(static_cast<const char *>(src));
    }
    if (g->gif == NULL) {
        nu_timer_pause(g->timer);
        // The image shown was the closed decoder's canvas.
        if (was_open) nu_image_set_src(obj, NULL);
        return;
    }
    // The descriptor lives in the widget because the image is given its address, not a local's.
    nu_memset(&g->imgdsc, 0, sizeof g->imgdsc);
    g->imgdsc.header.magic = NU_IMAGE_HEADER_MAGIC;
    g->imgdsc.header.cf = NU_COLOR_FORMAT_ARGB8888;
    g->imgdsc.header.w = g->gif->width;
    g->imgdsc.header.h = g->gif->height;
    g->imgdsc.header.stride = (uint32_t)g->gif->width * 4;
    g->imgdsc.data = g->gif->canvas;
    // Four bytes per pixel: 100 by 50 gives a stride of 400 and 20000 bytes.
    g->imgdsc.data_size = (uint32_t)g->gif->width * g->gif->height * 4;
    g->last_call = nu_tick_get();
    nu_image_set_src(obj, &g->imgdsc);
    nu_timer_resume(g->timer);
    nu_timer_reset(g->timer);
    // Tries the first frame now instead of waiting for the timer.
    next_frame(g->timer);
}

void nu_gif_restart(nu_obj_t *obj) {
    nu_gif_t *g = gw(obj);
    if (g->gif == NULL) return;
    nu_gf_GIF_rewind(g->gif);
    nu_timer_resume(g->timer);
    nu_timer_reset(g->timer);
}

void nu_gif_pause(nu_obj_t *obj) { nu_timer_pause(gw(obj)->timer); }

void nu_gif_resume(nu_obj_t *obj) {
    // Without an open GIF there is nothing to play, so the timer stays paused.
    if (gw(obj)->gif != NULL) nu_timer_resume(gw(obj)->timer);
}
