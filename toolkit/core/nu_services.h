// What the toolkit core needs of the drawing, image-decoding and widget
// services before those exist: the draw-buffer record and its default
// handlers, the draw-unit list, the image-decoder registry with four empty
// decoders, and the span widgets' work stack.
#pragma once

#include "toolkit/core/nu_containers.h"
#include "toolkit/core/nu_math.h"

// Fixes the record layouts and callback signatures through which the core reaches drawing and
// image decoding. A draw buffer couples a packed header with its pixel pointer, and a handler
// table supplies the allocating, aligning and stride functions for such buffers. Draw units and
// decoders are callback tables whose functions receive their own record as first argument. The
// handler table, the draw info and the circle cache sit by value in the toolkit state record, so
// changing their size changes that record too.
#define NU_IMAGE_HEADER_MAGIC 0x19
enum { NU_IMAGE_FLAGS_ALLOCATED = 0x10 };

// The bit fields fill three 32-bit words: 8 + 8 + 16, then 16 + 16 twice. A wider number is cut
// without warning on assignment, so a width of 65536 would be stored as 0.
typedef struct {
    uint32_t magic : 8;
    uint32_t cf : 8;
    uint32_t flags : 16;
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16;
    uint32_t reserved_2 : 16;
} nu_image_header_t;

typedef struct nu_draw_buf_t {
    nu_image_header_t header;
    uint32_t data_size;
    uint8_t *data;
    void *unaligned_data;
} nu_draw_buf_t;

typedef void *(*nu_draw_buf_malloc_cb_t)(size_t size, uint32_t cf);
typedef void (*nu_draw_buf_free_cb_t)(void *buf);
typedef void *(*nu_draw_buf_align_cb_t)(void *buf, uint32_t cf);
typedef void (*nu_draw_buf_cache_cb_t)(const nu_draw_buf_t *buf, const void *area);
typedef uint32_t (*nu_draw_buf_width_to_stride_cb_t)(uint32_t w, uint32_t cf);

typedef struct {
    nu_draw_buf_malloc_cb_t buf_malloc_cb;
    nu_draw_buf_free_cb_t buf_free_cb;
    nu_draw_buf_align_cb_t align_pointer_cb;
    nu_draw_buf_cache_cb_t invalidate_cache_cb;
    nu_draw_buf_width_to_stride_cb_t width_to_stride_cb;
} nu_draw_buf_handlers_t;

// Only pointers to layers and tasks pass through here, so the names are enough and their
// definitions can stay elsewhere.
typedef struct nu_layer_t nu_layer_t;
typedef struct nu_draw_task_t nu_draw_task_t;
typedef struct nu_draw_unit_t {
    struct nu_draw_unit_t *next;
    nu_layer_t *target_layer;
    const nu_area_t *clip_area;
    int32_t (*dispatch_cb)(struct nu_draw_unit_t *unit, nu_layer_t *layer);
    int32_t (*evaluate_cb)(struct nu_draw_unit_t *unit, nu_draw_task_t *task);
    int32_t (*delete_cb)(struct nu_draw_unit_t *unit);
} nu_draw_unit_t;

typedef struct {
    nu_draw_unit_t *unit_head;
    uint32_t used_memory_for_layers_kb;
    int32_t dispatch_req;
    nu_mutex_t circle_cache_mutex;
    bool task_running;
} nu_draw_global_info_t;

// One entry of the radius masks' quarter-circle cache.
typedef struct {
    uint8_t *buf;
    uint8_t *cir_opa;
    uint16_t *x_start_on_y;
    uint16_t *opa_start_on_y;
    int32_t life;
    uint32_t used_cnt;
    int32_t radius;
} nu_draw_sw_circle_cache_t;

typedef struct nu_image_decoder_t {
    // The decoder comes in as an argument so that one function can serve several decoders and tell
    // them apart by user_data.
    int32_t (*info_cb)(struct nu_image_decoder_t *decoder, const void *src, nu_image_header_t *header);
    int32_t (*open_cb)(struct nu_image_decoder_t *decoder, void *dsc);
    int32_t (*get_area_cb)(struct nu_image_decoder_t *decoder, void *dsc, const void *full, void *decoded);
    void (*close_cb)(struct nu_image_decoder_t *decoder, void *dsc);
    const char *name;
    void *user_data;
} nu_image_decoder_t;

void nu_draw_buf_install_default_handlers(void);
uint32_t nu_draw_buf_width_to_stride(uint32_t w, uint32_t cf);
void *nu_draw_buf_align(void *data, uint32_t cf);
// nu_snapshot_take_to_buf passes a 1 by 1 size here and leaves the real size to a later reshape.
nu_result_t nu_draw_buf_init(nu_draw_buf_t *buf, uint32_t w, uint32_t h, uint32_t cf, uint32_t stride,
                             void *data, uint32_t data_size);
void nu_draw_init(void);
void nu_draw_deinit(void);
void nu_draw_sw_init(void);
void nu_draw_sw_deinit(void);
void nu_image_decoder_module_init(void);
void nu_image_decoder_module_deinit(void);
void nu_bin_decoder_init(void);
void nu_png_init(void);
void nu_jpeg_init(void);
void nu_bmp_init(void);
nu_result_t nu_image_decoder_get_info(const void *src, nu_image_header_t *header);
void nu_span_stack_init(void);
void nu_span_stack_deinit(void);
