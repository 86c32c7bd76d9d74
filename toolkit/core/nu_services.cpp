// Stand-ins for the drawing, decoding and widget services that the toolkit
// core calls: each keeps the shape its callers rely on and nothing more.
#include "toolkit/core/nu_state.h"
#include "toolkit/core/nu_math.h"
#include <string.h>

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
