/*
 * Sets up and frees the drive list kept in NU_STATE.
 */
#include "toolkit/core/nu_state.h"
void nu_fs_module_init(void) { nu_ll_setup(&NU_STATE->fs_drv_ll, sizeof(void *)); }
void nu_fs_module_deinit(void) { nu_ll_free_all(&NU_STATE->fs_drv_ll, NULL); }
