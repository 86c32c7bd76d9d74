// Barcode widget: a canvas showing a Code 128 symbol of a text (GS1 texts
// take "[FNC1]" for the function character) in a one-pixel line that the
// image widget tiles over the object.
#pragma once

#include "toolkit/widgets/nu_canvas.h"
#include "toolkit/widgets/nu_code128.h"

typedef struct {
    nu_canvas_t canvas;
    nu_color_t dark_color;
    nu_color_t light_color;
    uint16_t scale;     // pixels per module, at least 1
    uint8_t direction;  // NU_DIR_HOR left to right, NU_DIR_VER top to bottom
} nu_barcode_t;
static_assert(offsetof(nu_barcode_t, dark_color) == sizeof(nu_canvas_t) &&
              offsetof(nu_barcode_t, light_color) == sizeof(nu_canvas_t) + 3 &&
              offsetof(nu_barcode_t, scale) == sizeof(nu_canvas_t) + 6 &&
              offsetof(nu_barcode_t, direction) == sizeof(nu_canvas_t) + 8, "barcode record layout");

extern const nu_obj_class_t nu_barcode_class;

nu_obj_t *nu_barcode_create(nu_obj_t *parent);
void nu_barcode_set_dark_color(nu_obj_t *obj, nu_color_t color);
void nu_barcode_set_light_color(nu_obj_t *obj, nu_color_t color);
nu_color_t nu_barcode_get_dark_color(nu_obj_t *obj);
nu_color_t nu_barcode_get_light_color(nu_obj_t *obj);
void nu_barcode_set_scale(nu_obj_t *obj, uint16_t scale);
uint16_t nu_barcode_get_scale(nu_obj_t *obj);
void nu_barcode_set_direction(nu_obj_t *obj, uint8_t direction);
// INVALID for an empty text, one that cannot be encoded, or a symbol over
// 65535 pixels long; the canvas is then unchanged.
nu_result_t nu_barcode_update(nu_obj_t *obj, const char *text);
