// BMP files of 16, 24 and 32 bits per pixel, drawn one line at a time
// straight from the file. A negative height is a top-down bitmap; 16-bit
// files without bit fields are 5-5-5 and become RGB565 per line; bit fields
// are taken only in the 5-6-5 and 8-8-8-8 layouts, other compressions not.
#include "toolkit/draw/nu_image_decoder.h"
#include "toolkit/core/nu_state.h"
#include <string.h>

// Each file is parsed twice: info fills a temporary record and closes the file, while open parses
// again with the full check and keeps the record in the descriptor's user_data until close. The
// record owns the open file and a one-line buffer. Every get_area call turns the next image line
// into a file offset and reads it over the previous one in that buffer, so a caller has to use the
// pixels before asking for more.
typedef struct {
    nu_fs_file_t file;
    uint32_t px_offset;
    uint32_t width;
    uint32_t height;
    uint32_t bpp;
    uint32_t row_size;
    bool top_down;
    bool rgb555;
    nu_draw_buf_t *line;
} nu_bmp_ctx_t;

static const char *const bmp_exts[] = {"bmp", NULL};
#define BMP_HEADER 54
#define BMP_RGB 0
#define BMP_BITFIELDS 3

// Values are built byte by byte, so p needs no alignment and the host's byte order does not
// matter: bytes 36 00 give 0x36.
static uint32_t rd16(const uint8_t *p) { return p[0] | (uint32_t)p[1] << 8; }
static uint32_t rd32(const uint8_t *p) { return rd16(p) | rd16(p + 2) << 16; }

// Reads and checks the headers; the signature is checked only when asked,
// so that info answers for any "bmp" file of a supported depth.
static bool bmp_parse(nu_fs_file_t *file, nu_bmp_ctx_t *ctx, bool full_check) {
    // The 16 spare bytes leave room for the three masks right behind the header, so an index into
    // h equals the offset in the file.
    uint8_t h[BMP_HEADER + 16];
    if (!nu_image_file_read_at(file, 0, h, BMP_HEADER)) return false;
    ctx->px_offset = rd32(h + 10);
    int32_t w = (int32_t)rd32(h + 18), hh = (int32_t)rd32(h + 22);
    ctx->bpp = rd16(h + 28);
    if (ctx->bpp != 16 && ctx->bpp != 24 && ctx->bpp != 32) return false;
    // Bounding the height first keeps the negation below from overflowing, and the bounded width
    // keeps bits per row within 32 bits.
    if (w <= 0 || w > 0xFFFF || hh == 0 || hh < -0xFFFF || hh > 0xFFFF) return false;
    ctx->width = (uint32_t)w;
    ctx->top_down = hh < 0;
    ctx->height = (uint32_t)(hh < 0 ? -hh : hh);
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) >> 5 is 4 words, so
    // 16 bytes for 15 of pixels.
    ctx->row_size = ((ctx->bpp * ctx->width + 31) >> 5) << 2;
    uint32_t compression = rd32(h + 30);
    ctx->rgb555 = ctx->bpp == 16 && compression == BMP_RGB;
    if (compression == BMP_BITFIELDS) {
        uint32_t info_size = rd32(h + 14);
        // The masks follow a 40-byte info header or sit inside a longer one.
        if (info_size < 40 || !nu_image_file_read_at(file, BMP_HEADER, h + BMP_HEADER, 12)) return false;
        uint32_t r = rd32(h + 54), g = rd32(h + 58), b = rd32(h + 62);
        bool ok = ctx->bpp == 16 ? r == 0xF800 && g == 0x07E0 && b == 0x001F
                                 : ctx->bpp == 32 && r == 0x00FF0000 && g == 0x0000FF00 && b == 0x000000FF;
        if (!ok) return false;
    } else if (compression != BMP_RGB) {
        return false;
    }
    if (!full_check) return true;
    if (h[0] != 'B' || h[1] != 'M') return false;
    uint32_t size;
    if (!nu_image_file_size(file, &size)) return false;
    // At the limits, 262140 bytes a row times 65535 rows passes 32 bits, hence the 64-bit sum. The
    // last row's padding must be in the file too.
    return ctx->px_offset >= BMP_HEADER && (uint64_t)ctx->px_offset + (uint64_t)ctx->row_size * ctx->height <= size;
}

static nu_color_format_t bmp_cf(uint32_t bpp) {
    return bpp == 16 ? NU_COLOR_FORMAT_RGB565 : bpp == 24 ? NU_COLOR_FORMAT_RGB888 : NU_COLOR_FORMAT_ARGB8888;
}

