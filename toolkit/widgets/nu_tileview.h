// The tile view: tiles on a grid of whole-size cells; a swipe snaps to a
// tile, and each tile says in which directions one may swipe away from it.
#pragma once

#include "toolkit/core/nu_obj.h"

typedef struct {
    nu_obj_t obj;
    nu_obj_t *tile_act;
} nu_tileview_t;
static_assert(__builtin_offsetof(nu_tileview_t, tile_act) == sizeof(nu_obj_t), "tile view record layout");

typedef struct {
    nu_obj_t obj;
    uint8_t dir;
} nu_tileview_tile_t;
static_assert(__builtin_offsetof(nu_tileview_tile_t, dir) == sizeof(nu_obj_t), "tile record layout");

extern const nu_obj_class_t nu_tileview_class;
extern const nu_obj_class_t nu_tileview_tile_class;

nu_obj_t *nu_tileview_create(nu_obj_t *parent);
nu_obj_t *nu_tileview_add_tile(nu_obj_t *tv, uint8_t col_id, uint8_t row_id, uint32_t dir);
void nu_tileview_set_tile(nu_obj_t *tv, nu_obj_t *tile, bool anim);
void nu_tileview_set_tile_by_index(nu_obj_t *tv, uint32_t col_id, uint32_t row_id, bool anim);
nu_obj_t *nu_tileview_get_tile_active(nu_obj_t *tv);
