// PNG images from "png" files or from descriptors holding a PNG stream,
// decoded whole at open into one ARGB8888 buffer by the PNG engine.
//
// The engine reads through a reader bounded by the byte count (a file is
// read a chunk at a time as the engine needs its bytes, never copied whole),
// allocates through the heap's non-raising allocation (a failure is an
// engine error, never a MemoryError jumping through it), and its errors come
// back to the setjmp below as INVALID; its warnings are silenced. 16-bit
// channels are scaled (rounded) to 8 bits, not stripped.
#include "toolkit/draw/nu_image_decoder.h"
#include "toolkit/core/nu_state.h"
#include "core/gc.h"
#include "core/nlr.h"
#include <png.h>
#include <setjmp.h>
#include <string.h>

static const char *const png_exts[] = {"png", NULL};
static const uint8_t png_sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

enum { NU_PNG_ERR_FILE = 78, NU_PNG_ERR_MEM = 83 };

static uint32_t be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Loads a whole file into a block from the non-raising allocation (the
// decoder itself reads a file a chunk at a time instead).
uint32_t nu_png_load_file(const char *path, uint8_t **bytes, uint32_t *count) {
    *bytes = NULL;
    *count = 0;
    nu_fs_file_t file;
    if (!nu_image_file_open(&file, path)) return NU_PNG_ERR_FILE;
    uint32_t size = 0;
    bool ok = nu_image_file_size(&file, &size);
    uint8_t *data = NULL;
    if (ok && size > 0) {
        data = static_cast<uint8_t *>(nu_image_try_malloc(size));
        if (data == NULL) {
            nu_fs_file_close(&file);
            return NU_PNG_ERR_MEM;
        }
        ok = nu_image_file_read_at(&file, 0, data, size);
    }
    nu_fs_file_close(&file);
    if (!ok) {
        nu_free(data);
        return NU_PNG_ERR_FILE;
    }
    *bytes = data;
    *count = size;
    return 0;
}

// Bytes the file reader asks the drive for at a time: a handful of driver
// calls for a large image, without a heap copy of the whole file.
enum { NU_PNG_FILE_CHUNK = 64 * 1024 };

// Where the engine's bytes come from: a stream in memory (file NULL), or a
// file read through a chunk buffer as the engine asks for the bytes.
typedef struct {
    const uint8_t *data;  // the stream, or the chunk buffer
    size_t size;          // bytes at data
    size_t pos;           // the next byte at data
    nu_fs_file_t *file;
    uint8_t *chunk;
} png_reader_t;

static void png_read_bounded(png_structp png, png_bytep out, size_t len) {
    png_reader_t *r = static_cast<png_reader_t *>(png_get_io_ptr(png));
    while (len > 0) {
        if (r->pos == r->size) {
            // A failed read, or the file ending early, is a truncated stream.
            uint32_t n = 0;
            if (r->file == NULL || nu_fs_file_read(r->file, r->chunk, NU_PNG_FILE_CHUNK, &n) != NU_FS_RES_OK ||
                n == 0 || n > NU_PNG_FILE_CHUNK)
                png_error(png, "truncated");
            r->data = r->chunk;
            r->size = n;
            r->pos = 0;
        }
        size_t k = r->size - r->pos < len ? r->size - r->pos : len;
        memcpy(out, r->data + r->pos, k);
        r->pos += k;
        out += k;
        len -= k;
    }
}

static void png_on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
static void png_on_warning(png_structp, png_const_charp) {}
static png_voidp png_alloc(png_structp, png_alloc_size_t size) { return nu_image_try_malloc(size); }
static void png_release(png_structp, png_voidp p) { nu_free(p); }

// Decodes the stream into an ARGB8888 buffer (blue, green, red, alpha) of
// exactly want_w x want_h pixels; NULL on any error or another size.
static nu_draw_buf_t *png_decode(png_reader_t *reader, uint32_t want_w, uint32_t want_h) {
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, NULL, png_on_error, png_on_warning, NULL,
                                               png_alloc, png_release);
    if (png == NULL) return NULL;
    png_infop info = png_create_info_struct(png);
    // Changed after the setjmp, read after a jump back to it.
    nu_draw_buf_t *volatile result = NULL;
    png_bytep *volatile rows = NULL;
    if (info == NULL || setjmp(png_jmpbuf(png))) {
        if (result != NULL) nu_draw_buf_destroy(result);
        nu_free(rows);
        png_destroy_read_struct(&png, info != NULL ? &info : NULL, NULL);
        return NULL;
    }
    png_set_read_fn(png, reader, png_read_bounded);
    png_read_info(png, info);
    uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // The size found at info time must be the stream's own: checked before
    // anything image-sized is allocated.
    if (w != want_w || h != want_h) png_error(png, "size");
    int type = png_get_color_type(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != (size_t)w * 4) png_error(png, "layout");
    result = nu_image_buf_try_create(w, h, NU_COLOR_FORMAT_ARGB8888, w * 4);
    if (result == NULL) png_error(png, "memory");
    rows = static_cast<png_bytep *>(nu_image_try_malloc((uint64_t)h * sizeof(png_bytep)));
    if (rows == NULL) png_error(png, "memory");
    for (uint32_t y = 0; y < h; y++) rows[y] = result->data + (size_t)y * w * 4;
    png_read_image(png, rows);
    png_read_end(png, NULL);
    nu_free(rows);
    png_destroy_read_struct(&png, &info, NULL);
    return result;
}

