// Image sources and the decoder registry: a list of decoder records asked in
// turn which one understands a source; the chosen one opens the image and
// hands out its pixels whole or area by area.
#include "toolkit/draw/nu_image_decoder.h"
#include "toolkit/core/nu_state.h"
#include "core/gc.h"
#include <string.h>

// Sources are told apart by their first byte alone, and a descriptor then carries one image
// through its life: find picks the decoder, open hands it the descriptor, get_area is called
// repeatedly for pixels, and close lets the decoder release what it hung on user_data. The decoder
// list in NU_STATE is shared by all of this and has to be set up before anything registers. The
// rest are helpers for decoders: buffers and blocks that report failure as NULL, the line-by-line
// stepping, and exact file reads.
nu_image_src_t nu_image_src_get_type(const void *src) {
    if (src == NULL) return NU_IMAGE_SRC_UNKNOWN;
    uint8_t first = *static_cast<const uint8_t *>(src);
    if (first >= 0x20 && first <= 0x7F) return NU_IMAGE_SRC_FILE;
    if (first >= 0x80) return NU_IMAGE_SRC_SYMBOL;
    // A descriptor is recognised only because its first byte is below 0x20; a larger one would
    // make it pass for a path or a symbol.
    return NU_IMAGE_SRC_VARIABLE;
}

void nu_image_decoder_module_init(void) { nu_ll_setup(&NU_STATE->decoder_ll, sizeof(nu_image_decoder_t)); }
// The decoders leave the list like deleted ones: an image descriptor a
// script opened still names its decoder.
static void decoder_unlink(void *d) { nu_ll_unlink(&NU_STATE->decoder_ll, d); }
void nu_image_decoder_module_deinit(void) { nu_ll_free_all(&NU_STATE->decoder_ll, decoder_unlink); }

nu_image_decoder_t *nu_image_decoder_create(void) {
    nu_image_decoder_t *d = static_cast<nu_image_decoder_t *>(nu_ll_push_front(&NU_STATE->decoder_ll));
    NU_CHECK_NULL(d);
    // Cleared callbacks keep a new record out of use: nu_image_decoder_find skips it until both
    // info and open are set.
    memset(d, 0, sizeof *d);
    return d;
}

// The decoder leaves the list and is asked about no new image. Its record,
// callbacks kept, is left to the collector: a script may still hold it, and
// an image opened or cached through it still closes through it.
void nu_image_decoder_delete(nu_image_decoder_t *decoder) {
    // The membership test makes a second delete of the same record do nothing.
    if (nu_ll_contains(&NU_STATE->decoder_ll, decoder)) nu_ll_unlink(&NU_STATE->decoder_ll, decoder);
}

// After a record that is not a listed decoder comes none.
nu_image_decoder_t *nu_image_decoder_get_next(nu_image_decoder_t *decoder) {
    nu_ll_t *ll = &NU_STATE->decoder_ll;
    if (decoder == NULL) return static_cast<nu_image_decoder_t *>(nu_ll_first(ll));
    return static_cast<nu_image_decoder_t *>(nu_ll_contains(ll, decoder) ? nu_ll_next(ll, decoder) : NULL);
}

// The record keeps the callbacks in the core's untyped shape; the typed
// forms differ only in their descriptor and area pointers.
void nu_image_decoder_set_info_cb(nu_image_decoder_t *d, nu_image_decoder_info_f_t cb) {
    d->info_cb = reinterpret_cast<decltype(d->info_cb)>(cb);
}
void nu_image_decoder_set_open_cb(nu_image_decoder_t *d, nu_image_decoder_open_f_t cb) {
    d->open_cb = reinterpret_cast<decltype(d->open_cb)>(cb);
}
void nu_image_decoder_set_get_area_cb(nu_image_decoder_t *d, nu_image_decoder_get_area_cb_t cb) {
    d->get_area_cb = reinterpret_cast<decltype(d->get_area_cb)>(cb);
}
void nu_image_decoder_set_close_cb(nu_image_decoder_t *d, nu_image_decoder_close_f_t cb) {
    d->close_cb = reinterpret_cast<decltype(d->close_cb)>(cb);
}
void nu_image_decoder_set_cache_free_cb(nu_image_decoder_t *d, nu_image_decoder_cache_free_cb_t cb) {
    d->cache_free_cb = cb;
}

