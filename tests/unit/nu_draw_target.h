// A draw unit aimed at a layer over a draw buffer, for calling executors and
// the blender directly in tests.
#pragma once

#include "tests/unit/nu_render.h"

struct nu_draw_target_t {
    nu_draw_buf_t *buf;
    nu_layer_t layer;
    nu_draw_unit_t unit;
    nu_area_t clip;
};

// The buffer's top-left pixel is screen point (x, y); the clip is the buffer.
inline void nu_draw_target_init(nu_draw_target_t *t, nu_draw_buf_t *buf, int32_t x = 0, int32_t y = 0) {
    t->buf = buf;
    nu_render_layer_init(&t->layer, buf, x, y);
    memset(&t->unit, 0, sizeof t->unit);
    t->clip = t->layer.buf_area;
    t->unit.target_layer = &t->layer;
    t->unit.clip_area = &t->clip;
}
