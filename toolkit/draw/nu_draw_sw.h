// The software draw unit: claims tasks and runs one at a time into the
// target layer's buffer; and two whole-buffer operations for displays.
#pragma once

#include "toolkit/draw/nu_draw.h"

#define NU_DRAW_SW_UNIT_ID 1

typedef struct {
    nu_draw_unit_t base_unit;
    nu_draw_task_t *task_act;
    int32_t idx;
} nu_draw_unit_software_t;
static_assert(offsetof(nu_draw_unit_software_t, task_act) == 48 && sizeof(nu_draw_unit_software_t) == 64,
              "software unit layout");

typedef enum {
    NU_DISPLAY_ROTATION_0 = 0,
    NU_DISPLAY_ROTATION_90 = 1,
    NU_DISPLAY_ROTATION_180 = 2,
    NU_DISPLAY_ROTATION_270 = 3,
} nu_display_rotation_t;

void nu_draw_sw_init(void);
void nu_draw_sw_deinit(void);
int32_t nu_draw_sw_unit_evaluate(nu_draw_unit_t *unit, nu_draw_task_t *task);
int32_t nu_draw_sw_unit_dispatch(nu_draw_unit_t *unit, nu_layer_t *layer);
void nu_draw_sw_rgb565_swap(void *buf, uint32_t buf_size_px);
void nu_draw_sw_rotate(const void *src, void *dest, int32_t src_width, int32_t src_height, int32_t src_stride,
                       int32_t dest_stride, nu_display_rotation_t rotation, nu_color_format_t color_format);

// One executor per task type; a type without one draws nothing.
typedef void (*nu_draw_sw_executor_t)(nu_draw_unit_t *unit, nu_draw_task_t *task);