nu_image_decoder_t *nu_image_decoder_register(nu_image_decoder_info_f_t info, nu_image_decoder_open_f_t open,
                                              nu_image_decoder_get_area_cb_t get_area,
                                              nu_image_decoder_close_f_t close) {
    nu_image_decoder_t *d = nu_image_decoder_create();
    nu_image_decoder_set_info_cb(d, info);
    nu_image_decoder_set_open_cb(d, open);
    nu_image_decoder_set_get_area_cb(d, get_area);
    nu_image_decoder_set_close_cb(d, close);
    return d;
}

void nu_image_decoder_remove_by_info(nu_image_decoder_info_f_t info) {
    for (nu_image_decoder_t *d = nu_image_decoder_get_next(NULL); d != NULL; d = nu_image_decoder_get_next(d)) {
        if (d->info_cb == reinterpret_cast<decltype(d->info_cb)>(info)) {
            nu_image_decoder_delete(d);
            // The walk has to end here: d is off the list, and nu_image_decoder_get_next gives
            // NULL for an unlisted record.
            return;
        }
    }
}

nu_image_decoder_t *nu_image_decoder_find(const void *src, nu_image_header_t *header) {
    memset(header, 0, sizeof *header);
    if (src == NULL) return NULL;
    if (nu_image_src_get_type(src) == NU_IMAGE_SRC_VARIABLE &&
        static_cast<const nu_image_dsc_t *>(src)->data == NULL)
        return NULL;
    nu_image_decoder_t *found = NULL;
    for (nu_image_decoder_t *d = nu_image_decoder_get_next(NULL); d != NULL; d = nu_image_decoder_get_next(d)) {
        // open_cb is tested here because nu_image_decoder_open calls it without a test of its own.
        if (d->info_cb == NULL || d->open_cb == NULL) continue;
        if (d->info_cb(d, src, header) == NU_RESULT_OK) {
            found = d;
            break;
        }
        // A refusing decoder may have filled part of the header; clearing it keeps those values
        // from the next decoder and from a caller who gets NULL.
        memset(header, 0, sizeof *header);
    }
    // A decoder that left the stride at zero gets the packed one, rounded up to whole bytes: 10
    // pixels of 1 bit give (10 + 7) / 8 = 2. For RGB565A8 it covers the two colour bytes only, as
    // the alpha plane has its own lines of half that stride.
    if (found != NULL && header->stride == 0) {
        nu_color_format_t cf = (nu_color_format_t)header->cf;
        header->stride = cf == NU_COLOR_FORMAT_RGB565A8 ? header->w * 2
                                                          : (header->w * nu_color_format_get_bpp(cf) + 7) / 8;
    }
    return found;
}

nu_result_t nu_image_decoder_get_info(const void *src, nu_image_header_t *header) {
    return nu_image_decoder_find(src, header) != NULL ? NU_RESULT_OK : NU_RESULT_INVALID;
}

nu_result_t nu_image_decoder_open(nu_image_decoder_dsc_t *dsc, const void *src, const nu_image_decoder_args_t *args) {
    // Clearing first lets nu_image_decoder_close be called after an early failure, since a NULL
    // decoder makes it do nothing.
    memset(dsc, 0, sizeof *dsc);
    if (src == NULL) return NU_RESULT_INVALID;
    // Only the pointer is kept, so the source must outlive the descriptor.
    dsc->src = src;
    dsc->src_type = nu_image_src_get_type(src);
    dsc->decoder = nu_image_decoder_find(src, &dsc->header);
    if (dsc->decoder == NULL) return NU_RESULT_INVALID;
    if (args != NULL) dsc->args = *args;
    // The args are in place before this call, so the decoder can read them. When open_cb fails the
    // decoder stays set, and a later close still reaches close_cb, which must therefore cope with
    // a NULL user_data.
    return dsc->decoder->open_cb(dsc->decoder, dsc) == NU_RESULT_OK ? NU_RESULT_OK : NU_RESULT_INVALID;
}

// The BMP and JPEG decoders here start over when decoded->y1 is NU_COORD_MIN and otherwise step on
// from the area left by the last call, so the caller passes the same decoded back unchanged. The
// end of the area and a failed read both come back as INVALID.
nu_result_t nu_image_decoder_get_area(nu_image_decoder_dsc_t *dsc, const nu_area_t *full, nu_area_t *decoded) {
    if (dsc->decoder == NULL || dsc->decoder->get_area_cb == NULL) return NU_RESULT_INVALID;
    return dsc->decoder->get_area_cb(dsc->decoder, dsc, full, decoded) == NU_RESULT_OK ? NU_RESULT_OK
                                                                                      : NU_RESULT_INVALID;
}

