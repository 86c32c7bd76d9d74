// QR-code widget: a canvas whose 1-bit indexed buffer shows a QR code of the
// bytes passed to update, at level MEDIUM and the largest version that keeps
// the whole module scale.
#pragma once

#include "toolkit/widgets/nu_canvas.h"
#include "toolkit/widgets/nu_qr.h"

typedef struct {
    nu_canvas_t canvas;
    nu_color_t dark_color;
    nu_color_t light_color;
} nu_qrcode_t;
static_assert(offsetof(nu_qrcode_t, dark_color) == sizeof(nu_canvas_t) &&
              offsetof(nu_qrcode_t, light_color) == sizeof(nu_canvas_t) + 3, "qrcode record layout");

extern const nu_obj_class_t nu_qrcode_class;

nu_obj_t *nu_qrcode_create(nu_obj_t *parent);
// A new size x size buffer, filled light; nothing changes when it cannot be made.
void nu_qrcode_set_size(nu_obj_t *obj, int32_t size);
void nu_qrcode_set_dark_color(nu_obj_t *obj, nu_color_t color);
void nu_qrcode_set_light_color(nu_obj_t *obj, nu_color_t color);
// INVALID without an I1 buffer at least as high as wide, for bytes no
// version holds or a buffer too narrow for them.
nu_result_t nu_qrcode_update(nu_obj_t *obj, const void *data, uint32_t data_len);
