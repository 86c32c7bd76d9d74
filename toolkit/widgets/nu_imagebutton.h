// Image button: a button drawn from images, per state a left, a middle and a
// right image; the ends are drawn at the sides and the middle image is tiled
// between them, so the button stretches horizontally. Its height follows the
// middle image of the shown state. Sources are kept, not copied.
#pragma once

#include "toolkit/core/nu_display.h"
#include "toolkit/draw/nu_draw_image.h"

typedef enum {
    NU_IMAGEBUTTON_STATE_RELEASED = 0,
    NU_IMAGEBUTTON_STATE_PRESSED = 1,
    NU_IMAGEBUTTON_STATE_DISABLED = 2,
    NU_IMAGEBUTTON_STATE_CHECKED_RELEASED = 3,
    NU_IMAGEBUTTON_STATE_CHECKED_PRESSED = 4,
    NU_IMAGEBUTTON_STATE_CHECKED_DISABLED = 5,
    NU_IMAGEBUTTON_STATE_NUM = 6,
} nu_imagebutton_state_t;

// A source with the header its decoder reported; both or neither are set.
typedef struct {
    const void *img_src;
    nu_image_header_t header;
} nu_imagebutton_src_info_t;

typedef struct {
    nu_obj_t obj;
    nu_imagebutton_src_info_t src_mid[NU_IMAGEBUTTON_STATE_NUM];
    nu_imagebutton_src_info_t src_left[NU_IMAGEBUTTON_STATE_NUM];
    nu_imagebutton_src_info_t src_right[NU_IMAGEBUTTON_STATE_NUM];
} nu_imagebutton_t;

extern const nu_obj_class_t nu_imagebutton_class;

nu_obj_t *nu_imagebutton_create(nu_obj_t *parent);
// A state above CHECKED_DISABLED changes nothing; the getters give NULL for it.
void nu_imagebutton_set_src(nu_obj_t *obj, nu_imagebutton_state_t state, const void *src_left, const void *src_mid,
                            const void *src_right);
void nu_imagebutton_set_state(nu_obj_t *obj, nu_imagebutton_state_t state);
const void *nu_imagebutton_get_src_left(nu_obj_t *obj, nu_imagebutton_state_t state);
const void *nu_imagebutton_get_src_middle(nu_obj_t *obj, nu_imagebutton_state_t state);
const void *nu_imagebutton_get_src_right(nu_obj_t *obj, nu_imagebutton_state_t state);
