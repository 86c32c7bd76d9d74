// Conveniences over observers, the default display, the
// timer handler and memory.
#include "toolkit/core/nu_conv.h"
#include "toolkit/core/nu_standin.h"

nu_obj_t *nu_observer_get_target_obj(nu_observer_t *observer) {
    return static_cast<nu_obj_t *>(nu_observer_get_target(observer));
}

static nu_display_t *default_display(void) { return nu_display_get_default(); }
nu_obj_t *nu_layer_bottom(void) { return default_display() ? default_display()->bottom_layer : NULL; }
nu_obj_t *nu_layer_sys(void) { return default_display() ? default_display()->sys_layer : NULL; }
nu_obj_t *nu_layer_top(void) { return default_display() ? default_display()->top_layer : NULL; }
nu_obj_t *nu_screen_active(void) { return nu_display_get_screen_active(default_display()); }

uint32_t nu_task_handler(void) { return nu_timer_handler(); }
void nu_memzero(void *ptr, size_t len) { nu_memset(ptr, 0, len); }
