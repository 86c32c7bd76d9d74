// Small conveniences of the toolkit interface that only combine or rename
// other operations.
#pragma once

#include "toolkit/core/nu_display.h"

#include "toolkit/core/nu_subject.h"

nu_obj_t *nu_observer_get_target_obj(nu_observer_t *observer);
uint32_t nu_task_handler(void);
void nu_memzero(void *ptr, size_t len);
