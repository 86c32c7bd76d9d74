// Canvas: an image widget showing a draw buffer the program writes to by
// pixel, by filling, by copying, or through a layer with the draw functions.
#pragma once

#include "toolkit/widgets/nu_image.h"
#include "toolkit/draw/nu_draw.h"

typedef struct {
    nu_image_t image;
    nu_draw_buf_t *draw_buf;   // the buffer shown, null until one is set
    nu_draw_buf_t static_buf;  // the header over memory the caller gives
} nu_canvas_t;
static_assert(offsetof(nu_canvas_t, draw_buf) == sizeof(nu_image_t) &&
              offsetof(nu_canvas_t, static_buf) == sizeof(nu_image_t) + 8, "canvas record layout");

extern const nu_obj_class_t nu_canvas_class;

nu_obj_t *nu_canvas_create(nu_obj_t *parent);
// Shows w x h pixels of format cf in the memory, which must hold
// nu_draw_buf_calc_size(w, h, cf, 0) bytes (palette included).
void nu_canvas_set_buffer(nu_obj_t *obj, void *buf, int32_t w, int32_t h, nu_color_format_t cf);
void nu_canvas_set_draw_buf(nu_obj_t *obj, nu_draw_buf_t *draw_buf);
nu_draw_buf_t *nu_canvas_get_draw_buf(nu_obj_t *obj);
nu_image_dsc_t *nu_canvas_get_image(nu_obj_t *obj);
const void *nu_canvas_get_buf(nu_obj_t *obj);
// Outside the buffer these do nothing and read 0. Indexed formats take the
// index from the colour's blue byte, kept to the format's bits.
void nu_canvas_set_px(nu_obj_t *obj, int32_t x, int32_t y, nu_color_t color, nu_opa_t opa);
nu_color32_t nu_canvas_get_px(nu_obj_t *obj, int32_t x, int32_t y);
void nu_canvas_set_palette(nu_obj_t *obj, uint8_t index, nu_color32_t color);
void nu_canvas_fill_bg(nu_obj_t *obj, nu_color_t color, nu_opa_t opa);
// Copies between buffers of one colour format; other pairs change nothing.
void nu_canvas_copy_buf(nu_obj_t *obj, const nu_area_t *canvas_area, nu_draw_buf_t *src_buf,
                        const nu_area_t *src_area);
void nu_canvas_init_layer(nu_obj_t *obj, nu_layer_t *layer);
void nu_canvas_finish_layer(nu_obj_t *obj, nu_layer_t *layer);
