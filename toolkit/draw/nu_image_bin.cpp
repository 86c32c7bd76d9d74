// The toolkit's own image format: the 12-byte image header followed by the
// pixels, as a "bin" file or as an image descriptor in memory. True-colour
// descriptors are drawn in place, alpha-only images are expanded to A8 whole,
// indexed and file images are read one line per call.
#include "toolkit/draw/nu_image_decoder.h"
#include "toolkit/core/nu_state.h"
#include <string.h>

// Serves images to the decoder framework through four callbacks. Info fills in a header, open
// checks the source and hangs a context on dsc->user_data, and close releases it. Where open can
// offer the whole picture it sets dsc->decoded; otherwise get_area is called repeatedly and fills
// one reused line buffer, turning palette indices into ARGB8888 on the way. The context owns the
// file, the loaded palette and the buffers, while dsc->decoded merely points at them or at the
// caller's image.
typedef struct {
    nu_fs_file_t *file;
    nu_color32_t *palette;  // read from a file; a descriptor's lies in place
    nu_draw_buf_t *decoded;
    nu_draw_buf_t *decoded_extra;
    nu_draw_buf_t static_buf;  // views a descriptor's pixels in place
    nu_draw_buf_t *line;
} nu_image_bin_decoder_ctx_t;

static const char *const bin_exts[] = {"bin", NULL};
// A file's palette or pixels start at this offset; a descriptor's data pointer already lies past
// the header, so nothing is added there.
#define BIN_HEADER_SIZE 12

static bool is_indexed(uint32_t cf) { return cf >= NU_COLOR_FORMAT_I1 && cf <= NU_COLOR_FORMAT_I8; }
static bool is_alpha_only(uint32_t cf) { return cf >= NU_COLOR_FORMAT_A1 && cf <= NU_COLOR_FORMAT_A8; }

// Reads the header at the start of a file, taking the older variant (no
// magic: the first byte is the format) when the magic is missing.
static bool read_file_header(nu_fs_file_t *file, nu_image_header_t *header) {
    uint8_t raw[BIN_HEADER_SIZE];
    if (!nu_image_file_read_at(file, 0, raw, BIN_HEADER_SIZE)) return false;
    memcpy(header, raw, BIN_HEADER_SIZE);
    if (raw[0] != NU_IMAGE_HEADER_MAGIC) {
        // The other fields sit at the same offsets in both variants, so the copy above stands. The
        // zero magic later makes nu_bin_decoder_info drop the premultiplied flag.
        header->magic = 0;
        header->cf = raw[0];
    }
    return true;
}

nu_result_t nu_bin_decoder_info(nu_image_decoder_t *, const void *src, nu_image_header_t *header) {
    switch (nu_image_src_get_type(src)) {
    case NU_IMAGE_SRC_VARIABLE: memcpy(header, src, sizeof *header); break;
    case NU_IMAGE_SRC_FILE: {
        if (!nu_image_src_is_file_ext(src, bin_exts)) return NU_RESULT_INVALID;
        nu_fs_file_t file;
        if (!nu_image_file_open(&file, static_cast<const char *>(src))) return NU_RESULT_INVALID;
        bool ok = read_file_header(&file, header);
        nu_fs_file_close(&file);
        if (!ok) return NU_RESULT_INVALID;
        header->flags |= NU_IMAGE_FLAGS_MODIFIABLE;
        break;
    }
    case NU_IMAGE_SRC_SYMBOL:
        // Symbols get a 1 by 1 stub header here, and nu_bin_decoder_open refuses them.
        memset(header, 0, sizeof *header);
        header->cf = NU_COLOR_FORMAT_A8;
        header->w = 1;
        header->h = 1;
        break;
    default: return NU_RESULT_INVALID;
    }
    if (header->magic != NU_IMAGE_HEADER_MAGIC) header->flags &= ~(uint32_t)NU_IMAGE_FLAGS_PREMULTIPLIED;
    return NU_RESULT_OK;
}

static void ctx_release(nu_image_decoder_dsc_t *dsc) {
    nu_image_bin_decoder_ctx_t *ctx = static_cast<nu_image_bin_decoder_ctx_t *>(dsc->user_data);
    if (ctx == NULL) return;
    nu_image_file_delete(ctx->file);
    if (ctx->decoded != NULL) nu_draw_buf_destroy(ctx->decoded);
    if (ctx->decoded_extra != NULL) nu_draw_buf_destroy(ctx->decoded_extra);
    if (ctx->line != NULL) nu_draw_buf_destroy(ctx->line);
    nu_free(ctx->palette);
    nu_free(ctx);
    // A second release then returns early, as when close follows a failed open.
    dsc->user_data = NULL;
}

