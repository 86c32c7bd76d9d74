// Gradient tables (one colour and opacity per pixel along the direction),
// conical and radial gradient buffers, and the ordered dither before RGB565.
#pragma once

#include "toolkit/core/nu_math.h"

typedef enum { NU_GRAD_DIR_NONE = 0, NU_GRAD_DIR_VER = 1, NU_GRAD_DIR_HOR = 2 } nu_grad_dir_t;

typedef struct {
    nu_color_t color;
    nu_opa_t opa;
    uint8_t frac;
} nu_gradient_stop_t;
static_assert(sizeof(nu_gradient_stop_t) == 5);

typedef struct {
    nu_gradient_stop_t stops[2];
    uint8_t stops_count;
    uint8_t dir : 3;
} nu_grad_dsc_t;
static_assert(sizeof(nu_grad_dsc_t) == 12 && offsetof(nu_grad_dsc_t, stops_count) == 10, "gradient layout");

typedef struct {
    nu_color_t *color_map;
    nu_opa_t *opa_map;
    int32_t size;
} nu_grad_t;

nu_grad_t *nu_grad_dsc_gradient_get(const nu_grad_dsc_t *dsc, int32_t w, int32_t h);
void nu_grad_dsc_gradient_color_calculate(const nu_grad_dsc_t *dsc, int32_t range, int32_t frac, nu_color_t *color_out,
                                          nu_opa_t *opa_out);
void nu_grad_gradient_cleanup(nu_grad_t *grad);
void nu_conical_gradient(uint8_t *buf, uint16_t radius, const nu_grad_dsc_t *dsc, uint16_t rotation, int32_t twist);
void nu_radial_gradient(uint8_t *buf, uint16_t radius, const nu_grad_dsc_t *dsc);
void nu_rgb565_dither(uint8_t *buf, uint16_t width, uint16_t height, uint8_t cf);
// The descriptors' default: white to black, both transparent, no direction.
void nu_grad_dsc_init_default(nu_grad_dsc_t *dsc);
// The stop count as the calculation reads it: 0 counts as 1, above 2 as 2.
int32_t nu_grad_dsc_stop_count(const nu_grad_dsc_t *dsc);
