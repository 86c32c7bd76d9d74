// The list and its rows.
#include "toolkit/widgets/nu_list.h"

#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/widgets/nu_button.h"
#include "toolkit/widgets/nu_image.h"
#include "toolkit/widgets/nu_label.h"

// Builds a column whose rows are labels or buttons with classes of their own. A button row holds
// an optional image followed by an optional label, and no pointer to either is kept. The text
// getter and setter therefore look the label up among the button's children each time.
#define PCT100 (NU_COORD_TYPE_SPEC | 100)

const nu_obj_class_t nu_list_class = {&nu_obj_class, NULL, NULL, NULL, NULL, "list", 195, 260,
                                      NU_OBJ_CLASS_EDITABLE_INHERIT, NU_OBJ_CLASS_GROUP_DEF_INHERIT,
                                      sizeof(nu_obj_t), 0};
// Deriving from the label class lets the label functions work on a text row. The width is written
// as a constant because it goes into a static class record.
const nu_obj_class_t nu_list_text_class = {&nu_label_class, NULL, NULL, NULL, NULL, "list-text", PCT100,
                                           NU_SIZE_CONTENT, NU_OBJ_CLASS_EDITABLE_INHERIT,
                                           NU_OBJ_CLASS_GROUP_DEF_INHERIT, 0, 0};
const nu_obj_class_t nu_list_button_class = {&nu_button_class, NULL, NULL, NULL, NULL, "list-btn", PCT100,
                                             NU_SIZE_CONTENT, NU_OBJ_CLASS_EDITABLE_INHERIT,
                                             NU_OBJ_CLASS_GROUP_DEF_INHERIT, 0, 0};

static nu_obj_t *make(const nu_obj_class_t *c, nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(c, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

nu_obj_t *nu_list_create(nu_obj_t *parent) {
    nu_obj_t *list = make(&nu_list_class, parent);
    nu_obj_set_flex_flow(list, NU_FLEX_FLOW_COLUMN);
    return list;
}

nu_obj_t *nu_list_add_text(nu_obj_t *list, const char *txt) {
    nu_obj_t *l = make(&nu_list_text_class, list);
    nu_label_set_text(l, txt);
    return l;
}

nu_obj_t *nu_list_add_button(nu_obj_t *list, const void *icon, const char *txt) {
    nu_obj_t *btn = make(&nu_list_button_class, list);
    nu_obj_set_flex_flow(btn, NU_FLEX_FLOW_ROW);
    // The icon is created before the label, so it comes first in the row. With both arguments NULL
    // the button stays empty.
    if (icon != NULL) {
        nu_obj_t *img = nu_image_create(btn);
        nu_image_set_src(img, icon);
    }
    if (txt != NULL) {
        nu_obj_t *l = nu_label_create(btn);
        nu_label_set_text(l, txt);
        nu_label_set_long_mode(l, NU_LABEL_LONG_SCROLL_CIRCULAR);
        // The label takes the width the icon leaves free, and a text too long for it scrolls
        // round.
        nu_obj_set_flex_grow(l, 1);
    }
    return btn;
}

const char *nu_list_get_button_text(nu_obj_t *, nu_obj_t *btn) {
    // Index 0 means the first label child, so an icon in front of it doesn't matter. Without a
    // label the answer is an empty string, not NULL.
    nu_obj_t *l = nu_obj_get_child_by_type(btn, 0, &nu_label_class);
    return l != NULL ? nu_label_get_text(l) : "";
}

void nu_list_set_button_text(nu_obj_t *, nu_obj_t *btn, const char *txt) {
    nu_obj_t *l = nu_obj_get_child_by_type(btn, 0, &nu_label_class);
    // No label is created here: a button added without text stays without one.
    if (l != NULL) nu_label_set_text(l, txt);
}
