// Object styles: style entries bound to part and state selectors, the value
// cascade, local values, refresh after changes, state comparison, layer
// types and animated transitions; the per-property getters and setters are
// generated from the property table.
#pragma once

#include "toolkit/core/nu_obj.h"
#include "toolkit/core/nu_style.h"

// Binds styles to an object through entries whose selector packs two things into one number: a
// part in bits 16 to 23 and a state in the low 16 bits. The generated setters take such a
// selector, while the generated getters take an object and a part. The property table drives both
// families, so their argument and result types follow from each property's kind. Transitions carry
// a selector too, along with the start and end values of one property.
enum {
    NU_PART_MAIN = 0,
    NU_PART_SCROLLBAR = 0x10000,
    NU_PART_INDICATOR = 0x20000,
    NU_PART_KNOB = 0x30000,
    NU_PART_SELECTED = 0x40000,
    NU_PART_ITEMS = 0x50000,
    NU_PART_CURSOR = 0x60000,
    // Parts advance in steps of 0x10000 to keep the state bits clear. Custom parts from 0x80000 to
    // 0xE0000 stay below NU_PART_ANY.
    NU_PART_CUSTOM_FIRST = 0x80000,
    NU_PART_ANY = 0xF0000,
};

#define NU_SIZE_CONTENT 0x200007D1
#define NU_STYLE_TRANSITION_MAX 32
#define NU_OBJ_STYLE_MAX 63

// The 24-bit selector field holds the part mask 0xFF0000 and the 16 state bits exactly; anything
// above bit 23 is lost when stored here.
struct nu_obj_style_t {
    nu_style_t *style;
    uint32_t selector : 24;
    uint32_t local : 1;
    uint32_t transition : 1;
};
// Eight bytes of pointer, four of bit-fields and four of padding. A target with 4-byte pointers
// stops here.
static_assert(sizeof(nu_obj_style_t) == 16);

typedef struct {
    nu_obj_t *obj;
    uint8_t prop;
    uint32_t selector;
    nu_style_value_t start_value;
    nu_style_value_t end_value;
} nu_obj_transition_t;
// The pointer takes 8 bytes, prop with its padding 4 and selector 4, which leaves 8 for each of
// the two values.
static_assert(sizeof(nu_obj_transition_t) == 32);

// Both time and delay are 16 bits wide, so a larger number wraps: 70000 is stored as 4464.
typedef struct {
    uint16_t time;
    uint16_t delay;
    uint32_t selector;
    uint8_t prop;
    nu_anim_path_cb_t path_cb;
    void *user_data;
} nu_obj_transition_dsc_t;

// These are ascending numbers, not bit flags. NU_STATE_DIFF_LAYOUT is 3, the same bits as the
// other two combined, so test with comparisons rather than with a mask.
typedef enum {
    NU_STATE_DIFF_NONE = 0,
    NU_STATE_DIFF_REDRAW = 1,
    NU_STATE_DIFF_EXT_DRAW = 2,
    NU_STATE_DIFF_LAYOUT = 3,
} nu_state_diff_t;

enum { NU_LAYER_TYPE_NONE = 0, NU_LAYER_TYPE_SIMPLE = 1, NU_LAYER_TYPE_TRANSFORM = 2 };
#include "toolkit/draw/nu_draw_rect.h"
#include "toolkit/core/nu_text.h"

void nu_obj_add_style(nu_obj_t *obj, nu_style_t *style, uint32_t selector);
void nu_obj_remove_style(nu_obj_t *obj, nu_style_t *style, uint32_t selector);
void nu_obj_remove_style_all(nu_obj_t *obj);
bool nu_obj_replace_style(nu_obj_t *obj, nu_style_t *old_style, nu_style_t *new_style, uint32_t selector);
void nu_obj_report_style_change(nu_style_t *style);
void nu_obj_refresh_style(nu_obj_t *obj, uint32_t selector, uint8_t prop);
void nu_obj_enable_style_refresh(bool en);
// The cast drops the part: 0x30005 gives state 5.
static inline uint16_t nu_obj_style_get_selector_state(uint32_t selector) { return (uint16_t)selector; }
// The mask clears the state and anything above bit 23: 0x30005 gives 0x30000, which is
// NU_PART_KNOB.
static inline uint32_t nu_obj_style_get_selector_part(uint32_t selector) { return selector & 0xFF0000; }