static nu_result_t nu_png_decoder_info(nu_image_decoder_t *, const void *src, nu_image_header_t *header) {
    nu_image_src_t type = nu_image_src_get_type(src);
    if (type == NU_IMAGE_SRC_FILE) {
        if (!nu_image_src_is_file_ext(src, png_exts)) return NU_RESULT_INVALID;
        nu_fs_file_t file;
        if (!nu_image_file_open(&file, static_cast<const char *>(src))) return NU_RESULT_INVALID;
        uint8_t size[8];
        bool ok = nu_image_file_read_at(&file, 16, size, 8);
        nu_fs_file_close(&file);
        if (!ok) return NU_RESULT_INVALID;
        header->cf = NU_COLOR_FORMAT_ARGB8888;
        header->w = be32(size) & 0xFFFF;
        header->h = be32(size + 4) & 0xFFFF;
        return NU_RESULT_OK;
    }
    if (type != NU_IMAGE_SRC_VARIABLE) return NU_RESULT_INVALID;
    const nu_image_dsc_t *img = static_cast<const nu_image_dsc_t *>(src);
    if (img->data_size < 8 || memcmp(img->data, png_sig, 8) != 0) return NU_RESULT_INVALID;
    uint32_t w = img->header.w, h = img->header.h;
    if (w == 0 || h == 0) {
        if (img->data_size < 24) return NU_RESULT_INVALID;  // the size fields lie past the data
        if (w == 0) w = be32(img->data + 16) & 0xFFFF;
        if (h == 0) h = be32(img->data + 20) & 0xFFFF;
    }
    memset(header, 0, sizeof *header);
    header->cf = NU_COLOR_FORMAT_ARGB8888;
    header->w = w;
    header->h = h;
    return NU_RESULT_OK;
}

// A file being decoded is closed again when an error unwinds the decode.
typedef struct {
    kl_unwind_hook_t hook;
    nu_fs_file_t *file;
} png_file_guard_t;
static void png_file_unwound(kl_unwind_hook_t *h) { nu_fs_file_close(reinterpret_cast<png_file_guard_t *>(h)->file); }

// Decodes a file source, read a chunk at a time; the file is closed and the
// chunk buffer released before this returns, whatever happened.
static nu_draw_buf_t *png_decode_file(const char *path, uint32_t want_w, uint32_t want_h) {
    uint8_t *chunk = static_cast<uint8_t *>(nu_image_try_malloc(NU_PNG_FILE_CHUNK));
    if (chunk == NULL) return NULL;
    nu_fs_file_t file;
    nu_draw_buf_t *decoded = NULL;
    if (nu_image_file_open(&file, path)) {
        png_file_guard_t g;
        g.file = &file;
        kl_unwind_hook_push(&g.hook, png_file_unwound);
        png_reader_t reader = {NULL, 0, 0, &file, chunk};
        decoded = png_decode(&reader, want_w, want_h);
        kl_unwind_hook_pop(false);
        nu_fs_file_close(&file);
    }
    nu_free(chunk);
    return decoded;
}

static nu_result_t nu_png_decoder_open(nu_image_decoder_t *, nu_image_decoder_dsc_t *dsc) {
    nu_draw_buf_t *decoded = NULL;
    if (dsc->src_type == NU_IMAGE_SRC_FILE && nu_image_src_is_file_ext(dsc->src, png_exts)) {
        decoded = png_decode_file(static_cast<const char *>(dsc->src), dsc->header.w, dsc->header.h);
    } else if (dsc->src_type == NU_IMAGE_SRC_VARIABLE) {
        const nu_image_dsc_t *img = static_cast<const nu_image_dsc_t *>(dsc->src);
        png_reader_t reader = {img->data, img->data_size, 0, NULL, NULL};
        if (img->data != NULL) decoded = png_decode(&reader, dsc->header.w, dsc->header.h);
    } else {
        return NU_RESULT_INVALID;
    }
    if (decoded == NULL) return NU_RESULT_INVALID;
    nu_draw_buf_t *out = nu_image_decoder_post_process(dsc, decoded);
    if (out != decoded) nu_draw_buf_destroy(decoded);
    if (out == NULL) return NU_RESULT_INVALID;
    dsc->decoded = out;
    return NU_RESULT_OK;
}

static void nu_png_decoder_close(nu_image_decoder_t *, nu_image_decoder_dsc_t *dsc) {
    if (dsc->decoded != NULL) nu_draw_buf_destroy(const_cast<nu_draw_buf_t *>(dsc->decoded));
    dsc->decoded = NULL;
}

void nu_png_init(void) { nu_image_decoder_register(nu_png_decoder_info, nu_png_decoder_open, NULL, nu_png_decoder_close); }
void nu_png_deinit(void) { nu_image_decoder_remove_by_info(nu_png_decoder_info); }