static nu_result_t bmp_info(nu_image_decoder_t *, const void *src, nu_image_header_t *header) {
    if (!nu_image_src_is_file_ext(src, bmp_exts)) return NU_RESULT_INVALID;
    nu_fs_file_t file;
    if (!nu_image_file_open(&file, static_cast<const char *>(src))) return NU_RESULT_INVALID;
    // Left uninitialised: only fields that bmp_parse has set are read. The stride is not set here,
    // so nu_image_decoder_find computes it.
    nu_bmp_ctx_t ctx;
    bool ok = bmp_parse(&file, &ctx, false);
    nu_fs_file_close(&file);
    if (!ok) return NU_RESULT_INVALID;
    header->cf = bmp_cf(ctx.bpp);
    header->w = ctx.width;
    header->h = ctx.height;
    return NU_RESULT_OK;
}

static nu_result_t bmp_open(nu_image_decoder_t *, nu_image_decoder_dsc_t *dsc) {
    if (!nu_image_src_is_file_ext(dsc->src, bmp_exts)) return NU_RESULT_INVALID;
    // Zeroing makes line NULL, which tells nu_image_decoder_step_line to create the buffer and
    // bmp_close that there is none to destroy.
    nu_bmp_ctx_t *ctx = static_cast<nu_bmp_ctx_t *>(nu_malloc_zeroed(sizeof(nu_bmp_ctx_t)));
    NU_CHECK_NULL(ctx);
    if (!nu_image_file_open(&ctx->file, static_cast<const char *>(dsc->src))) {
        nu_free(ctx);
        return NU_RESULT_INVALID;
    }
    // The header found at info time must still describe the file.
    if (!bmp_parse(&ctx->file, ctx, true) || ctx->width != dsc->header.w || ctx->height != dsc->header.h) {
        nu_fs_file_close(&ctx->file);
        nu_free(ctx);
        return NU_RESULT_INVALID;
    }
    // Set only on success; the failures above release everything themselves, and bmp_close then
    // finds NULL and returns.
    dsc->user_data = ctx;
    return NU_RESULT_OK;
}

static nu_result_t bmp_get_area(nu_image_decoder_t *, nu_image_decoder_dsc_t *dsc, const nu_area_t *full,
                                nu_area_t *decoded) {
    nu_bmp_ctx_t *ctx = static_cast<nu_bmp_ctx_t *>(dsc->user_data);
    if (ctx == NULL) return NU_RESULT_INVALID;
    if (!nu_image_decoder_step_line(full, decoded, &ctx->line, bmp_cf(ctx->bpp), ctx->width, ctx->height))
        return NU_RESULT_INVALID;
    int32_t width = full->x2 - full->x1 + 1;
    dsc->decoded = ctx->line;
    uint32_t bytes = ctx->bpp / 8;
    uint64_t row = ctx->top_down ? (uint64_t)decoded->y1 : (uint64_t)ctx->height - 1 - decoded->y1;
    uint64_t off = ctx->px_offset + row * ctx->row_size + (uint64_t)full->x1 * bytes;
    uint8_t *out = ctx->line->data;
    if (!nu_image_file_read_at(&ctx->file, off, out, width * bytes)) return NU_RESULT_INVALID;
    if (ctx->rgb555) {
        for (int32_t i = 0; i < width; i++) {
            uint32_t v = rd16(out + 2 * i);
            uint32_t g5 = (v >> 5) & 0x1F;
            // Red moves up one bit, blue stays, and green gains a sixth bit copied from its top
            // one: g5 = 16 gives 33, and white 0x7FFF becomes 0xFFFF. Both formats take two bytes,
            // so the line is converted in place.
            v = ((v & 0x7C00) << 1) | (((g5 << 1) | (g5 >> 4)) << 5) | (v & 0x1F);
            out[2 * i] = (uint8_t)v;
            out[2 * i + 1] = (uint8_t)(v >> 8);
        }
    }
    return NU_RESULT_OK;
}

static void bmp_close(nu_image_decoder_t *, nu_image_decoder_dsc_t *dsc) {
    nu_bmp_ctx_t *ctx = static_cast<nu_bmp_ctx_t *>(dsc->user_data);
    if (ctx == NULL) return;
    nu_fs_file_close(&ctx->file);
    if (ctx->line != NULL) nu_draw_buf_destroy(ctx->line);
    nu_free(ctx);
    dsc->user_data = NULL;
}

void nu_bmp_init(void) { nu_image_decoder_register(bmp_info, bmp_open, bmp_get_area, bmp_close); }
void nu_bmp_deinit(void) { nu_image_decoder_remove_by_info(bmp_info); }
