// The message box and its parts.
#include "toolkit/widgets/nu_msgbox.h"

#include "toolkit/core/nu_display.h"
#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/core/nu_obj_style.h"
#include "toolkit/widgets/nu_image.h"
#include "toolkit/widgets/nu_label.h"

// A hundred per cent, as a constant for the class records.
#define PCT100 (NU_COORD_TYPE_SPEC | 100)

// The seven classes derive from nu_obj_class and differ just in name, width, height, group setting
// and record size. The record size must match the struct the object is later read as.
#define PART_CLASS(var, cname, w, h, group, size)                                                              \
    const nu_obj_class_t var = {&nu_obj_class, NULL, NULL, NULL, NULL, cname, w, h, NU_OBJ_CLASS_EDITABLE_INHERIT, \
                                group, size, 0}

// The box alone has a record larger than nu_obj_t; the parts carry no fields of their own.
PART_CLASS(nu_msgbox_class, "msgbox", 260, NU_SIZE_CONTENT, NU_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(nu_msgbox_t));
PART_CLASS(nu_msgbox_header_class, "msgbox-header", PCT100, 43, NU_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(nu_obj_t));
PART_CLASS(nu_msgbox_content_class, "msgbox-content", PCT100, NU_SIZE_CONTENT, NU_OBJ_CLASS_GROUP_DEF_INHERIT,
           sizeof(nu_obj_t));
PART_CLASS(nu_msgbox_footer_class, "msgbox-footer", PCT100, 43, NU_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(nu_obj_t));
// The two button classes use GROUP_DEF_TRUE, where the box and its other parts take the inherited
// group setting.
PART_CLASS(nu_msgbox_header_button_class, "msgbox-header-button", 43, PCT100, NU_OBJ_CLASS_GROUP_DEF_TRUE,
           sizeof(nu_obj_t));
PART_CLASS(nu_msgbox_footer_button_class, "msgbox-footer-button", NU_SIZE_CONTENT, PCT100,
           NU_OBJ_CLASS_GROUP_DEF_TRUE, sizeof(nu_obj_t));
PART_CLASS(nu_msgbox_backdrop_class, "msgbox-backdrop", PCT100, PCT100, NU_OBJ_CLASS_GROUP_DEF_INHERIT,
           sizeof(nu_obj_t));

// The cast works because nu_obj_t is the first member of nu_msgbox_t. The class is not checked, so
// pass the box itself: a header or footer has no room for the fields read here.
static nu_msgbox_t *mb_of(nu_obj_t *obj) { return reinterpret_cast<nu_msgbox_t *>(obj); }

