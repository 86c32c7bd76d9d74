// The button widget.
#include "toolkit/widgets/nu_button.h"

#include "toolkit/core/nu_obj_style.h"

// Defines the button as a plain base object with no event handler or record of its own. The
// constructor only swaps scrolling for being scrolled into view on focus, and creation allocates
// first, then initializes.
static void button_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_obj_remove_flag(obj, NU_OBJ_FLAG_SCROLLABLE);
    nu_obj_add_flag(obj, NU_OBJ_FLAG_SCROLL_ON_FOCUS);
}

const nu_obj_class_t nu_button_class = {&nu_obj_class, button_constructor, NULL, NULL, NULL, "btn",
                                        NU_SIZE_CONTENT, NU_SIZE_CONTENT, NU_OBJ_CLASS_EDITABLE_INHERIT,
                                        NU_OBJ_CLASS_GROUP_DEF_TRUE, sizeof(nu_obj_t), 0};

nu_obj_t *nu_button_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_button_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}
