// Barcode widget: encodes the text, then writes its modules as a line of
// palette indices (0 dark, 1 light) along the direction.
#include "toolkit/widgets/nu_barcode.h"

#include <string.h>
#include "toolkit/core/nu_base.h"
#include "toolkit/core/nu_cache.h"
#include "toolkit/core/nu_display.h"

static void barcode_constructor(const nu_obj_class_t *, nu_obj_t *obj);

const nu_obj_class_t nu_barcode_class = {&nu_canvas_class, barcode_constructor, NULL, NULL, NULL,
                                         "barcode", NU_SIZE_CONTENT, NU_SIZE_CONTENT, NU_OBJ_CLASS_EDITABLE_INHERIT,
                                         NU_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(nu_barcode_t), 0};

// The canvas's destructor drops the buffer from the image cache; a script
// may still hold the buffer, so the collector frees it.
static nu_barcode_t *bc(const nu_obj_t *obj) { return reinterpret_cast<nu_barcode_t *>(const_cast<nu_obj_t *>(obj)); }

nu_obj_t *nu_barcode_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_barcode_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

void nu_barcode_set_dark_color(nu_obj_t *obj, nu_color_t color) { bc(obj)->dark_color = color; }
void nu_barcode_set_light_color(nu_obj_t *obj, nu_color_t color) { bc(obj)->light_color = color; }
nu_color_t nu_barcode_get_dark_color(nu_obj_t *obj) { return bc(obj)->dark_color; }
nu_color_t nu_barcode_get_light_color(nu_obj_t *obj) { return bc(obj)->light_color; }
void nu_barcode_set_scale(nu_obj_t *obj, uint16_t scale) { bc(obj)->scale = scale == 0 ? 1 : scale; }
uint16_t nu_barcode_get_scale(nu_obj_t *obj) { return bc(obj)->scale; }
void nu_barcode_set_direction(nu_obj_t *obj, uint8_t direction) { bc(obj)->direction = direction; }

static void barcode_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_barcode_t *b = bc(obj);
    b->dark_color = nu_color_make(0, 0, 0);
    b->light_color = nu_color_make(255, 255, 255);
    b->scale = 1;
    b->direction = NU_DIR_HOR;
    nu_image_set_inner_align(obj, NU_IMAGE_ALIGN_TILE);
}

// The previous buffer is only dropped from the image cache: a script may
// still hold it, so the collector frees it.
nu_result_t nu_barcode_update(nu_obj_t *obj, const char *text) {
    NU_CHECK_NULL(obj);
    nu_barcode_t *b = bc(obj);
    if (text == NULL || text[0] == '\0') return NU_RESULT_INVALID;
    size_t size = nu_barcode_code128_max_width(text);
    uint8_t *modules = static_cast<uint8_t *>(nu_malloc(size));
    NU_CHECK(modules != NULL, "barcode module buffer allocation failed");
    size_t w = nu_barcode_code128_encode_gs1(text, modules, size);
    uint64_t len = (uint64_t)w * b->scale;
    nu_draw_buf_t *buf = NULL;
    if (w > 0 && len <= 0xFFFF) {
        uint32_t bw = b->direction == NU_DIR_HOR ? (uint32_t)len : 1;
        uint32_t bh = b->direction == NU_DIR_VER ? (uint32_t)len : 1;
        buf = nu_draw_buf_create(bw, bh, NU_COLOR_FORMAT_I1, 0);
    }
    if (buf == NULL) {
        nu_free(modules);
        return NU_RESULT_INVALID;
    }
    nu_canvas_set_draw_buf(obj, buf);
    nu_canvas_set_palette(obj, 0, nu_color_to_32(b->dark_color, NU_OPA_COVER));
    nu_canvas_set_palette(obj, 1, nu_color_to_32(b->light_color, NU_OPA_COVER));
    if (b->direction == NU_DIR_HOR || b->direction == NU_DIR_VER) {
        // One pixel per line (VER) or one line of pixels (HOR), 1 for light.
        uint8_t *px = buf->data + nu_draw_buf_palette_size(NU_COLOR_FORMAT_I1);
        uint32_t stride = buf->header.stride;
        bool hor = b->direction == NU_DIR_HOR;
        if (hor) memset(px, 0xFF, stride);
        for (size_t k = 0; k < w; k++)
            for (uint32_t i = 0; i < b->scale; i++) {
                uint32_t p = (uint32_t)k * b->scale + i;
                uint8_t *byte = hor ? px + p / 8 : px + p * stride;
                uint8_t bit = (uint8_t)(0x80u >> (hor ? p % 8 : 0));
                if (!hor) *byte = 0xFF;
                if (modules[k] != 0) *byte = (uint8_t)(*byte & ~bit);
            }
    } else {
        nu_canvas_set_px(obj, 0, 0, nu_color_make(0, 0, modules[0] != 0 ? 0 : 1), NU_OPA_COVER);
    }
    nu_obj_invalidate(obj);
    nu_free(modules);
    return NU_RESULT_OK;
}