static uint32_t palette_entries(uint32_t cf) { return 1u << nu_color_format_get_bpp((nu_color_format_t)cf); }

static nu_result_t load_palette(nu_image_decoder_dsc_t *dsc) {
    nu_image_bin_decoder_ctx_t *ctx = static_cast<nu_image_bin_decoder_ctx_t *>(dsc->user_data);
    uint32_t count = palette_entries(dsc->header.cf);
    if (dsc->src_type == NU_IMAGE_SRC_FILE) {
        ctx->palette = static_cast<nu_color32_t *>(nu_malloc(count * 4));
        NU_CHECK_NULL(ctx->palette);
        // After a failed read the palette stays with the context, and the failure path of open
        // frees it.
        if (!nu_image_file_read_at(ctx->file, BIN_HEADER_SIZE, ctx->palette, count * 4)) return NU_RESULT_INVALID;
        dsc->palette = ctx->palette;
    } else {
        dsc->palette = reinterpret_cast<const nu_color32_t *>(static_cast<const nu_image_dsc_t *>(dsc->src)->data);
    }
    dsc->palette_size = count;
    return NU_RESULT_OK;
}

static nu_result_t decode_whole(nu_image_decoder_dsc_t *dsc) {
    nu_image_bin_decoder_ctx_t *ctx = static_cast<nu_image_bin_decoder_ctx_t *>(dsc->user_data);
    uint32_t cf = dsc->header.cf, bits = nu_color_format_get_bpp((nu_color_format_t)cf);
    uint32_t w = dsc->header.w, h = dsc->header.h, s = dsc->header.stride;
    // A 10 pixel wide A4 line needs (10 * 4 + 7) / 8 = 5 bytes; with a shorter stride, lines would
    // overlap.
    if (s < (w * bits + 7) / 8) return NU_RESULT_INVALID;
    // Padding is expanded along with the pixels, so an A1 stride of 2 bytes becomes 16 and output
    // lines start where the expanded source lines land.
    uint32_t out_stride = s * 8 / bits;
    nu_draw_buf_t *buf = nu_image_buf_try_create(w, h, NU_COLOR_FORMAT_A8, out_stride);
    if (buf == NULL) return NU_RESULT_INVALID;
    uint32_t src_size = s * h;
    if (dsc->src_type == NU_IMAGE_SRC_FILE) {
        if (!nu_image_file_read_at(ctx->file, BIN_HEADER_SIZE, buf->data, src_size)) {
            nu_draw_buf_destroy(buf);
            return NU_RESULT_INVALID;
        }
    } else {
        memcpy(buf->data, static_cast<const nu_image_dsc_t *>(dsc->src)->data, src_size);
    }
    if (bits < 8) {
        // Expand in place from the end: each output position lies at or past
        // the byte it comes from, so nothing is overwritten before it is read.
        uint32_t per_byte = 8 / bits, mask = (1u << bits) - 1;
        // Maps the largest value to 255: 1 * 255, 3 * 0x55 and 15 * 0x11.
        uint32_t scale = bits == 1 ? 255 : bits == 2 ? 0x55 : 0x11;
        uint8_t *p = buf->data;
        for (uint32_t i = src_size; i-- > 0;) {
            // Taken out first, because the pixels of byte 0 overwrite that byte itself.
            uint8_t v = p[i];
            for (uint32_t k = 0; k < per_byte; k++) {
                // The leftmost pixel is in the high bits, so k counts from the right. With 2 bits,
                // 0xE4 becomes 255, 170, 85, 0.
                p[i * per_byte + per_byte - 1 - k] = (uint8_t)(((v >> (k * bits)) & mask) * scale);
            }
        }
    }
    // From here the context owns the buffer; before this point a failure has to destroy it
    // directly.
    ctx->decoded = buf;
    dsc->decoded = buf;
    return NU_RESULT_OK;
}

// An in-memory descriptor is used only when its stride holds a line and its
// data holds every part its header names.
static bool variable_fits(const nu_image_dsc_t *img, uint32_t stride) {
    uint64_t need = nu_image_buf_size64(img->header.w, img->header.h, (nu_color_format_t)img->header.cf, stride);
    return need != UINT64_MAX && need <= img->data_size;
}

