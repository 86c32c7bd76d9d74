// Stand-ins for the drawing, decoding and widget services that the toolkit
// core calls: each keeps the shape its callers rely on and nothing more.
#include "toolkit/core/nu_state.h"
#include "toolkit/core/nu_math.h"
#include <string.h>

static void *default_buf_malloc(size_t size, uint32_t cf) { return nu_malloc(size); }
static void default_buf_free(void *buf) { nu_free(buf); }
static void *default_align(void *buf, uint32_t cf) { return buf; }
static void default_invalidate(const nu_draw_buf_t *buf, const void *area) {}
static uint32_t default_width_to_stride(uint32_t w, uint32_t cf) {
    return (w * nu_color_format_get_bpp((nu_color_format_t)cf) + 7) / 8;
}

void nu_draw_buf_install_default_handlers(void) {
    nu_draw_buf_handlers_t *h = &NU_STATE->draw_buf_handlers;
    h->buf_malloc_cb = default_buf_malloc;
    h->buf_free_cb = default_buf_free;
    h->align_pointer_cb = default_align;
    h->invalidate_cache_cb = default_invalidate;
    h->width_to_stride_cb = default_width_to_stride;
}

uint32_t nu_draw_buf_width_to_stride(uint32_t w, uint32_t cf) {
    nu_draw_buf_width_to_stride_cb_t cb = NU_STATE->draw_buf_handlers.width_to_stride_cb;
    return cb != NULL ? cb(w, cf) : 0;
}

void *nu_draw_buf_align(void *data, uint32_t cf) {
    nu_draw_buf_align_cb_t cb = NU_STATE->draw_buf_handlers.align_pointer_cb;
    return cb != NULL ? cb(data, cf) : NULL;
}

nu_result_t nu_draw_buf_init(nu_draw_buf_t *buf, uint32_t w, uint32_t h, uint32_t cf, uint32_t stride,
                             void *data, uint32_t data_size) {
    NU_CHECK_NULL(buf);
    memset(buf, 0, sizeof *buf);
    if (stride == 0) stride = nu_draw_buf_width_to_stride(w, cf);
    if ((uint64_t)data_size < (uint64_t)h * stride) return NU_RESULT_INVALID;
    buf->header.magic = NU_IMAGE_HEADER_MAGIC;
    buf->header.cf = cf;
    buf->header.w = w;
    buf->header.h = h;
    buf->header.stride = stride;
    buf->data = static_cast<uint8_t *>(nu_draw_buf_align(data, cf));
    buf->unaligned_data = data;
    buf->data_size = data_size;
    return NU_RESULT_OK;
}

void nu_draw_init(void) {}

static int32_t sw_unit_delete(nu_draw_unit_t *unit) { return 0; }

void nu_draw_sw_init(void) {
    nu_draw_unit_t *unit = static_cast<nu_draw_unit_t *>(nu_malloc_zeroed(sizeof(nu_draw_unit_t)));
    unit->delete_cb = sw_unit_delete;
    unit->next = NU_STATE->draw_info.unit_head;
    NU_STATE->draw_info.unit_head = unit;
}

void nu_draw_sw_deinit(void) {}

void nu_draw_deinit(void) {
    nu_draw_unit_t *u = NU_STATE->draw_info.unit_head;
    while (u != NULL) {
        nu_draw_unit_t *next = u->next;
        if (u->delete_cb != NULL) u->delete_cb(u);
        nu_free(u);
        u = next;
    }
    NU_STATE->draw_info.unit_head = NULL;
}

void nu_image_decoder_module_init(void) { nu_ll_setup(&NU_STATE->decoder_ll, sizeof(nu_image_decoder_t)); }
void nu_image_decoder_module_deinit(void) { nu_ll_free_all(&NU_STATE->decoder_ll, NULL); }

// The four decoders answer no source until the decoders themselves exist.
static int32_t decoder_no_info(nu_image_decoder_t *, const void *, nu_image_header_t *) { return 0; }
static int32_t decoder_no_open(nu_image_decoder_t *, void *) { return 0; }
static int32_t decoder_no_area(nu_image_decoder_t *, void *, const void *, void *) { return 0; }
static void decoder_close(nu_image_decoder_t *, void *) {}

static void register_decoder(const char *name, bool with_area) {
    nu_image_decoder_t *d = static_cast<nu_image_decoder_t *>(nu_ll_push_front(&NU_STATE->decoder_ll));
    memset(d, 0, sizeof *d);
    d->info_cb = decoder_no_info;
    d->open_cb = decoder_no_open;
    if (with_area) d->get_area_cb = decoder_no_area;
    d->close_cb = decoder_close;
    d->name = name;
}

void nu_bin_decoder_init(void) { register_decoder("BIN", true); }
void nu_png_init(void) { register_decoder("PNG", false); }
void nu_jpeg_init(void) { register_decoder("JPEG", false); }
void nu_bmp_init(void) { register_decoder("BMP", false); }

nu_result_t nu_image_decoder_get_info(const void *src, nu_image_header_t *header) {
    if (src == NULL) return NU_RESULT_INVALID;
    for (nu_image_decoder_t *d = static_cast<nu_image_decoder_t *>(nu_ll_first(&NU_STATE->decoder_ll)); d != NULL;
         d = static_cast<nu_image_decoder_t *>(nu_ll_next(&NU_STATE->decoder_ll, d))) {
        if (d->info_cb != NULL && d->info_cb(d, src, header) == 1) return NU_RESULT_OK;
    }
    return NU_RESULT_INVALID;
}

// The span widgets' work stack: a small block kept in the state record.
#define NU_SPAN_STACK_BYTES 64
void nu_span_stack_init(void) { NU_STATE->span_stack = nu_malloc_zeroed(NU_SPAN_STACK_BYTES); }
void nu_span_stack_deinit(void) {
    nu_free(NU_STATE->span_stack);
    NU_STATE->span_stack = NULL;
}