void nu_image_decoder_close(nu_image_decoder_dsc_t *dsc) {
    if (dsc->decoder != NULL && dsc->decoder->close_cb != NULL) dsc->decoder->close_cb(dsc->decoder, dsc);
}

// Returns the buffer it was given, perhaps changed in place, or a new one. The old buffer is not
// released here, so the caller compares the pointers to know whether it has two to look after.
// NULL means no input or no memory.
nu_draw_buf_t *nu_image_decoder_post_process(nu_image_decoder_dsc_t *dsc, nu_draw_buf_t *decoded) {
    if (decoded == NULL) return NULL;
    nu_color_format_t cf = (nu_color_format_t)decoded->header.cf;
    if (dsc->args.stride_align && cf != NU_COLOR_FORMAT_RGB565A8) {
        uint32_t stride = nu_draw_buf_width_to_stride(decoded->header.w, cf);
        // The stride is first adjusted in place; a second buffer is made only when that is
        // refused.
        if (decoded->header.stride != stride && nu_draw_buf_adjust_stride(decoded, stride) != NU_RESULT_OK) {
            nu_draw_buf_t *aligned = nu_image_buf_try_create(decoded->header.w, decoded->header.h, cf, stride);
            if (aligned == NULL) return NULL;
            nu_draw_buf_copy(aligned, NULL, decoded, NULL);
            decoded = aligned;
        }
    }
    if (dsc->args.premultiply) {
        // The range test relies on the alpha-only formats lying together between A1 and A8 in the
        // enumeration. They hold no colour to multiply.
        bool alpha_only = cf >= NU_COLOR_FORMAT_A1 && cf <= NU_COLOR_FORMAT_A8;
        if (alpha_only || !nu_color_format_has_alpha(cf) ||
            nu_draw_buf_has_flag(decoded, NU_IMAGE_FLAGS_PREMULTIPLIED))
            return decoded;
        // Premultiplying writes over the pixels, so a buffer not marked modifiable is copied
        // first. One from nu_image_buf_try_create carries the mark.
        if (!nu_draw_buf_has_flag(decoded, NU_IMAGE_FLAGS_MODIFIABLE)) {
            nu_draw_buf_t *copy = nu_image_buf_try_create(decoded->header.w, decoded->header.h, cf,
                                                          decoded->header.stride);
            if (copy == NULL) return NULL;
            // The smaller size bounds the copy, so neither buffer is overrun when their sizes
            // differ.
            uint32_t n = decoded->data_size < copy->data_size ? decoded->data_size : copy->data_size;
            memcpy(copy->data, decoded->data, n);
            // Or'ed in, so that the copy keeps its own ALLOCATED and MODIFIABLE flags.
            copy->header.flags |= decoded->header.flags;
            decoded = copy;
        }
        nu_draw_buf_premultiply(decoded);
    }
    return decoded;
}

uint64_t nu_image_buf_size64(uint32_t w, uint32_t h, nu_color_format_t cf, uint32_t stride) {
    uint64_t min = ((uint64_t)w * nu_color_format_get_bpp(cf) + 7) / 8;
    if (cf == NU_COLOR_FORMAT_RGB565A8) min = (uint64_t)w * 2;
    if (stride == 0) stride = nu_draw_buf_width_to_stride(w, cf);
    // UINT64_MAX is above any limit a caller tests, so a stride too short for its line fails like
    // an oversized image.
    if (stride < min) return UINT64_MAX;
    uint64_t size = (uint64_t)h * stride;
    // The alpha plane adds one byte per two of colour: 4 lines of stride 20 take 80 + 40 = 120
    // bytes.
    if (cf == NU_COLOR_FORMAT_RGB565A8) size += (uint64_t)h * (stride / 2);
    return size + nu_draw_buf_palette_size(cf);
}

void *nu_image_try_malloc(uint64_t size) {
    // Tested before the cast, which would cut the size short where size_t has 32 bits.
    if (size > UINT32_MAX) return NULL;
    // An empty request still takes one byte, so NULL can only mean failure.
    if (size == 0) size = 1;
    return kl_mem_try_alloc((size_t)size);
}