static nu_obj_t *make(const nu_obj_class_t *c, nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(c, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

nu_obj_t *nu_msgbox_create(nu_obj_t *parent) {
    bool modal = parent == NULL;
    if (modal) {
        parent = make(&nu_msgbox_backdrop_class, nu_display_get_layer_top(nu_display_get_default()));
        nu_obj_remove_flag(parent, NU_OBJ_FLAG_IGNORE_LAYOUT);
        nu_obj_set_size(parent, nu_pct(100), nu_pct(100));
    }
    nu_obj_t *box = make(&nu_msgbox_class, parent);
    // Marks a box whose backdrop was made here; dialog_of needs this mark before it will delete
    // the parent along with the box.
    if (modal) nu_obj_add_flag(box, NU_OBJ_FLAG_WIDGET_1);
    nu_obj_set_flex_flow(box, NU_FLEX_FLOW_COLUMN);
    nu_msgbox_t *m = mb_of(box);
    // The content exists from the start, while header, footer and title stay null until the first
    // call that needs them.
    m->content = make(&nu_msgbox_content_class, box);
    nu_obj_set_flex_flow(m->content, NU_FLEX_FLOW_COLUMN);
    nu_obj_align(box, NU_ALIGN_CENTER, 0, 0);
    return box;
}

static nu_obj_t *header_of(nu_obj_t *obj) {
    nu_msgbox_t *m = mb_of(obj);
    if (m->header == NULL) {
        m->header = make(&nu_msgbox_header_class, obj);
        // A third of the display's dots per inch, rounded down: 130 gives 43, the same height as
        // in the class record.
        nu_obj_set_size(m->header, nu_pct(100), (int32_t)nu_display_get_dpi(nu_obj_get_display(obj)) / 3);
        nu_obj_set_flex_flow(m->header, NU_FLEX_FLOW_ROW);
        nu_obj_set_flex_align(m->header, NU_FLEX_ALIGN_START, NU_FLEX_ALIGN_CENTER, NU_FLEX_ALIGN_CENTER);
        // The content was made before the header, so the header has to be moved to the front or
        // the column would show it underneath.
        nu_obj_move_to_index(m->header, 0);
    }
    return m->header;
}

nu_obj_t *nu_msgbox_add_title(nu_obj_t *obj, const char *title) {
    nu_msgbox_t *m = mb_of(obj);
    nu_obj_t *header = header_of(obj);
    if (m->title == NULL) {
        m->title = nu_label_create(header);
        // The title is the one header child given a grow factor here, so it takes the spare width
        // and pushes later buttons to the far end of the row.
        nu_obj_set_flex_grow(m->title, 1);
    }
    // A second call reuses the label and just replaces its text.
    nu_label_set_text(m->title, title);
    return m->title;
}

nu_obj_t *nu_msgbox_add_header_button(nu_obj_t *obj, const void *icon) {
    // An empty title is made first so that it stays in front of the buttons; a later
    // nu_msgbox_add_title then fills this same label.
    if (mb_of(obj)->header == NULL) nu_msgbox_add_title(obj, "");
    nu_obj_t *btn = make(&nu_msgbox_header_button_class, mb_of(obj)->header);
    if (icon != NULL) {
        nu_obj_t *img = nu_image_create(btn);
        nu_image_set_src(img, icon);
        nu_obj_align(img, NU_ALIGN_CENTER, 0, 0);
    }
    return btn;
}

// Each call adds one more label below the earlier ones; nothing is replaced.
nu_obj_t *nu_msgbox_add_text(nu_obj_t *obj, const char *text) {
    nu_obj_t *l = nu_label_create(mb_of(obj)->content);
    nu_label_set_text(l, text);
    nu_obj_set_width(l, nu_pct(100));
    return l;
}

nu_obj_t *nu_msgbox_add_footer_button(nu_obj_t *obj, const char *text) {
    nu_msgbox_t *m = mb_of(obj);
    // Made with the first button and left as the last child, which places it below the content.
    if (m->footer == NULL) {
        m->footer = make(&nu_msgbox_footer_class, obj);
        nu_obj_set_flex_flow(m->footer, NU_FLEX_FLOW_ROW);
        nu_obj_set_flex_align(m->footer, NU_FLEX_ALIGN_SPACE_EVENLY, NU_FLEX_ALIGN_CENTER, NU_FLEX_ALIGN_CENTER);
    }
    nu_obj_t *btn = make(&nu_msgbox_footer_button_class, m->footer);
    if (text != NULL) {
        nu_obj_t *l = nu_label_create(btn);
        nu_label_set_text(l, text);
        nu_obj_align(l, NU_ALIGN_CENTER, 0, 0);
    }
    return btn;
}

static void close_click_cb(nu_event_t *e) {
    nu_obj_t *btn = nu_event_get_current_target_obj(e);
    // The two steps up go from button to header to box, so the button must stay a direct child of
    // the header. The delete is asynchronous because the button is still handling its own click.
    nu_msgbox_close_async(nu_obj_get_parent(nu_obj_get_parent(btn)));
}

nu_obj_t *nu_msgbox_add_close_button(nu_obj_t *obj) {
    nu_obj_t *btn = nu_msgbox_add_header_button(obj, NU_SYMBOL_CLOSE);
    nu_obj_add_event_cb(btn, close_click_cb, NU_EVENT_CLICKED, NULL);
    return btn;
}

// Null until a title or header button has been added; the footer and title getters likewise return
// null before first use.
nu_obj_t *nu_msgbox_get_header(nu_obj_t *obj) { return mb_of(obj)->header; }
nu_obj_t *nu_msgbox_get_footer(nu_obj_t *obj) { return mb_of(obj)->footer; }
nu_obj_t *nu_msgbox_get_content(nu_obj_t *obj) { return mb_of(obj)->content; }
nu_obj_t *nu_msgbox_get_title(nu_obj_t *obj) { return mb_of(obj)->title; }

// What closing deletes: the backdrop made for the box, else the box alone
// (a moved box, or WIDGET_1 set by a script, leaves its parent alone).
static nu_obj_t *dialog_of(nu_obj_t *mbox) {
    nu_obj_t *parent = nu_obj_get_parent(mbox);
    // Both tests are needed: the flag stays set when the box is moved elsewhere, and the class
    // alone would also match a box that a caller placed in an existing backdrop.
    if (nu_obj_has_flag(mbox, NU_OBJ_FLAG_WIDGET_1) && parent != NULL &&
        parent->obj_class == &nu_msgbox_backdrop_class)
        return parent;
    return mbox;
}

void nu_msgbox_close(nu_obj_t *mbox) { nu_obj_delete(dialog_of(mbox)); }
// The form to use from an event handler of the box or its children, as close_click_cb does.
void nu_msgbox_close_async(nu_obj_t *mbox) { nu_obj_delete_async(dialog_of(mbox)); }
