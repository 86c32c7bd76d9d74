// The window widget.
#include "toolkit/widgets/nu_win.h"

#include "toolkit/core/nu_display.h"
#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/core/nu_obj_style.h"
#include "toolkit/widgets/nu_button.h"
#include "toolkit/widgets/nu_image.h"
#include "toolkit/widgets/nu_label.h"

// Builds a window out of ordinary objects: the constructor gives it a header row and then a
// content area, stacked in a column. The accessors find these two by child index, so the order of
// creation in the constructor is what they depend on. Titles and buttons are appended to the
// header row in the order of the calls.
static void win_constructor(const nu_obj_class_t *, nu_obj_t *obj);

const nu_obj_class_t nu_win_class = {&nu_obj_class, win_constructor, NULL, NULL, NULL, "win",
                                     NU_COORD_TYPE_SPEC | 100, NU_COORD_TYPE_SPEC | 100,
                                     NU_OBJ_CLASS_EDITABLE_INHERIT, NU_OBJ_CLASS_GROUP_DEF_INHERIT,
                                     sizeof(nu_obj_t), 0};

nu_obj_t *nu_win_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_win_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

static void win_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_obj_t *parent = nu_obj_get_parent(obj);
    nu_obj_set_size(obj, nu_obj_get_width(parent), nu_obj_get_height(parent));
    nu_obj_set_flex_flow(obj, NU_FLEX_FLOW_COLUMN);
    nu_obj_t *header = nu_obj_create(obj);
    // The header is half the display's dots per inch high, about half an inch: 130 dpi gives 65
    // pixels.
    nu_obj_set_size(header, nu_pct(100), (int32_t)nu_display_get_dpi(nu_obj_get_display(obj)) / 2);
    nu_obj_set_flex_flow(header, NU_FLEX_FLOW_ROW);
    nu_obj_set_flex_align(header, NU_FLEX_ALIGN_START, NU_FLEX_ALIGN_CENTER, NU_FLEX_ALIGN_CENTER);
    nu_obj_t *content = nu_obj_create(obj);
    // The content grows into the height the header leaves over.
    nu_obj_set_flex_grow(content, 1);
    nu_obj_set_width(content, nu_pct(100));
}

nu_obj_t *nu_win_get_header(nu_obj_t *win) { return nu_obj_get_child(win, 0); }
nu_obj_t *nu_win_get_content(nu_obj_t *win) { return nu_obj_get_child(win, 1); }

nu_obj_t *nu_win_add_title(nu_obj_t *win, const char *txt) {
    nu_obj_t *title = nu_label_create(nu_win_get_header(win));
    nu_label_set_long_mode(title, NU_LABEL_LONG_DOT);
    nu_label_set_text(title, txt);
    // The title takes the row's spare width, so buttons added after it end up at the far edge and
    // those added before it stay in front.
    nu_obj_set_flex_grow(title, 1);
    return title;
}

nu_obj_t *nu_win_add_button(nu_obj_t *win, const void *icon, int32_t btn_w) {
    nu_obj_t *btn = nu_button_create(nu_win_get_header(win));
    nu_obj_set_size(btn, btn_w, nu_pct(100));
    if (icon != NULL) {
        nu_obj_t *img = nu_image_create(btn);
        nu_image_set_src(img, icon);
        nu_obj_align(img, NU_ALIGN_CENTER, 0, 0);
    }
    return btn;
}
