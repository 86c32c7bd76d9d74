// Image sources, the decoder registry and the decoder interface, with the
// non-raising buffer creation every decoder sizes its pixels with.
#pragma once

#include "toolkit/draw/nu_draw_buf.h"
#include "toolkit/core/nu_fs.h"

#define NU_COORD_MIN (-NU_COORD_MAX)

typedef enum {
    NU_IMAGE_SRC_VARIABLE = 0,
    NU_IMAGE_SRC_FILE = 1,
    NU_IMAGE_SRC_SYMBOL = 2,
    NU_IMAGE_SRC_UNKNOWN = 3,
} nu_image_src_t;

typedef struct {
    uint8_t stride_align;
    uint8_t premultiply;
    uint8_t no_cache;
    uint8_t use_indexed;
} nu_image_decoder_args_t;

typedef struct nu_image_decoder_dsc_t {
    nu_image_decoder_t *decoder;
    nu_image_decoder_args_t args;
    const void *src;
    nu_image_src_t src_type;
    nu_image_header_t header;
    const nu_draw_buf_t *decoded;
    const nu_color32_t *palette;
    uint32_t palette_size;
    uint32_t time_to_open;
    const char *error_msg;
    void *cache;
    void *cache_entry;
    void *user_data;
} nu_image_decoder_dsc_t;

typedef nu_result_t (*nu_image_decoder_info_f_t)(nu_image_decoder_t *decoder, const void *src,
                                                  nu_image_header_t *header);
typedef nu_result_t (*nu_image_decoder_open_f_t)(nu_image_decoder_t *decoder, nu_image_decoder_dsc_t *dsc);
typedef nu_result_t (*nu_image_decoder_get_area_cb_t)(nu_image_decoder_t *decoder, nu_image_decoder_dsc_t *dsc,
                                                      const nu_area_t *full, nu_area_t *decoded);
typedef void (*nu_image_decoder_close_f_t)(nu_image_decoder_t *decoder, nu_image_decoder_dsc_t *dsc);
typedef void (*nu_image_decoder_cache_free_cb_t)(nu_image_decoder_t *decoder, void *entry);

nu_image_src_t nu_image_src_get_type(const void *src);

nu_image_decoder_t *nu_image_decoder_create(void);
void nu_image_decoder_delete(nu_image_decoder_t *decoder);
nu_image_decoder_t *nu_image_decoder_get_next(nu_image_decoder_t *decoder);
void nu_image_decoder_set_info_cb(nu_image_decoder_t *decoder, nu_image_decoder_info_f_t cb);
void nu_image_decoder_set_open_cb(nu_image_decoder_t *decoder, nu_image_decoder_open_f_t cb);
void nu_image_decoder_set_get_area_cb(nu_image_decoder_t *decoder, nu_image_decoder_get_area_cb_t cb);
void nu_image_decoder_set_close_cb(nu_image_decoder_t *decoder, nu_image_decoder_close_f_t cb);
void nu_image_decoder_set_cache_free_cb(nu_image_decoder_t *decoder, nu_image_decoder_cache_free_cb_t cb);
nu_image_decoder_t *nu_image_decoder_find(const void *src, nu_image_header_t *header);
nu_result_t nu_image_decoder_open(nu_image_decoder_dsc_t *dsc, const void *src, const nu_image_decoder_args_t *args);
nu_result_t nu_image_decoder_get_area(nu_image_decoder_dsc_t *dsc, const nu_area_t *full, nu_area_t *decoded);
void nu_image_decoder_close(nu_image_decoder_dsc_t *dsc);
nu_draw_buf_t *nu_image_decoder_post_process(nu_image_decoder_dsc_t *dsc, nu_draw_buf_t *decoded);
// Deletes the first registered decoder whose info callback is `info`.
void nu_image_decoder_remove_by_info(nu_image_decoder_info_f_t info);
// Registers a decoder with the four callbacks at the head of the list.
nu_image_decoder_t *nu_image_decoder_register(nu_image_decoder_info_f_t info, nu_image_decoder_open_f_t open,
                                              nu_image_decoder_get_area_cb_t get_area,
                                              nu_image_decoder_close_f_t close);

// Size of a w x h buffer of format cf and stride (0: computed) in 64 bits;
// UINT64_MAX when the stride is below the line's minimum.
uint64_t nu_image_buf_size64(uint32_t w, uint32_t h, nu_color_format_t cf, uint32_t stride);
// A draw buffer like nu_draw_buf_create's, taken with the heap's
// non-raising allocation: NULL when the size overflows 32 bits or the heap
// cannot give it. The buffer is released with nu_draw_buf_destroy.
nu_draw_buf_t *nu_image_buf_try_create(uint32_t w, uint32_t h, nu_color_format_t cf, uint32_t stride);
// Steps the one-line area protocol: on the first call (decoded y1 is
// NU_COORD_MIN) the decoded area becomes the full area's first line and
// `*line` a one-line buffer of the full area's width in `cf` (kept when its
// width already fits); later calls move down one line. False past the last
// line, for a full area outside the img_w x img_h image, or when the buffer
// cannot be had.
bool nu_image_decoder_step_line(const nu_area_t *full, nu_area_t *decoded, nu_draw_buf_t **line,
                                nu_color_format_t cf, uint32_t img_w, uint32_t img_h);
// A block of `size` bytes from the non-raising allocation (NULL on failure
// or above 4 GiB); released with nu_free.
void *nu_image_try_malloc(uint64_t size);

// Opens `path` for reading into `file`; true on success.
bool nu_image_file_open(nu_fs_file_t *file, const char *path);
// A file record from the non-raising allocation, opened for reading; NULL
// when either fails. nu_image_file_delete closes and frees it (NULL: nothing).
nu_fs_file_t *nu_image_file_new(const char *path);
void nu_image_file_delete(nu_fs_file_t *file);
// Reads exactly `len` bytes at the absolute offset `pos` (64-bit so that an
// offset past 4 GiB is a failure, not a wrap); false on any short read.
bool nu_image_file_read_at(nu_fs_file_t *file, uint64_t pos, void *buf, uint32_t len);
// The file's size in bytes, or false when it cannot be found.
bool nu_image_file_size(nu_fs_file_t *file, uint32_t *size);
// True when src is a FILE source whose extension is one of the NULL-ended list.
bool nu_image_src_is_file_ext(const void *src, const char *const *exts);

void nu_bin_decoder_init(void);
nu_result_t nu_bin_decoder_info(nu_image_decoder_t *decoder, const void *src, nu_image_header_t *header);
nu_result_t nu_bin_decoder_open(nu_image_decoder_t *decoder, nu_image_decoder_dsc_t *dsc);
nu_result_t nu_bin_decoder_get_area(nu_image_decoder_t *decoder, nu_image_decoder_dsc_t *dsc, const nu_area_t *full,
                                    nu_area_t *decoded);
void nu_bin_decoder_close(nu_image_decoder_t *decoder, nu_image_decoder_dsc_t *dsc);

void nu_bmp_init(void);
void nu_bmp_deinit(void);

void nu_png_init(void);
void nu_png_deinit(void);
// Loads a whole file: 0, or 78 when it cannot be opened, sized or read and
// 83 when the memory cannot be had.
uint32_t nu_png_load_file(const char *path, uint8_t **bytes, uint32_t *count);

void nu_jpeg_init(void);
void nu_jpeg_deinit(void);
