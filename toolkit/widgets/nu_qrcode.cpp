// QR-code widget: encodes at level MEDIUM with automatic mask and boost, and
// draws each symbol row once, then copies it to the rest of its scale.
#include "toolkit/widgets/nu_qrcode.h"

#include "toolkit/core/nu_base.h"
#include "toolkit/core/nu_cache.h"
#include "toolkit/core/nu_display.h"

static void qrcode_constructor(const nu_obj_class_t *, nu_obj_t *obj);

const nu_obj_class_t nu_qrcode_class = {&nu_canvas_class, qrcode_constructor, NULL, NULL, NULL,
                                        "qrcode", NU_SIZE_CONTENT, NU_SIZE_CONTENT, NU_OBJ_CLASS_EDITABLE_INHERIT,
                                        NU_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(nu_qrcode_t), 0};

// The canvas's destructor drops the buffer from the image cache; a script
// may still hold the buffer, so the collector frees it.
static nu_qrcode_t *qr(const nu_obj_t *obj) { return reinterpret_cast<nu_qrcode_t *>(const_cast<nu_obj_t *>(obj)); }

nu_obj_t *nu_qrcode_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_qrcode_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

static const nu_color_t LIGHT_INDEX = {1, 0, 0};

// The previous buffer is only dropped from the image cache: a script may
// still hold it, so the collector frees it.
void nu_qrcode_set_size(nu_obj_t *obj, int32_t size) {
    NU_CHECK_NULL(obj);
    if (size < 0) return;
    nu_draw_buf_t *buf = nu_draw_buf_create((uint32_t)size, (uint32_t)size, NU_COLOR_FORMAT_I1, 0);
    if (buf == NULL) return;
    nu_canvas_set_draw_buf(obj, buf);
    nu_canvas_fill_bg(obj, LIGHT_INDEX, NU_OPA_COVER);
}

void nu_qrcode_set_dark_color(nu_obj_t *obj, nu_color_t color) { qr(obj)->dark_color = color; }
void nu_qrcode_set_light_color(nu_obj_t *obj, nu_color_t color) { qr(obj)->light_color = color; }

static void qrcode_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    qr(obj)->dark_color = nu_color_make(0, 0, 0);
    qr(obj)->light_color = nu_color_make(255, 255, 255);
    nu_qrcode_set_size(obj, 130);
}

// One canvas row of a symbol row: light bits (1) outside the symbol, the
// leftmost pixel in each byte's most significant bit.
static void draw_row(uint8_t *line, uint32_t stride, const uint8_t *symbol, int y, int scale, int margin) {
    int size = nu_qr_get_size(symbol);
    nu_memset(line, 0xFF, stride);
    for (int x = 0; x < size; x++) {
        if (!nu_qr_get_module(symbol, x, y)) continue;
        for (int px = margin + x * scale, end = px + scale; px < end; px++)
            line[px >> 3] = (uint8_t)(line[px >> 3] & ~(0x80u >> (px & 7)));
    }
}

nu_result_t nu_qrcode_update(nu_obj_t *obj, const void *data, uint32_t data_len) {
    NU_CHECK_NULL(obj);
    nu_qrcode_t *q = qr(obj);
    nu_draw_buf_t *b = nu_canvas_get_draw_buf(obj);
    if (b == NULL || b->header.cf != NU_COLOR_FORMAT_I1 || b->header.h < b->header.w) return NU_RESULT_INVALID;
    uint32_t w = b->header.w, stride = b->header.stride;
    if ((uint64_t)b->data_size < nu_draw_buf_calc_size(w, b->header.h, NU_COLOR_FORMAT_I1, stride) ||
        stride * 8 < w)
        return NU_RESULT_INVALID;
    if (data_len > 0) NU_CHECK_NULL(data);
    nu_canvas_set_palette(obj, 0, nu_color_to_32(q->dark_color, NU_OPA_COVER));
    nu_canvas_set_palette(obj, 1, nu_color_to_32(q->light_color, NU_OPA_COVER));
    nu_canvas_fill_bg(obj, LIGHT_INDEX, NU_OPA_COVER);
    // No version holding the bytes, or a canvas too narrow for it.
    int version = nu_qr_pick_version((int32_t)w, data_len);
    if (version == 0) return NU_RESULT_INVALID;
    size_t len = NU_QR_BUFFER_LEN_FOR_VERSION(version);
    uint8_t *symbol = static_cast<uint8_t *>(nu_malloc(len));
    uint8_t *scratch = static_cast<uint8_t *>(nu_malloc(len));
    NU_CHECK(symbol != NULL && scratch != NULL, "QR buffers allocation failed");
    if (data_len > 0) nu_memcpy(scratch, data, data_len);
    bool ok = nu_qr_encode_bytes(scratch, data_len, symbol, NU_QR_ECC_MEDIUM, version, version, NU_QR_MASK_AUTO,
                                 true);
    if (ok) {
        int size = nu_qr_get_size(symbol);
        int scale = (int)w / size, margin = (int)(w % (uint32_t)size) / 2;
        uint8_t *rows = b->data + nu_draw_buf_palette_size(NU_COLOR_FORMAT_I1);
        for (int y = 0; y < size; y++) {
            uint8_t *first = rows + (uint32_t)(margin + y * scale) * stride;
            draw_row(first, stride, symbol, y, scale, margin);
            for (int k = 1; k < scale; k++) nu_memcpy(first + (uint32_t)k * stride, first, stride);
        }
        nu_obj_invalidate(obj);
    }
    nu_free(symbol);
    nu_free(scratch);
    return ok ? NU_RESULT_OK : NU_RESULT_INVALID;
}
