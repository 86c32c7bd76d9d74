// Snapshots: one object and its children rendered, outside the refresh,
// into a draw buffer of its size grown by its extra draw size.
#pragma once

#include "toolkit/core/nu_display.h"

nu_draw_buf_t *nu_snapshot_create_draw_buf(nu_obj_t *obj, uint32_t cf);
nu_result_t nu_snapshot_reshape_draw_buf(nu_obj_t *obj, nu_draw_buf_t *draw_buf);
nu_result_t nu_snapshot_take_to_draw_buf(nu_obj_t *obj, uint32_t cf, nu_draw_buf_t *draw_buf);
nu_draw_buf_t *nu_snapshot_take(nu_obj_t *obj, uint32_t cf);
nu_result_t nu_snapshot_take_to_buf(nu_obj_t *obj, uint32_t cf, nu_image_dsc_t *dsc, void *buf, uint32_t buf_size);
void nu_snapshot_free(nu_draw_buf_t *draw_buf);