nu_result_t nu_bin_decoder_open(nu_image_decoder_t *, nu_image_decoder_dsc_t *dsc) {
    uint32_t cf = dsc->header.cf;
    if (dsc->src_type == NU_IMAGE_SRC_FILE) {
        if (!nu_image_src_is_file_ext(dsc->src, bin_exts)) return NU_RESULT_INVALID;
        nu_image_bin_decoder_ctx_t *ctx =
            static_cast<nu_image_bin_decoder_ctx_t *>(nu_malloc_zeroed(sizeof(nu_image_bin_decoder_ctx_t)));
        NU_CHECK_NULL(ctx);
        dsc->user_data = ctx;
        ctx->file = nu_image_file_new(static_cast<const char *>(dsc->src));
        if (ctx->file == NULL) goto fail;
        if (dsc->header.flags & NU_IMAGE_FLAGS_COMPRESSED) goto fail;
        // Formats that take neither branch leave dsc->decoded unset and are read through
        // nu_bin_decoder_get_area.
        if (is_alpha_only(cf)) {
            if (decode_whole(dsc) != NU_RESULT_OK) goto fail;
        } else if (is_indexed(cf)) {
            if (dsc->args.use_indexed || load_palette(dsc) != NU_RESULT_OK) goto fail;
        }
    } else if (dsc->src_type == NU_IMAGE_SRC_VARIABLE) {
        const nu_image_dsc_t *img = static_cast<const nu_image_dsc_t *>(dsc->src);
        if (img->data == NULL || (img->header.flags & NU_IMAGE_FLAGS_COMPRESSED)) return NU_RESULT_INVALID;
        if (!variable_fits(img, dsc->header.stride)) return NU_RESULT_INVALID;
        nu_image_bin_decoder_ctx_t *ctx =
            static_cast<nu_image_bin_decoder_ctx_t *>(nu_malloc_zeroed(sizeof(nu_image_bin_decoder_ctx_t)));
        NU_CHECK_NULL(ctx);
        dsc->user_data = ctx;
        if (is_indexed(cf)) {
            if (dsc->args.use_indexed) goto fail;
            // The result can be ignored: for a descriptor this just points at the palette, which
            // comes first in its data.
            load_palette(dsc);
        } else if (is_alpha_only(cf)) {
            if (decode_whole(dsc) != NU_RESULT_OK) goto fail;
        } else if (img->header.flags & NU_IMAGE_FLAGS_ALLOCATED) {
            // The image itself is handed on as the draw buffer. Nothing is stored in the context,
            // so closing does not free it.
            dsc->decoded = reinterpret_cast<const nu_draw_buf_t *>(img);
        } else {
            memcpy(&ctx->static_buf, img, sizeof ctx->static_buf);
            ctx->static_buf.unaligned_data = ctx->static_buf.data;
            if (ctx->static_buf.header.stride == 0) ctx->static_buf.header.stride = dsc->header.stride;
            dsc->decoded = &ctx->static_buf;
        }
    } else {
        return NU_RESULT_INVALID;
    }
    // Post-processing works on a whole picture, so images read by line skip it.
    if (dsc->decoded != NULL) {
        nu_draw_buf_t *in = const_cast<nu_draw_buf_t *>(dsc->decoded);
        nu_draw_buf_t *out = nu_image_decoder_post_process(dsc, in);
        if (out == NULL) goto fail;
        if (out != in) {
            // The new buffer replaces the old one, which is released with its context.
            nu_image_bin_decoder_ctx_t *fresh =
                static_cast<nu_image_bin_decoder_ctx_t *>(nu_malloc_zeroed(sizeof(nu_image_bin_decoder_ctx_t)));
            NU_CHECK_NULL(fresh);
            // Waits until the old buffer has been processed, since it may be static_buf inside
            // this very context. A descriptor's own pixels survive the release, as the context
            // does not list them as its own.
            ctx_release(dsc);
            fresh->decoded = out;
            dsc->user_data = fresh;
            dsc->decoded = out;
        }
    }
    return NU_RESULT_OK;
fail:
    // The context was zeroed on allocation, so fields not reached yet are NULL. dsc->decoded is
    // cleared because it may point into what is released.
    ctx_release(dsc);
    dsc->decoded = NULL;
    return NU_RESULT_INVALID;
}

static bool line_format_ok(uint32_t cf) {
    switch (cf) {
    case NU_COLOR_FORMAT_RGB888:
    case NU_COLOR_FORMAT_ARGB8888:
    case NU_COLOR_FORMAT_XRGB8888:
    case NU_COLOR_FORMAT_RGB565:
    case NU_COLOR_FORMAT_ARGB8565:
    case NU_COLOR_FORMAT_RGB565A8: return true;
    default: return is_indexed(cf);
    }
}

