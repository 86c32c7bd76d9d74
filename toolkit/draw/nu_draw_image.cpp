// Image descriptors, the transformed area, and queuing of IMAGE and LAYER tasks.
#include "toolkit/draw/nu_draw_image.h"

#include "toolkit/core/nu_base.h"
#include "toolkit/core/nu_obj_pos.h"


void nu_draw_image_dsc_init(nu_draw_image_dsc_t *dsc) {
    nu_memset(dsc, 0, sizeof *dsc);
    dsc->base.dsc_size = sizeof *dsc;
    dsc->scale_x = NU_SCALE_NONE;
    dsc->scale_y = NU_SCALE_NONE;
    dsc->opa = NU_OPA_COVER;
    dsc->antialias = 1;
    dsc->original_area.x2 = NU_COORD_MIN;
}

nu_draw_image_dsc_t *nu_draw_task_get_image_dsc(nu_draw_task_t *task) {
    return task->type == NU_DRAW_TASK_TYPE_IMAGE ? static_cast<nu_draw_image_dsc_t *>(task->draw_dsc) : NULL;
}

void nu_draw_image_calc_transformed_area(nu_area_t *res, int32_t w, int32_t h, int32_t angle, int32_t scale_x,
                                         int32_t scale_y, const nu_point_t *pivot) {
    if (angle == 0 && (uint16_t)scale_x == NU_SCALE_NONE && (uint16_t)scale_y == NU_SCALE_NONE) {
        nu_area_set(res, 0, 0, w - 1, h - 1);
        return;
    }
    nu_point_t p[4] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
    for (nu_point_t &q : p) nu_point_transform(&q, angle, scale_x, scale_y, pivot, true);
    int32_t x1 = p[0].x, x2 = p[0].x, y1 = p[0].y, y2 = p[0].y;
    for (const nu_point_t &q : p) {
        if (q.x < x1) x1 = q.x;
        if (q.x > x2) x2 = q.x;
        if (q.y < y1) y1 = q.y;
        if (q.y > y2) y2 = q.y;
    }
    nu_area_set(res, x1, y1, x2 - 1, y2 - 1);
}

// The task's real area: a coords-sized image transformed, moved to coords.
static void set_real_area(nu_draw_task_t *t, const nu_draw_image_dsc_t *dsc, const nu_area_t *coords) {
    nu_draw_image_calc_transformed_area(&t->_real_area, coords->x2 - coords->x1 + 1, coords->y2 - coords->y1 + 1,
                                        dsc->rotation, dsc->scale_x, dsc->scale_y, &dsc->pivot);
    nu_area_move(&t->_real_area, coords->x1, coords->y1);
}

void nu_draw_image(nu_layer_t *layer, const nu_draw_image_dsc_t *dsc, const nu_area_t *coords) {
    if (dsc->src == NULL || dsc->opa <= 2) return;
    nu_image_header_t header;
    if (nu_image_decoder_get_info(dsc->src, &header) != NU_RESULT_OK) return;
    nu_draw_task_t *t = nu_draw_add_task_with_dsc(layer, coords, NU_DRAW_TASK_TYPE_IMAGE, dsc, sizeof *dsc);
    static_cast<nu_draw_image_dsc_t *>(t->draw_dsc)->header = header;
    set_real_area(t, dsc, coords);
    nu_draw_finalize_task_creation(layer, t);
}

void nu_draw_layer(nu_layer_t *layer, const nu_draw_image_dsc_t *dsc, const nu_area_t *coords) {
    nu_draw_task_t *t = nu_draw_add_task_with_dsc(layer, coords, NU_DRAW_TASK_TYPE_LAYER, dsc, sizeof *dsc);
    t->state = NU_DRAW_TASK_STATE_WAITING;
    set_real_area(t, dsc, coords);
    nu_layer_t *child = static_cast<nu_layer_t *>(const_cast<void *>(dsc->src));
    child->all_tasks_added = true;
    nu_draw_finalize_task_creation(layer, t);
}
