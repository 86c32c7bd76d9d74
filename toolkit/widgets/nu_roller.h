// Roller: a vertical list of options whose selected one sits in a band in
// the middle, dragged, flicked, clicked or moved by keys; in infinite mode
// the options repeat on several pages.
#pragma once

#include "toolkit/core/nu_display.h"
#include "toolkit/widgets/nu_label.h"

#define NU_ROLLER_EXTRA_INF_SIZE 1000

typedef enum { NU_ROLLER_MODE_NORMAL = 0, NU_ROLLER_MODE_INFINITE = 1 } nu_roller_mode_t;

typedef struct {
    nu_obj_t obj;
    uint32_t option_cnt;
    uint32_t sel_opt_id;
    uint32_t sel_opt_id_ori;
    uint32_t inf_page_cnt;
    uint32_t mode : 1;
    uint32_t moved : 1;
} nu_roller_t;
static_assert(sizeof(nu_roller_t) == 104, "roller record layout");

extern const nu_obj_class_t nu_roller_class;
extern const nu_obj_class_t nu_roller_label_class;

nu_obj_t *nu_roller_create(nu_obj_t *parent);
void nu_roller_set_options(nu_obj_t *obj, const char *options, nu_roller_mode_t mode);
void nu_roller_set_selected(nu_obj_t *obj, uint32_t sel_opt, bool anim);
void nu_roller_set_visible_row_count(nu_obj_t *obj, uint32_t row_cnt);
uint32_t nu_roller_get_selected(const nu_obj_t *obj);
void nu_roller_get_selected_str(const nu_obj_t *obj, char *buf, uint32_t buf_size);
const char *nu_roller_get_options(const nu_obj_t *obj);
uint32_t nu_roller_get_option_count(const nu_obj_t *obj);