nu_draw_buf_t *nu_image_buf_try_create(uint32_t w, uint32_t h, nu_color_format_t cf, uint32_t stride) {
    if (stride == 0) stride = nu_draw_buf_width_to_stride(w, cf);
    uint64_t size = nu_image_buf_size64(w, h, cf, stride);
    // Leaves room for the 3 spare bytes: the largest size let through, 4294967292, plus 3 is just
    // UINT32_MAX.
    if (size > UINT32_MAX - 3) return NULL;
    nu_draw_buf_t *buf = static_cast<nu_draw_buf_t *>(nu_image_try_malloc(sizeof(nu_draw_buf_t)));
    if (buf == NULL) return NULL;
    void *mem = nu_image_try_malloc(size + 3);
    if (mem == NULL) {
        nu_free(buf);
        return NULL;
    }
    nu_draw_buf_init(buf, w, h, cf, stride, mem, (uint32_t)size + 3);
    buf->header.flags = (uint32_t)NU_IMAGE_FLAGS_ALLOCATED | NU_IMAGE_FLAGS_MODIFIABLE;
    // Set again after nu_draw_buf_init was given the larger block, so that data_size leaves out
    // the 3 spare bytes.
    buf->data_size = (uint32_t)size;
    return buf;
}

bool nu_image_decoder_step_line(const nu_area_t *full, nu_area_t *decoded, nu_draw_buf_t **line,
                                nu_color_format_t cf, uint32_t img_w, uint32_t img_h) {
    // The casts also catch negative ends: a y2 of -1 becomes 4294967295 and lies outside any
    // image. A y2 above y1 is not refused here, but by the comparison at the end.
    if (full->x1 < 0 || full->y1 < 0 || full->x2 < full->x1 || (uint32_t)full->x2 >= img_w ||
        (uint32_t)full->y2 >= img_h)
        return false;
    if (decoded->y1 == NU_COORD_MIN) {
        uint32_t width = (uint32_t)(full->x2 - full->x1 + 1);
        // Only the width is compared, so a caller must keep to one colour format for as long as it
        // keeps the same line buffer.
        if (*line == NULL || (*line)->header.w != width) {
            if (*line != NULL) nu_draw_buf_destroy(*line);
            *line = nu_image_buf_try_create(width, 1, cf, 0);
            // The old buffer is gone and *line is now NULL, so a later close does not destroy it
            // twice.
            if (*line == NULL) return false;
        }
        *decoded = *full;
        decoded->y2 = decoded->y1;
    } else {
        decoded->y1++;
        decoded->y2++;
    }
    return decoded->y1 <= full->y2;
}

bool nu_image_file_open(nu_fs_file_t *file, const char *path) {
    return nu_fs_file_open(file, path, NU_FS_MODE_RD) == NU_FS_RES_OK;
}

nu_fs_file_t *nu_image_file_new(const char *path) {
    nu_fs_file_t *file = static_cast<nu_fs_file_t *>(nu_image_try_malloc(sizeof(nu_fs_file_t)));
    if (file != NULL && !nu_image_file_open(file, path)) {
        nu_free(file);
        file = NULL;
    }
    return file;
}

// The file is closed and its record, emptied by the close, left to the
// collector: a script may still hold it, and closing it again does nothing.
void nu_image_file_delete(nu_fs_file_t *file) {
    if (file == NULL) return;
    nu_fs_file_close(file);
}

bool nu_image_file_read_at(nu_fs_file_t *file, uint64_t pos, void *buf, uint32_t len) {
    // nu_fs_file_seek is given 32 bits; without this test a larger offset would wrap and read the
    // wrong place.
    if (pos > UINT32_MAX) return false;
    if (nu_fs_file_seek(file, (uint32_t)pos, NU_FS_SEEK_SET) != NU_FS_RES_OK) return false;
    uint32_t br = 0;
    return nu_fs_file_read(file, buf, len, &br) == NU_FS_RES_OK && br == len;
}

bool nu_image_file_size(nu_fs_file_t *file, uint32_t *size) {
    // This leaves the position at the file's end. nu_image_file_read_at is not affected, as it
    // seeks before each read, but a sequential reader would have to seek back.
    return nu_fs_file_seek(file, 0, NU_FS_SEEK_END) == NU_FS_RES_OK && nu_fs_file_tell(file, size) == NU_FS_RES_OK;
}

bool nu_image_src_is_file_ext(const void *src, const char *const *exts) {
    // Checked first because only a FILE source is text that can be searched for an extension.
    if (nu_image_src_get_type(src) != NU_IMAGE_SRC_FILE) return false;
    const char *ext = nu_fs_get_ext(static_cast<const char *>(src));
    // strcmp compares exactly, letter case included.
    for (; *exts != NULL; exts++)
        if (strcmp(ext, *exts) == 0) return true;
    return false;
}