nu_style_value_t nu_obj_get_style_prop(const nu_obj_t *obj, uint32_t part, uint8_t prop);
bool nu_obj_has_style_prop(const nu_obj_t *obj, uint32_t selector, uint8_t prop);
void nu_obj_set_local_style_prop(nu_obj_t *obj, uint8_t prop, nu_style_value_t value, uint32_t selector);
nu_style_res_t nu_obj_get_local_style_prop(nu_obj_t *obj, uint8_t prop, nu_style_value_t *value, uint32_t selector);
bool nu_obj_remove_local_style_prop(nu_obj_t *obj, uint8_t prop, uint32_t selector);
nu_opa_t nu_obj_get_style_opa_recursive(const nu_obj_t *obj, uint32_t part);
nu_color_t nu_obj_filter_style_color(const nu_obj_t *obj, uint32_t part, nu_color_t color);
uint8_t nu_obj_calculate_style_text_align(const nu_obj_t *obj, uint32_t part, const char *text);

nu_state_diff_t nu_obj_style_state_diff(nu_obj_t *obj, uint16_t state1, uint16_t state2);
void nu_obj_update_layer_type(nu_obj_t *obj);
void nu_obj_style_start_transition(nu_obj_t *obj, uint32_t part, uint16_t prev_state, uint16_t new_state,
                                   const nu_obj_transition_dsc_t *tr);
void nu_obj_style_stop_transitions(nu_obj_t *obj, uint32_t part, uint8_t prop, nu_obj_transition_t *limit);
nu_obj_style_t *nu_obj_transition_style(nu_obj_t *obj, uint32_t part);
void nu_obj_fade_in(nu_obj_t *obj, uint32_t time, uint32_t delay);
void nu_obj_fade_out(nu_obj_t *obj, uint32_t time, uint32_t delay);

// Each table row yields one setter and one getter. The kind is pasted into two different type
// names, so the type a setter accepts need not be the type its getter returns. The id, NAME, flags
// and def columns are ignored here.
#define NU_OBJ_STYLE_DECL_(id, NAME, name, kind, flags, def)                                               \
    void nu_obj_set_style_##name(nu_obj_t *obj, nu_style_kind_##kind##_t value, uint32_t selector); \
    nu_style_get_##kind##_t nu_obj_get_style_##name(const nu_obj_t *obj, uint32_t part);
NU_STYLE_PROPS(NU_OBJ_STYLE_DECL_)
#undef NU_OBJ_STYLE_DECL_

// The ten colour properties, read through the part's colour filter.
#define NU_STYLE_COLOR_PROPS(X) \
    X(text_color) X(arc_color) X(line_color) X(image_recolor) X(shadow_color) X(outline_color) \
    X(border_color) X(bg_image_recolor) X(bg_grad_color) X(bg_color)
#define NU_OBJ_FILTERED_DECL_(name) nu_color_t nu_obj_get_style_##name##_filtered(const nu_obj_t *obj, uint32_t part);
NU_STYLE_COLOR_PROPS(NU_OBJ_FILTERED_DECL_)
#undef NU_OBJ_FILTERED_DECL_

int32_t nu_obj_get_style_space_top(const nu_obj_t *obj, uint32_t part);
int32_t nu_obj_get_style_space_bottom(const nu_obj_t *obj, uint32_t part);
int32_t nu_obj_get_style_space_left(const nu_obj_t *obj, uint32_t part);
int32_t nu_obj_get_style_space_right(const nu_obj_t *obj, uint32_t part);
int32_t nu_obj_get_style_transform_scale_x_safe(const nu_obj_t *obj, uint32_t part);
int32_t nu_obj_get_style_transform_scale_y_safe(const nu_obj_t *obj, uint32_t part);
void nu_obj_set_style_pad_all(nu_obj_t *obj, int32_t value, uint32_t selector);
void nu_obj_set_style_pad_hor(nu_obj_t *obj, int32_t value, uint32_t selector);
void nu_obj_set_style_pad_ver(nu_obj_t *obj, int32_t value, uint32_t selector);
void nu_obj_set_style_pad_gap(nu_obj_t *obj, int32_t value, uint32_t selector);
void nu_obj_set_style_margin_all(nu_obj_t *obj, int32_t value, uint32_t selector);
void nu_obj_set_style_margin_hor(nu_obj_t *obj, int32_t value, uint32_t selector);
void nu_obj_set_style_margin_ver(nu_obj_t *obj, int32_t value, uint32_t selector);
void nu_obj_set_style_transform_scale(nu_obj_t *obj, int32_t value, uint32_t selector);
void nu_obj_set_style_size(nu_obj_t *obj, int32_t width, int32_t height, uint32_t selector);
