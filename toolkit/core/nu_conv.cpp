// Conveniences over observers, the timer handler and memory (those of the
// default display are with the displays).
#include "toolkit/core/nu_conv.h"
#include "toolkit/core/nu_scroll.h"

nu_obj_t *nu_observer_get_target_obj(nu_observer_t *observer) {
    return static_cast<nu_obj_t *>(nu_observer_get_target(observer));
}


uint32_t nu_task_handler(void) { return nu_timer_handler(); }
void nu_memzero(void *ptr, size_t len) { nu_memset(ptr, 0, len); }
