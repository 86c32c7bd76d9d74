// Drop-down: a button showing the selected option (or a fixed text) and a
// symbol, which opens a list of the options on top of its screen.
#pragma once

#include "toolkit/core/nu_display.h"

// Declares the record behind the button, the record behind its list, and the functions that work
// on them. Callers create a button, give it options as one '\n'-separated string, and read the
// choice back by index or text. The list is made and owned by the button and is reached through
// its list pointer.
#define NU_DROPDOWN_POS_LAST 0xFFFF
#ifndef NU_SYMBOL_DOWN
#define NU_SYMBOL_DOWN "\xEF\x81\xB8"
#endif

typedef struct {
    // Must stay first: objects are cast between nu_obj_t and this record.
    nu_obj_t obj;
    nu_obj_t *list;
    // Borrowed pointer; when NULL the button shows the accepted option.
    const char *text;
    const void *symbol;
    // Freed by the widget unless static_txt is set; NULL after the options are cleared.
    char *options;
    uint32_t option_cnt;
    // Follows keys and encoder while the list is open.
    uint32_t sel_opt_id;
    // The accepted index, restored to sel_opt_id on cancel.
    uint32_t sel_opt_id_orig;
    // Option under the pointer, or 0xFFFF for none.
    uint32_t pr_opt_id;
    uint8_t dir : 4;
    uint8_t static_txt : 1;
    uint8_t selected_highlight : 1;
} nu_dropdown_t;
static_assert(sizeof(nu_dropdown_t) == 136, "drop-down record layout");

typedef struct {
    nu_obj_t obj;
    // NULL once the button is being destroyed.
    nu_obj_t *dropdown;
} nu_dropdown_list_t;
static_assert(sizeof(nu_dropdown_list_t) == 88, "drop-down list record layout");

extern const nu_obj_class_t nu_dropdown_class;
extern const nu_obj_class_t nu_dropdownlist_class;

nu_obj_t *nu_dropdown_create(nu_obj_t *parent);
void nu_dropdown_set_text(nu_obj_t *obj, const char *txt);
void nu_dropdown_set_options(nu_obj_t *obj, const char *options);
void nu_dropdown_set_options_static(nu_obj_t *obj, const char *options);
void nu_dropdown_add_option(nu_obj_t *obj, const char *option, uint32_t pos);
void nu_dropdown_clear_options(nu_obj_t *obj);
void nu_dropdown_set_selected(nu_obj_t *obj, uint32_t sel_opt);
void nu_dropdown_set_dir(nu_obj_t *obj, uint32_t dir);
void nu_dropdown_set_symbol(nu_obj_t *obj, const void *symbol);
void nu_dropdown_set_selected_highlight(nu_obj_t *obj, bool en);
nu_obj_t *nu_dropdown_get_list(const nu_obj_t *obj);
const char *nu_dropdown_get_text(const nu_obj_t *obj);
const char *nu_dropdown_get_options(const nu_obj_t *obj);
uint32_t nu_dropdown_get_selected(const nu_obj_t *obj);
uint32_t nu_dropdown_get_option_count(const nu_obj_t *obj);
void nu_dropdown_get_selected_str(const nu_obj_t *obj, char *buf, uint32_t buf_size);
int32_t nu_dropdown_get_option_index(nu_obj_t *obj, const char *option);
const void *nu_dropdown_get_symbol(const nu_obj_t *obj);
bool nu_dropdown_get_selected_highlight(const nu_obj_t *obj);
uint32_t nu_dropdown_get_dir(const nu_obj_t *obj);
void nu_dropdown_open(nu_obj_t *obj);
void nu_dropdown_close(nu_obj_t *obj);
bool nu_dropdown_is_open(const nu_obj_t *obj);
