// Button matrix: many buttons drawn from one map of texts, laid out in rows
// by width units, with control bits per button and one selected button.
#pragma once

#include "toolkit/core/nu_display.h"

// Declares a widget that draws its buttons from one text map and keeps a control word for each, so
// callers address a button by id instead of by child object. Ids count buttons only: the
// calendar's map has "\n" after its 7 day names, yet its first day cell is button 7. The map is
// set first, because the per-button calls need buttons to act on.
#define NU_BUTTONMATRIX_BUTTON_NONE 0xFFFF
#define NU_BTN_EXTRA_CLICK_AREA_MAX 13
// Bits 0-3 of a button's control value: its width in units (0 counts as 1).
#define NU_BUTTONMATRIX_WIDTH_MASK 0xF

// The flags start at bit 4, above the width, so both share one word: 2 | 64 = 66 is a disabled
// button two units wide.
typedef enum {
    NU_BUTTONMATRIX_CTRL_HIDDEN = 16,
    NU_BUTTONMATRIX_CTRL_NO_REPEAT = 32,
    NU_BUTTONMATRIX_CTRL_DISABLED = 64,
    NU_BUTTONMATRIX_CTRL_CHECKABLE = 128,
    NU_BUTTONMATRIX_CTRL_CHECKED = 256,
    NU_BUTTONMATRIX_CTRL_CLICK_TRIG = 512,
    NU_BUTTONMATRIX_CTRL_POPOVER = 1024,
    NU_BUTTONMATRIX_CTRL_CUSTOM_1 = 16384,
    NU_BUTTONMATRIX_CTRL_CUSTOM_2 = 32768,
} nu_buttonmatrix_ctrl_t;

typedef struct {
    nu_obj_t obj;
    // The calendar changes texts behind this map and then only invalidates, so the map and its
    // strings must outlive their use here.
    const char *const *map_p;
    nu_area_t *button_areas;
    uint32_t *ctrl_bits;
    uint32_t btn_cnt;
    uint32_t row_cnt;
    uint32_t btn_id_sel;
    uint32_t one_check : 1;
} nu_buttonmatrix_t;

extern const nu_obj_class_t nu_buttonmatrix_class;

nu_obj_t *nu_buttonmatrix_create(nu_obj_t *parent);
void nu_buttonmatrix_set_map(nu_obj_t *obj, const char *const *map);
void nu_buttonmatrix_set_ctrl_map(nu_obj_t *obj, const uint32_t *ctrl_map);
void nu_buttonmatrix_set_selected_button(nu_obj_t *obj, uint32_t id);
void nu_buttonmatrix_set_button_ctrl(nu_obj_t *obj, uint32_t id, uint32_t ctrl);
void nu_buttonmatrix_clear_button_ctrl(nu_obj_t *obj, uint32_t id, uint32_t ctrl);
void nu_buttonmatrix_set_button_ctrl_all(nu_obj_t *obj, uint32_t ctrl);
void nu_buttonmatrix_clear_button_ctrl_all(nu_obj_t *obj, uint32_t ctrl);
void nu_buttonmatrix_set_button_width(nu_obj_t *obj, uint32_t id, uint32_t width);
void nu_buttonmatrix_set_one_checked(nu_obj_t *obj, bool en);
const char *const *nu_buttonmatrix_get_map(const nu_obj_t *obj);
uint32_t nu_buttonmatrix_get_selected_button(const nu_obj_t *obj);
const char *nu_buttonmatrix_get_button_text(const nu_obj_t *obj, uint32_t id);
bool nu_buttonmatrix_has_button_ctrl(const nu_obj_t *obj, uint32_t id, uint32_t ctrl);
bool nu_buttonmatrix_get_one_checked(const nu_obj_t *obj);
