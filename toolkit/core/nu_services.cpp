// Stand-ins for the drawing, decoding and widget services that the toolkit
// core calls: each keeps the shape its callers rely on and nothing more.
#include "toolkit/core/nu_state.h"
#include "toolkit/core/nu_math.h"
#include <string.h>

// JPEG answers no source until their decoders exist.
static int32_t decoder_no_info(nu_image_decoder_t *, const void *, nu_image_header_t *) { return 0; }
static int32_t decoder_no_open(nu_image_decoder_t *, void *) { return 0; }
static void decoder_close(nu_image_decoder_t *, void *) {}

static void register_decoder(void) {
    nu_image_decoder_t *d = static_cast<nu_image_decoder_t *>(nu_ll_push_front(&NU_STATE->decoder_ll));
    memset(d, 0, sizeof *d);
    d->info_cb = decoder_no_info;
    d->open_cb = decoder_no_open;
    d->close_cb = decoder_close;
}

void nu_jpeg_init(void) { register_decoder(); }

// The span widgets' work stack: a small block kept in the state record.
#define NU_SPAN_STACK_BYTES 64
void nu_span_stack_init(void) { NU_STATE->span_stack = nu_malloc_zeroed(NU_SPAN_STACK_BYTES); }
void nu_span_stack_deinit(void) {
    nu_free(NU_STATE->span_stack);
    NU_STATE->span_stack = NULL;
}
