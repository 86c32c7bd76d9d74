// GIF widget: plays an animated GIF from memory or a file, showing the
// decoder's 32-bit canvas and changing frames on a timer by their delays.
#pragma once

#include "toolkit/widgets/nu_image.h"
#include "toolkit/draw/nu_gif.h"

typedef struct {
    nu_image_t image;
    gf_GIF *gif;            // the open decoder, or null
    nu_timer_t *timer;
    nu_image_dsc_t imgdsc;  // the decoder's canvas as an ARGB8888 image
    uint32_t last_call;     // tick of the last frame change
} nu_gif_t;
static_assert(offsetof(nu_gif_t, gif) == sizeof(nu_image_t) && offsetof(nu_gif_t, imgdsc) == sizeof(nu_image_t) + 16,
              "gif record layout");

extern const nu_obj_class_t nu_gif_class;

nu_obj_t *nu_gif_create(nu_obj_t *parent);
// An image descriptor whose data are the file's bytes, or a path. A source
// that does not open leaves the widget without GIF, its timer paused.
void nu_gif_set_src(nu_obj_t *obj, const void *src);
void nu_gif_restart(nu_obj_t *obj);
void nu_gif_pause(nu_obj_t *obj);
void nu_gif_resume(nu_obj_t *obj);
