// The menu: one page of a tree of pages in a main area under a header (back
// button and title), optionally a second page in a sidebar, a history of the
// pages opened in the main area, and objects that open a page when clicked.
#pragma once

#include "toolkit/core/nu_obj.h"

#ifndef NU_SYMBOL_LEFT
#define NU_SYMBOL_LEFT "\xEF\x81\x93"
#endif

typedef enum {
    NU_MENU_HEADER_TOP_FIXED = 0,
    NU_MENU_HEADER_TOP_UNFIXED = 1,
    NU_MENU_HEADER_BOTTOM_FIXED = 2,
} nu_menu_mode_header_t;

typedef enum {
    NU_MENU_ROOT_BACK_BUTTON_DISABLED = 0,
    NU_MENU_ROOT_BACK_BUTTON_ENABLED = 1,
} nu_menu_mode_root_back_button_t;

typedef struct {
    nu_obj_t *page;
} nu_menu_history_t;

typedef struct {
    nu_obj_t obj;
    nu_obj_t *storage;
    nu_obj_t *main;
    nu_obj_t *main_page;
    nu_obj_t *main_header;
    nu_obj_t *main_header_back_btn;
    nu_obj_t *main_header_title;
    nu_obj_t *sidebar;
    nu_obj_t *sidebar_page;
    nu_obj_t *sidebar_header;
    nu_obj_t *sidebar_header_back_btn;
    nu_obj_t *sidebar_header_title;
    nu_obj_t *selected_tab;
    nu_ll_t history_ll;
    uint8_t cur_depth;
    uint8_t prev_depth;
    uint8_t sidebar_generated : 1;
    uint8_t mode_header : 2;
    uint8_t mode_root_back_btn : 1;
    // The page bindings made through this menu, so that deleting the menu,
    // a bound object or a page leaves no binding pointing at it.
    nu_ll_t bindings;
} nu_menu_t;
static_assert(__builtin_offsetof(nu_menu_t, storage) == sizeof(nu_obj_t) &&
                  __builtin_offsetof(nu_menu_t, selected_tab) == sizeof(nu_obj_t) + 88 &&
                  __builtin_offsetof(nu_menu_t, history_ll) == sizeof(nu_obj_t) + 96 &&
                  __builtin_offsetof(nu_menu_t, cur_depth) == sizeof(nu_obj_t) + 120,
              "menu record layout");

typedef struct {
    nu_obj_t obj;
    char *title;
    uint8_t static_title;
} nu_menu_page_t;
static_assert(__builtin_offsetof(nu_menu_page_t, title) == sizeof(nu_obj_t) &&
                  __builtin_offsetof(nu_menu_page_t, static_title) == sizeof(nu_obj_t) + 8,
              "menu page record layout");

// What an object bound to a page loads; menu or page null once deleted.
typedef struct {
    nu_obj_t *menu;
    nu_obj_t *page;
} nu_menu_load_page_event_data_t;

extern const nu_obj_class_t nu_menu_class;
extern const nu_obj_class_t nu_menu_page_class;
extern const nu_obj_class_t nu_menu_cont_class;
extern const nu_obj_class_t nu_menu_section_class;
extern const nu_obj_class_t nu_menu_separator_class;
extern const nu_obj_class_t nu_menu_sidebar_cont_class;
extern const nu_obj_class_t nu_menu_main_cont_class;
extern const nu_obj_class_t nu_menu_sidebar_header_cont_class;
extern const nu_obj_class_t nu_menu_main_header_cont_class;

nu_obj_t *nu_menu_create(nu_obj_t *parent);
nu_obj_t *nu_menu_page_create(nu_obj_t *menu, const char *title);
nu_obj_t *nu_menu_cont_create(nu_obj_t *parent);
nu_obj_t *nu_menu_section_create(nu_obj_t *parent);
nu_obj_t *nu_menu_separator_create(nu_obj_t *parent);
void nu_menu_set_page(nu_obj_t *menu, nu_obj_t *page);
void nu_menu_set_page_title(nu_obj_t *page, const char *title);
void nu_menu_set_page_title_static(nu_obj_t *page, const char *title);
void nu_menu_set_sidebar_page(nu_obj_t *menu, nu_obj_t *page);
void nu_menu_set_mode_header(nu_obj_t *menu, uint32_t mode);
void nu_menu_set_mode_root_back_button(nu_obj_t *menu, uint32_t mode);
void nu_menu_set_load_page_event(nu_obj_t *menu, nu_obj_t *obj, nu_obj_t *page);
nu_obj_t *nu_menu_get_cur_main_page(nu_obj_t *menu);
nu_obj_t *nu_menu_get_cur_sidebar_page(nu_obj_t *menu);
nu_obj_t *nu_menu_get_main_header(nu_obj_t *menu);
nu_obj_t *nu_menu_get_main_header_back_button(nu_obj_t *menu);
nu_obj_t *nu_menu_get_sidebar_header(nu_obj_t *menu);
nu_obj_t *nu_menu_get_sidebar_header_back_button(nu_obj_t *menu);
bool nu_menu_back_button_is_root(nu_obj_t *menu, nu_obj_t *obj);
void nu_menu_clear_history(nu_obj_t *menu);
