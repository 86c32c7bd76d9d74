// Draw buffers: a 12-byte image header, a data size and two data pointers.
// All pixel memory goes through the replaceable handlers in the state record.
#pragma once

#include "toolkit/core/nu_services.h"

// Declares the calls that create, reshape, copy, clear and release pixel buffers, together with
// the image descriptor that shares their memory layout. Both structures begin with the same
// 12-byte header and hold the data size and pixel pointer at the same offsets, so code that takes
// one can read the other. The image flags are single bits, so several can be combined in one word
// and tested one by one.
enum {
    NU_IMAGE_FLAGS_PREMULTIPLIED = 0x0001,
    NU_IMAGE_FLAGS_COMPRESSED = 0x0008,
    NU_IMAGE_FLAGS_MODIFIABLE = 0x0020,
    NU_IMAGE_FLAGS_USER1 = 0x0100,
    NU_IMAGE_FLAGS_USER2 = 0x0200,
    NU_IMAGE_FLAGS_USER3 = 0x0400,
    NU_IMAGE_FLAGS_USER4 = 0x0800,
    NU_IMAGE_FLAGS_USER5 = 0x1000,
    NU_IMAGE_FLAGS_USER6 = 0x2000,
    NU_IMAGE_FLAGS_USER7 = 0x4000,
    NU_IMAGE_FLAGS_USER8 = 0x8000,
};
typedef enum { NU_IMAGE_COMPRESS_NONE = 0, NU_IMAGE_COMPRESS_RLE = 1, NU_IMAGE_COMPRESS_LZ4 = 2 } nu_image_compress_t;
#define NU_STRIDE_AUTO 0
#define NU_DRAW_BUF_ALIGN 4
// An alignment of 1 adds no padding: a line of 15 bytes stays 15 bytes long, where an alignment of
// 4 would make it 16.
#define NU_DRAW_BUF_STRIDE_ALIGN 1

// An image in memory: the same layout as a draw buffer.
typedef struct {
    nu_image_header_t header;
    uint32_t data_size;
    // Const, so a descriptor can point at pixels in read-only memory.
    const uint8_t *data;
    const void *reserved;
} nu_image_dsc_t;

static_assert(sizeof(nu_image_header_t) == 12, "image header is 12 bytes");
static_assert(sizeof(nu_draw_buf_t) == sizeof(nu_image_dsc_t));
// The offsets depend on 8-byte pointers: 12 header bytes and a 4-byte size put the first pointer
// at 16 and the second at 24. With 4-byte pointers the second would fall at 20 and the build stops
// here.
static_assert(offsetof(nu_draw_buf_t, data_size) == 12 && offsetof(nu_draw_buf_t, data) == 16 &&
              offsetof(nu_draw_buf_t, unaligned_data) == 24);
static_assert(offsetof(nu_image_dsc_t, data) == offsetof(nu_draw_buf_t, data));

nu_draw_buf_handlers_t *nu_draw_buf_get_handlers(void);
void nu_draw_buf_invalidate_cache(const nu_draw_buf_t *buf, const nu_area_t *area);
uint32_t nu_draw_buf_calc_size(uint32_t w, uint32_t h, nu_color_format_t cf, uint32_t stride);
nu_draw_buf_t *nu_draw_buf_create(uint32_t w, uint32_t h, nu_color_format_t cf, uint32_t stride);
nu_draw_buf_t *nu_draw_buf_dup(const nu_draw_buf_t *buf);
nu_draw_buf_t *nu_draw_buf_reshape(nu_draw_buf_t *buf, nu_color_format_t cf, uint32_t w, uint32_t h,
                                   uint32_t stride);
void nu_draw_buf_destroy(nu_draw_buf_t *buf);
uint8_t *nu_draw_buf_goto_xy(const nu_draw_buf_t *buf, uint32_t x, uint32_t y);
void nu_draw_buf_clear(nu_draw_buf_t *buf, const nu_area_t *area);
void nu_draw_buf_copy(nu_draw_buf_t *dest, const nu_area_t *dest_area, const nu_draw_buf_t *src,
                      const nu_area_t *src_area);
nu_result_t nu_draw_buf_adjust_stride(nu_draw_buf_t *buf, uint32_t stride);
nu_result_t nu_draw_buf_premultiply(nu_draw_buf_t *buf);
void nu_draw_buf_set_palette(nu_draw_buf_t *buf, uint8_t index, nu_color32_t color);
bool nu_draw_buf_has_flag(const nu_draw_buf_t *buf, uint32_t flag);
void nu_draw_buf_set_flag(nu_draw_buf_t *buf, uint32_t flag);
void nu_draw_buf_clear_flag(nu_draw_buf_t *buf, uint32_t flag);
void nu_draw_buf_to_image(const nu_draw_buf_t *buf, nu_image_dsc_t *img);
void nu_draw_buf_from_image(nu_draw_buf_t *buf, const nu_image_dsc_t *img);
void nu_image_buf_set_palette(nu_draw_buf_t *buf, uint8_t index, nu_color32_t color);
void nu_image_buf_free(nu_image_dsc_t *img);
// Palette bytes in front of the lines (0 for formats without a palette).
uint32_t nu_draw_buf_palette_size(nu_color_format_t cf);
