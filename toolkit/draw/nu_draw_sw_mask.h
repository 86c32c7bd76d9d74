// Software masks: per-line coverage callbacks that executors multiply into a
// line buffer before blending it. LINE keeps one side of a straight line,
// ANGLE a sector, RADIUS the inside or outside of a rounded rectangle, FADE
// an opacity ramp from top to bottom, MAP an 8-bit bitmap.
#pragma once

#include "toolkit/draw/nu_draw_sw_blend.h"

// Scales lines of coverage bytes by geometric or bitmap shapes, one row at a time. A caller sets
// up a parameter record with an init call, puts its address in a null-terminated list, fills a
// line buffer with the starting coverage and hands both to nu_draw_sw_mask_apply. The result code
// says whether the line is still full, has become empty or was changed, so the caller can pass it
// on with the buffer to the blend. Once the last row is done, the executors give each radius
// record to nu_draw_sw_mask_free_param.
typedef enum {
    NU_DRAW_SW_MASK_TYPE_LINE = 0,
    NU_DRAW_SW_MASK_TYPE_ANGLE = 1,
    NU_DRAW_SW_MASK_TYPE_RADIUS = 2,
    NU_DRAW_SW_MASK_TYPE_FADE = 3,
    NU_DRAW_SW_MASK_TYPE_MAP = 4,
} nu_draw_sw_mask_type_t;

typedef enum {
    NU_DRAW_SW_MASK_LINE_SIDE_LEFT = 0,
    NU_DRAW_SW_MASK_LINE_SIDE_RIGHT = 1,
    NU_DRAW_SW_MASK_LINE_SIDE_TOP = 2,
    NU_DRAW_SW_MASK_LINE_SIDE_BOTTOM = 3,
} nu_draw_sw_mask_line_side_t;

typedef nu_draw_sw_mask_res_t (*nu_draw_sw_mask_xcb_t)(uint8_t *mask_buf, int32_t abs_x, int32_t abs_y, int32_t len,
                                                       void *p);

// Has to stay the first member of every mask record: a pointer to a struct also points to its
// first member, which lets records of different kinds share one list of void pointers.
typedef struct {
    nu_draw_sw_mask_xcb_t cb;
    uint8_t type;
} _nu_draw_sw_mask_common_dsc_t;

typedef struct {
    nu_point_t p1;
    nu_point_t p2;
    // Two bits hold just the four side values 0 to 3; a fifth side would need a wider field.
    uint8_t side : 2;
} nu_draw_sw_mask_line_param_cfg_t;

typedef struct {
    _nu_draw_sw_mask_common_dsc_t dsc;
    nu_draw_sw_mask_line_param_cfg_t cfg;
    nu_point_t origo;
    int32_t xy_steep;
    int32_t yx_steep;
    int32_t steep;
    int32_t spx;
    uint8_t flat : 1;
    uint8_t inv : 1;
} nu_draw_sw_mask_line_param_t;

typedef struct {
    nu_point_t vertex_p;
    int32_t start_angle;
    int32_t end_angle;
} nu_draw_sw_mask_angle_param_cfg_t;

typedef struct {
    _nu_draw_sw_mask_common_dsc_t dsc;
    nu_draw_sw_mask_angle_param_cfg_t cfg;
    nu_draw_sw_mask_line_param_t start_line;
    nu_draw_sw_mask_line_param_t end_line;
    uint16_t delta_deg;
} nu_draw_sw_mask_angle_param_t;

typedef nu_draw_sw_circle_cache_t _nu_draw_sw_mask_radius_circle_dsc_t;

typedef struct {
    nu_area_t rect;
    int32_t radius;
    uint8_t outer : 1;
} nu_draw_sw_mask_radius_param_cfg_t;

typedef struct {
    _nu_draw_sw_mask_common_dsc_t dsc;
    nu_draw_sw_mask_radius_param_cfg_t cfg;
    // Points to data outside this struct, so a plain copy of the record shares the same circle.
    _nu_draw_sw_mask_radius_circle_dsc_t *circle;
} nu_draw_sw_mask_radius_param_t;

typedef struct {
    nu_area_t coords;
    int32_t y_top;
    int32_t y_bottom;
    nu_opa_t opa_top;
    nu_opa_t opa_bottom;
} nu_draw_sw_mask_fade_param_cfg_t;

typedef struct {
    _nu_draw_sw_mask_common_dsc_t dsc;
    nu_draw_sw_mask_fade_param_cfg_t cfg;
} nu_draw_sw_mask_fade_param_t;

typedef struct {
    nu_area_t coords;
    const uint8_t *map;
} nu_draw_sw_mask_map_param_cfg_t;

typedef struct {
    _nu_draw_sw_mask_common_dsc_t dsc;
    nu_draw_sw_mask_map_param_cfg_t cfg;
} nu_draw_sw_mask_map_param_t;

void nu_draw_sw_mask_init(void);
void nu_draw_sw_mask_deinit(void);
// masks: a null-terminated list of parameter records.
nu_draw_sw_mask_res_t nu_draw_sw_mask_apply(void *masks[], uint8_t *mask_buf, int32_t abs_x, int32_t abs_y,
                                            int32_t len);
void nu_draw_sw_mask_free_param(void *p);
void nu_draw_sw_mask_circle_cache_clear(void);
// Gives back every cache entry still marked in use (after an unwind).
void nu_draw_sw_mask_release_held(void);
void nu_draw_sw_mask_line_points_init(nu_draw_sw_mask_line_param_t *p, int32_t p1x, int32_t p1y, int32_t p2x,
                                      int32_t p2y, nu_draw_sw_mask_line_side_t side);
void nu_draw_sw_mask_line_param_angle_init(nu_draw_sw_mask_line_param_t *p, int32_t px, int32_t py, int16_t angle,
                                           nu_draw_sw_mask_line_side_t side);
void nu_draw_sw_mask_angle_init(nu_draw_sw_mask_angle_param_t *p, int32_t vertex_x, int32_t vertex_y,
                                int32_t start_angle, int32_t end_angle);
// The executors pass inv as false to keep the inside of rect, as for a fill, and true to keep what
// lies outside it, as for the hole of a border.
void nu_draw_sw_mask_radius_param_init(nu_draw_sw_mask_radius_param_t *p, const nu_area_t *rect, int32_t radius,
                                       bool inv);
void nu_draw_sw_mask_fade_init(nu_draw_sw_mask_fade_param_t *p, const nu_area_t *coords, nu_opa_t opa_top,
                               int32_t y_top, nu_opa_t opa_bottom, int32_t y_bottom);
void nu_draw_sw_mask_map_init(nu_draw_sw_mask_map_param_t *p, const nu_area_t *coords, const uint8_t *map);

// (old x new) / 255 with the cover and transparency thresholds.
static inline uint8_t nu_sw_mask_opa_mix(uint32_t old, uint32_t mask_new) {
    if (mask_new >= 253) return (uint8_t)old;
    if (mask_new <= 2) return 0;
    // The multiply and shift divide by 255, rounding down: 128 with 128 is 16384, which gives 64.
    // The largest product, 255 x 252 x 0x8081, still fits in 32 bits.
    return (uint8_t)((old * mask_new * 0x8081u) >> 23);
}
