// The toolkit's one state record, allocated on the interpreter heap by the
// binding and kept alive as a collector root; every module keeps its mutable
// state here.
#pragma once

#include "toolkit/core/nu_anim.h"
#include "toolkit/core/nu_services.h"
#include "core/state.h"

typedef struct nu_display_t nu_display_t;
typedef struct nu_indev_t nu_indev_t;
typedef struct nu_group_t nu_group_t;
typedef struct nu_obj_t nu_obj_t;
typedef struct nu_layout_dsc_t nu_layout_dsc_t;
typedef struct nu_obj_class_t nu_obj_class_t;

typedef struct {
    const nu_obj_class_t *class_p;
    uint32_t counter;
} nu_objid_entry_t;

typedef struct {
    bool inited;
    bool deinit_in_progress;
    nu_ll_t display_ll;
    nu_display_t *display_refreshing;
    nu_display_t *display_default;
    nu_ll_t style_transition_ll;
    bool style_refresh;
    uint32_t style_custom_table_size;
    uint32_t style_last_custom_prop_id;
    uint8_t *style_custom_prop_flags;
    nu_ll_t group_ll;
    nu_group_t *group_default;
    nu_ll_t indev_ll;
    nu_indev_t *indev_active;
    nu_obj_t *indev_obj_active;
    uint32_t layout_count;
    nu_layout_dsc_t *layout_list;
    bool layout_update_guard;
    uint32_t memory_zero;
    uint32_t rand_seed;
    void *event_stack;
    uint32_t event_last_id;
    uint32_t event_dsc_serial;
    nu_timer_state_t timer_state;
    nu_anim_state_t anim_state;
    nu_tick_state_t tick_state;
    nu_draw_buf_handlers_t draw_buf_handlers;
    nu_ll_t decoder_ll;
    nu_draw_global_info_t draw_info;
    nu_draw_sw_circle_cache_t circle_cache[4];
    void *theme_simple;
    void *theme_default;
    nu_ll_t fs_drv_ll;
    void *span_stack;
    uintptr_t ime_pinyin_k9_last;
    // Keyboards: the key map and control map of each of the eight modes,
    // shared by every keyboard (null until the first keyboard is made).
    const char *const *keyboard_map[8];
    const uint32_t *keyboard_ctrl_map[8];
    // Input methods: the candidate bar's six strings and its map, the 9-key
    // row's five strings, and the 9-key keyboard's map and control map.
    char ime_pinyin_cand_str[6][4];
    const char *ime_pinyin_cand_map[9];
    char ime_pinyin_k9_cand_str[5][7];
    const char *ime_pinyin_k9_map[24];
    uint32_t ime_pinyin_k9_ctrl_map[20];
    nu_objid_entry_t *objid_array;
    uint32_t objid_count;
    const char *textarea_insert_replace;    // an INSERT handler's replacement for the insertion under way
    // The screen whose display was looked up last, that display and the
    // screen's index in its screen list: every invalidation and layout
    // request asks for an object's display. Checked against the list at
    // each use; cleared when a screen leaves a list or a display is deleted.
    const nu_obj_t *display_of_screen;
    nu_display_t *display_of_screen_disp;
    uint32_t display_of_screen_index;
} nu_toolkit_state_t;

// The state pointer is the interpreter's root word kept for the toolkit.
#define NU_STATE ((nu_toolkit_state_t *)kl_state.roots.toolkit_state)
#define NU_GLOBAL(field) (NU_STATE->field)

void nu_init(void);
void nu_deinit(void);
bool nu_is_initialized(void);

// Stand-ins until the later modules exist: their inits and deinits.
void nu_layout_module_init(void);
void nu_layout_module_deinit(void);
void nu_group_module_init(void);
void nu_group_module_deinit(void);
void nu_obj_style_module_init(void);
void nu_obj_style_module_deinit(void);
void nu_refr_module_init(void);
void nu_refr_module_deinit(void);
void nu_display_set_default(nu_display_t *disp);
void nu_indev_delete(nu_indev_t *indev);
void nu_display_delete(nu_display_t *disp);
void nu_theme_default_deinit(void);
void nu_theme_simple_deinit(void);
void nu_objid_builtin_destroy(void);
void nu_fs_module_init(void);
void nu_fs_module_deinit(void);

// Binding: allocates the state record once per process and makes it a root.
void kl_nu_init_gc(void);