nu_result_t nu_bin_decoder_get_area(nu_image_decoder_t *, nu_image_decoder_dsc_t *dsc, const nu_area_t *full,
                                    nu_area_t *decoded) {
    nu_image_bin_decoder_ctx_t *ctx = static_cast<nu_image_bin_decoder_ctx_t *>(dsc->user_data);
    uint32_t cf = dsc->header.cf;
    if (ctx == NULL || !line_format_ok(cf)) return NU_RESULT_INVALID;
    bool from_file = dsc->src_type == NU_IMAGE_SRC_FILE;
    if (!from_file && !is_indexed(cf)) return NU_RESULT_INVALID;
    nu_color_format_t line_cf = is_indexed(cf) ? NU_COLOR_FORMAT_ARGB8888 : (nu_color_format_t)cf;
    // Must come first: it settles the line to fetch, read below as decoded->y1, and supplies
    // ctx->line.
    if (!nu_image_decoder_step_line(full, decoded, &ctx->line, line_cf, dsc->header.w, dsc->header.h))
        return NU_RESULT_INVALID;
    int32_t width = full->x2 - full->x1 + 1;
    uint32_t bits = nu_color_format_get_bpp((nu_color_format_t)cf);
    // 64-bit values keep the offset products below from wrapping at 32 bits.
    uint64_t stride = dsc->header.stride, y = decoded->y1, x1 = full->x1;
    uint8_t *out = ctx->line->data;
    if (is_indexed(cf)) {
        // Only the bytes the span covers are read: the last line's span ends
        // at the data's end.
        uint64_t first_bit = x1 * bits, end_bit = (x1 + width) * bits;
        // For I4 with x1 3 and width 4 the span is bits 12 to 27, so bytes 1 to 3 are read and
        // unpacking starts at bit 4 of the first.
        uint32_t nbytes = (uint32_t)((end_bit + 7) / 8 - first_bit / 8);
        uint64_t off = nu_draw_buf_palette_size((nu_color_format_t)cf) + y * stride + first_bit / 8;
        const uint8_t *in;
        uint8_t *tmp = NULL;
        if (from_file) {
            tmp = static_cast<uint8_t *>(nu_image_try_malloc(nbytes));
            NU_CHECK_NULL(tmp);
            if (!nu_image_file_read_at(ctx->file, off + BIN_HEADER_SIZE, tmp, nbytes)) {
                nu_free(tmp);
                return NU_RESULT_INVALID;
            }
            in = tmp;
        } else {
            in = static_cast<const nu_image_dsc_t *>(dsc->src)->data + off;
        }
        uint32_t bit = (uint32_t)(first_bit % 8), mask = (1u << bits) - 1;
        nu_color32_t *px = reinterpret_cast<nu_color32_t *>(out);
        for (int32_t i = 0; i < width; i++) {
            // High bits come first: for I4, bit 4 gives a shift of 8 - 4 - 4 = 0 and so the low
            // half of the byte.
            uint32_t index = (in[bit / 8] >> (8 - bits - bit % 8)) & mask;
            px[i] = dsc->palette[index];
            bit += bits;
        }
        nu_free(tmp);
    } else if (cf == NU_COLOR_FORMAT_RGB565A8) {
        uint32_t colour = ctx->line->header.stride;
        uint64_t h = dsc->header.h;
        // The alpha plane follows the colour plane and has half its stride. For stride 200, height
        // 50, y 3 and x1 10, colour is read at 12 + 600 + 20 = 632 and alpha at 12 + 10000 + 300 +
        // 10 = 10322.
        if (!nu_image_file_read_at(ctx->file, BIN_HEADER_SIZE + y * stride + x1 * 2, out, colour) ||
            !nu_image_file_read_at(ctx->file, BIN_HEADER_SIZE + h * stride + (stride / 2) * y + x1, out + colour,
                                   width))
            return NU_RESULT_INVALID;
    } else {
        // The division is exact, because formats that get here use whole bytes: x 10 in RGB888
        // lies 30 bytes in.
        uint64_t off = BIN_HEADER_SIZE + y * stride + x1 * bits / 8;
        if (!nu_image_file_read_at(ctx->file, off, out, (uint32_t)(width * bits / 8))) return NU_RESULT_INVALID;
    }
    // The next call works on the same line buffer, so a line has to be consumed before another is
    // requested.
    dsc->decoded = ctx->line;
    return NU_RESULT_OK;
}

void nu_bin_decoder_close(nu_image_decoder_t *, nu_image_decoder_dsc_t *dsc) {
    ctx_release(dsc);
}

// Has to run before the framework can offer images to these callbacks.
void nu_bin_decoder_init(void) {
    nu_image_decoder_register(nu_bin_decoder_info, nu_bin_decoder_open, nu_bin_decoder_get_area,
                              nu_bin_decoder_close);
}
