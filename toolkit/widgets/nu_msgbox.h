// The message box: a dialog of an optional header (title and buttons), a
// content of text lines and an optional footer of buttons; made without a
// parent it is modal, over a full-screen backdrop on the top layer.
#pragma once

#include "toolkit/core/nu_obj.h"

#ifndef NU_SYMBOL_CLOSE
#define NU_SYMBOL_CLOSE "\xEF\x80\x8D"
#endif

typedef struct {
    nu_obj_t obj;
    nu_obj_t *header;
    nu_obj_t *content;
    nu_obj_t *footer;
    nu_obj_t *title;
} nu_msgbox_t;
static_assert(__builtin_offsetof(nu_msgbox_t, header) == sizeof(nu_obj_t) &&
                  __builtin_offsetof(nu_msgbox_t, title) == sizeof(nu_obj_t) + 24,
              "message box record layout");

extern const nu_obj_class_t nu_msgbox_class;
extern const nu_obj_class_t nu_msgbox_header_class;
extern const nu_obj_class_t nu_msgbox_content_class;
extern const nu_obj_class_t nu_msgbox_footer_class;
extern const nu_obj_class_t nu_msgbox_header_button_class;
extern const nu_obj_class_t nu_msgbox_footer_button_class;
extern const nu_obj_class_t nu_msgbox_backdrop_class;

nu_obj_t *nu_msgbox_create(nu_obj_t *parent);
nu_obj_t *nu_msgbox_add_title(nu_obj_t *obj, const char *title);
nu_obj_t *nu_msgbox_add_header_button(nu_obj_t *obj, const void *icon);
nu_obj_t *nu_msgbox_add_text(nu_obj_t *obj, const char *text);
nu_obj_t *nu_msgbox_add_footer_button(nu_obj_t *obj, const char *text);
nu_obj_t *nu_msgbox_add_close_button(nu_obj_t *obj);
nu_obj_t *nu_msgbox_get_header(nu_obj_t *obj);
nu_obj_t *nu_msgbox_get_footer(nu_obj_t *obj);
nu_obj_t *nu_msgbox_get_content(nu_obj_t *obj);
nu_obj_t *nu_msgbox_get_title(nu_obj_t *obj);
void nu_msgbox_close(nu_obj_t *mbox);
void nu_msgbox_close_async(nu_obj_t *mbox);
