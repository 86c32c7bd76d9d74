// The tab view: a bar of tab buttons (child 0) over a content (child 1)
// whose children are the pages, side by side; a click on a tab scrolls to
// its page and a swipe that snaps to a page selects its tab.
#pragma once

#include "toolkit/core/nu_obj.h"

typedef struct {
    nu_obj_t obj;
    uint32_t tab_cur;
    uint8_t tab_pos;
} nu_tabview_t;
static_assert(__builtin_offsetof(nu_tabview_t, tab_cur) == sizeof(nu_obj_t) &&
                  __builtin_offsetof(nu_tabview_t, tab_pos) == sizeof(nu_obj_t) + 4,
              "tab view record layout");

extern const nu_obj_class_t nu_tabview_class;

nu_obj_t *nu_tabview_create(nu_obj_t *parent);
nu_obj_t *nu_tabview_add_tab(nu_obj_t *tv, const char *name);
void nu_tabview_rename_tab(nu_obj_t *tv, uint32_t idx, const char *new_name);
void nu_tabview_set_active(nu_obj_t *tv, uint32_t idx, bool anim);
void nu_tabview_set_tab_bar_position(nu_obj_t *tv, uint32_t dir);
void nu_tabview_set_tab_bar_size(nu_obj_t *tv, int32_t size);
uint32_t nu_tabview_get_tab_count(nu_obj_t *tv);
uint32_t nu_tabview_get_tab_active(nu_obj_t *tv);
nu_obj_t *nu_tabview_get_content(nu_obj_t *tv);
nu_obj_t *nu_tabview_get_tab_bar(nu_obj_t *tv);
