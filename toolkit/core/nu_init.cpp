// Start and shutdown of the toolkit, and the empty inits of the modules that
// later layers fill in.
#include "toolkit/core/nu_state.h"
#include "toolkit/core/nu_math.h"
#include "toolkit/core/nu_indev.h"
#include <string.h>

// Node payloads of the display and input-device lists.
#define NU_DISPLAY_RECORD_SIZE sizeof(nu_display_t)
#define NU_INDEV_RECORD_SIZE sizeof(nu_indev_t)

void nu_refr_module_init(void) {}
void nu_refr_module_deinit(void) {}
// Pointer and count are cleared together, so the state record never describes an array that has
// been freed.
void nu_objid_builtin_destroy(void) {
    nu_free(NU_STATE->objid_array);
    NU_STATE->objid_array = NULL;
    NU_STATE->objid_count = 0;
}

bool nu_is_initialized(void) { return NU_STATE != NULL && NU_STATE->inited; }

void nu_init(void) {
    kl_nu_init_gc();
    nu_toolkit_state_t *st = NU_STATE;
    // A repeated call ends here, so live lists and settings are not wiped by the memset below.
    if (st->inited) return;
    // Zeroing also clears deinit_in_progress, which nu_deinit leaves set, so the toolkit can be
    // started again. It has to come before every field assignment, including the seed that
    // nu_rand_set_seed stores in the same record.
    memset(st, 0, sizeof *st);
    nu_ll_setup(&st->display_ll, NU_DISPLAY_RECORD_SIZE);
    nu_ll_setup(&st->indev_ll, NU_INDEV_RECORD_SIZE);
    st->style_refresh = true;
    st->memory_zero = 0xA1B2C3D4u;
    st->layout_count = 3;
    st->style_last_custom_prop_id = 140;
    st->event_last_id = 61;
    nu_rand_set_seed(0x1234ABCD);
    nu_mem_init();
    nu_draw_buf_install_default_handlers();
    nu_span_stack_init();
    nu_timer_module_init();
    nu_fs_module_init();
    nu_layout_module_init();
    nu_anim_module_init();
    nu_group_module_init();
    nu_draw_init();
    nu_draw_sw_init();
    nu_obj_style_module_init();
    nu_refr_module_init();
    nu_image_decoder_module_init();
    nu_bin_decoder_init();
    nu_png_init();
    nu_jpeg_init();
    nu_bmp_init();
    // Set last, so nu_is_initialized reports false while the modules are still starting.
    st->inited = true;
}

void nu_deinit(void) {
    nu_toolkit_state_t *st = NU_STATE;
    if (st == NULL || !st->inited || st->deinit_in_progress) return;
    // Blocks re-entry: a nu_deinit call made from one of the delete or deinit steps returns at
    // once.
    st->deinit_in_progress = true;
    // Each loop below fetches the first entry afresh after a delete, so no pointer to a deleted
    // device or display is kept.
    nu_display_set_default(NULL);
    while (nu_indev_get_next(NULL) != NULL) nu_indev_delete(nu_indev_get_next(NULL));
    while (nu_display_get_next(NULL) != NULL) nu_display_delete(nu_display_get_next(NULL));
    nu_span_stack_deinit();
    nu_draw_sw_deinit();
    nu_theme_default_deinit();
    nu_theme_simple_deinit();
    nu_image_decoder_module_deinit();
    nu_refr_module_deinit();
    nu_obj_style_module_deinit();
    nu_draw_deinit();
    nu_group_module_deinit();
    nu_anim_module_deinit();
    nu_layout_module_deinit();
    nu_fs_module_deinit();
    nu_timer_module_deinit();
    // Has to precede nu_mem_deinit, because it still releases memory through nu_free.
    nu_objid_builtin_destroy();
    nu_mem_deinit();
    st->inited = false;
}
