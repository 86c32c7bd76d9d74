// Lines, arcs, triangles and layer mask rectangles: their descriptors, task
// builders and software executors.
#pragma once

#include "toolkit/draw/nu_draw.h"
#include "toolkit/draw/nu_draw_grad.h"

// Descriptors that carry a shape's geometry and look from a task builder to its software executor.
// A builder takes a layer and a descriptor, and the executor is handed a descriptor through the
// task's draw_dsc pointer. The base struct comes first in the four types, so a pointer to one is
// also a pointer to its base. Line and triangle executors take their position from the points
// inside the descriptor, while arc and mask rectangle executors also receive a coordinate area.
typedef struct {
    nu_draw_dsc_base_t base;
    nu_point_t p1;
    nu_point_t p2;
    nu_color_t color;
    int32_t width;
    int32_t dash_width;
    int32_t dash_gap;
    nu_opa_t opa;
    // Two bits hold 0 to 3; a larger value loses its upper bits on assignment.
    uint8_t blend_mode : 2;
    uint8_t round_start : 1;
    uint8_t round_end : 1;
    uint8_t raw_end : 1;
} nu_draw_line_dsc_t;
// The 48-byte base and two 8-byte points put color at 64; its three bytes end at 67, so width is
// aligned to 68.
static_assert(sizeof(nu_draw_line_dsc_t) == 88 && offsetof(nu_draw_line_dsc_t, width) == 68 &&
              offsetof(nu_draw_line_dsc_t, opa) == 80, "line descriptor layout");

typedef struct {
    nu_draw_dsc_base_t base;
    nu_color_t color;
    int32_t width;
    int32_t start_angle;
    int32_t end_angle;
    nu_point_t center;
    uint16_t radius;
    // Copying the descriptor copies this pointer and not the image behind it.
    const void *img_src;
    nu_opa_t opa;
    uint8_t rounded : 1;
} nu_draw_arc_dsc_t;
static_assert(sizeof(nu_draw_arc_dsc_t) == 96 && offsetof(nu_draw_arc_dsc_t, radius) == 72 &&
              offsetof(nu_draw_arc_dsc_t, opa) == 88, "arc descriptor layout");

typedef struct {
    nu_draw_dsc_base_t base;
    nu_opa_t bg_opa;
    nu_color_t bg_color;
    nu_grad_dsc_t bg_grad;
    nu_point_t p[3];
} nu_draw_triangle_dsc_t;
static_assert(sizeof(nu_draw_triangle_dsc_t) == 88 && offsetof(nu_draw_triangle_dsc_t, p) == 64,
              "triangle descriptor layout");

typedef struct {
    nu_draw_dsc_base_t base;
    nu_area_t area;
    int32_t radius;
} nu_draw_mask_rect_dsc_t;
// 48 bytes of base, 16 of area and 4 of radius make 68, padded to 72 for the base's 8-byte
// alignment.
static_assert(sizeof(nu_draw_mask_rect_dsc_t) == 72, "mask rectangle descriptor layout");

void nu_draw_line_dsc_init(nu_draw_line_dsc_t *dsc);
void nu_draw_line(nu_layer_t *layer, const nu_draw_line_dsc_t *dsc);
nu_draw_line_dsc_t *nu_draw_task_get_line_dsc(nu_draw_task_t *task);
void nu_draw_unit_sw_line(nu_draw_unit_t *unit, const nu_draw_line_dsc_t *dsc);

void nu_draw_arc_dsc_init(nu_draw_arc_dsc_t *dsc);
void nu_draw_arc(nu_layer_t *layer, const nu_draw_arc_dsc_t *dsc);
nu_draw_arc_dsc_t *nu_draw_task_get_arc_dsc(nu_draw_task_t *task);
void nu_draw_arc_get_area(int32_t x, int32_t y, uint16_t radius, int32_t start_angle, int32_t end_angle, int32_t w,
                          bool rounded, nu_area_t *area);
void nu_draw_unit_sw_arc(nu_draw_unit_t *unit, const nu_draw_arc_dsc_t *dsc, const nu_area_t *coords);

void nu_draw_triangle_dsc_init(nu_draw_triangle_dsc_t *dsc);
void nu_draw_triangle(nu_layer_t *layer, const nu_draw_triangle_dsc_t *dsc);
nu_draw_triangle_dsc_t *nu_draw_task_get_triangle_dsc(nu_draw_task_t *task);
void nu_draw_unit_sw_triangle(nu_draw_unit_t *unit, const nu_draw_triangle_dsc_t *dsc);

void nu_draw_mask_rect_dsc_init(nu_draw_mask_rect_dsc_t *dsc);
void nu_draw_mask_rect(nu_layer_t *layer, const nu_draw_mask_rect_dsc_t *dsc);
nu_draw_mask_rect_dsc_t *nu_draw_task_get_mask_rect_dsc(nu_draw_task_t *task);
void nu_draw_unit_sw_mask_rect(nu_draw_unit_t *unit, const nu_draw_mask_rect_dsc_t *dsc, const nu_area_t *coords);
