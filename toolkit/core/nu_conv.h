// Small conveniences of the toolkit interface that only combine or rename
// other operations.
#pragma once

#include "toolkit/core/nu_subject.h"

nu_obj_t *nu_observer_get_target_obj(nu_observer_t *observer);
nu_obj_t *nu_layer_bottom(void);
nu_obj_t *nu_layer_sys(void);
nu_obj_t *nu_layer_top(void);
nu_obj_t *nu_screen_active(void);
uint32_t nu_task_handler(void);
void nu_memzero(void *ptr, size_t len);
