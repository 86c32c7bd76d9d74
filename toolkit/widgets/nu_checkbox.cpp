// The check box widget.
#include "toolkit/widgets/nu_checkbox.h"

#include "toolkit/core/nu_base.h"
#include "toolkit/core/nu_display.h"
#include "toolkit/core/nu_text.h"
#include <stdint.h>
#include <string.h>

static void checkbox_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void checkbox_destructor(const nu_obj_class_t *, nu_obj_t *obj);
static void checkbox_event(const nu_obj_class_t *, nu_event_t *e);

// Both default sizes follow the content, so the box takes its size from the GET_SELF_SIZE answer.
// The instance size must be that of nu_checkbox_t, or the cast in cb_of would reach past the
// object.
const nu_obj_class_t nu_checkbox_class = {&nu_obj_class, checkbox_constructor, checkbox_destructor, checkbox_event,
                                          NULL, "checkbox", NU_SIZE_CONTENT, NU_SIZE_CONTENT,
                                          NU_OBJ_CLASS_EDITABLE_INHERIT, NU_OBJ_CLASS_GROUP_DEF_TRUE,
                                          sizeof(nu_checkbox_t), 0};

// Valid only for objects created with this class or one derived from it. It also drops const, so
// that the getter can share it.
static nu_checkbox_t *cb_of(const nu_obj_t *obj) {
    return reinterpret_cast<nu_checkbox_t *>(const_cast<nu_obj_t *>(obj));
}

nu_obj_t *nu_checkbox_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_checkbox_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

// The size is refreshed because it depends on the text, and the redraw is asked for separately
// because a new text can measure the same as the old one.
static void changed(nu_obj_t *obj) {
    nu_obj_refresh_self_size(obj);
    nu_obj_invalidate(obj);
}

// Stores a private copy of the text. NULL keeps the current text but still refreshes the size and
// redraws.
void nu_checkbox_set_text(nu_obj_t *obj, const char *text) {
    nu_checkbox_t *c = cb_of(obj);
    if (text != NULL) {
        size_t n = strlen(text) + 1;
        // A borrowed text was not allocated here, so it gets a fresh buffer instead of a resize.
        // The old text is left untouched, so passing that same pointer in still copies correctly.
        if (c->static_txt) {
            c->txt = static_cast<char *>(nu_malloc(n));
            NU_CHECK(c->txt != NULL, "check box text allocation failed");
            memcpy(c->txt, text, n);
        } else {
            // A text inside the check box's own buffer is copied out before
            // the buffer is resized under it.
            uintptr_t own = (uintptr_t)c->txt, at = (uintptr_t)text;
            // The upper bound is inclusive because a pointer to the terminator is a valid empty
            // text: with "Check" stored at address 100, anything from 100 to 105 counts as inside.
            char *src = c->txt != NULL && at >= own && at <= own + strlen(c->txt) ? nu_strdup(text)
                                                                                  : const_cast<char *>(text);
            NU_CHECK(src != NULL, "check box text allocation failed");
            c->txt = static_cast<char *>(nu_realloc(c->txt, n));
            NU_CHECK(c->txt != NULL, "check box text allocation failed");
            memcpy(c->txt, src, n);
            if (src != text) nu_free(src);
        }
        c->static_txt = 0;
    }
    changed(obj);
}

// Keeps the pointer itself, so the text must stay valid and unchanged while it is shown. NULL is
// accepted: it measures as an empty text and no label is drawn.
void nu_checkbox_set_text_static(nu_obj_t *obj, const char *text) {
    nu_checkbox_t *c = cb_of(obj);
    // An owned buffer is released, except when the same pointer is handed back, since freeing it
    // would destroy the text about to be shown.
    if (!c->static_txt && c->txt != text) nu_free(c->txt);
    c->txt = const_cast<char *>(text);
    c->static_txt = 1;
    changed(obj);
}

// The result points at the stored text, not a copy, so a later change of text or the box's
// deletion can make it invalid.
const char *nu_checkbox_get_text(const nu_obj_t *obj) { return cb_of(obj)->txt; }

static void checkbox_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_checkbox_t *c = cb_of(obj);
    // The default text is a literal, so it must be marked as borrowed or the first text change
    // would try to resize it.
    c->static_txt = 1;
    c->txt = const_cast<char *>("Check box");
    nu_obj_add_flag(obj, NU_OBJ_FLAG_CLICKABLE | NU_OBJ_FLAG_CHECKABLE | NU_OBJ_FLAG_SCROLL_ON_FOCUS);
    nu_obj_remove_flag(obj, NU_OBJ_FLAG_SCROLLABLE);
}

static void checkbox_destructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_checkbox_t *c = cb_of(obj);
    if (!c->static_txt) nu_free(c->txt);
    c->txt = NULL;
}

// The text's size on one unlimited line, and the font's line height.
static nu_point_t text_size(nu_obj_t *obj, int32_t *line_height) {
    const nu_font_t *font = static_cast<const nu_font_t *>(nu_obj_get_style_text_font(obj, NU_PART_MAIN));
    *line_height = nu_font_get_line_height(font);
    nu_point_t s;
    nu_text_get_size(&s, cb_of(obj)->txt != NULL ? cb_of(obj)->txt : "", font,
                     nu_obj_get_style_text_letter_space(obj, NU_PART_MAIN),
                     nu_obj_get_style_text_line_space(obj, NU_PART_MAIN), NU_COORD_MAX, NU_TEXT_FLAG_NONE);
    return s;
}

// Marker and text side by side, without the main part's own padding. With line height 16,
// indicator padding 2 on each side, a 60 by 16 text and a gap of 8, this gives 16 + 4 + 60 + 8 =
// 88 wide and 20 high.
static void get_self_size(nu_obj_t *obj, nu_point_t *p) {
    int32_t h;
    nu_point_t t = text_size(obj, &h);
    p->x = h + nu_obj_get_style_pad_left(obj, NU_PART_INDICATOR) + nu_obj_get_style_pad_right(obj, NU_PART_INDICATOR) +
           t.x + nu_obj_get_style_pad_column(obj, NU_PART_MAIN);
    int32_t marker_h =
        h + nu_obj_get_style_pad_top(obj, NU_PART_INDICATOR) + nu_obj_get_style_pad_bottom(obj, NU_PART_INDICATOR);
    p->y = marker_h > t.y ? marker_h : t.y;
}

static void draw_main(nu_obj_t *obj, nu_layer_t *layer) {
    int32_t h;
    nu_point_t t = text_size(obj, &h);
    bool rtl = nu_obj_get_style_base_dir(obj, NU_PART_MAIN) == 1;
    int32_t border = nu_obj_get_style_border_width(obj, NU_PART_MAIN);
    int32_t top = border + nu_obj_get_style_pad_top(obj, NU_PART_MAIN);
    int32_t inset = rtl ? nu_obj_get_style_pad_right(obj, NU_PART_MAIN)
                        : border + nu_obj_get_style_pad_left(obj, NU_PART_MAIN);
    int32_t mw = h + nu_obj_get_style_pad_left(obj, NU_PART_INDICATOR) +
                 nu_obj_get_style_pad_right(obj, NU_PART_INDICATOR);
    int32_t mh = h + nu_obj_get_style_pad_top(obj, NU_PART_INDICATOR) +
                 nu_obj_get_style_pad_bottom(obj, NU_PART_INDICATOR);
    nu_area_t marker;
    if (rtl) {
        marker.x2 = obj->coords.x2 - inset;
        marker.x1 = marker.x2 - mw + 1;
    } else {
        marker.x1 = obj->coords.x1 + inset;
        // Area edges are inclusive, hence the - 1: a marker 20 wide starting at 10 ends at 29.
        marker.x2 = marker.x1 + mw - 1;
    }
    marker.y1 = obj->coords.y1 + top;
    marker.y2 = marker.y1 + mh - 1;

    nu_draw_rect_dsc_t rd;
    nu_draw_rect_dsc_init(&rd);
    nu_obj_init_draw_rect_dsc(obj, NU_PART_INDICATOR, &rd);
    // Only this copy takes the style's transform size. The text is placed from the unchanged
    // marker, so it does not shift when the drawn marker grows or shrinks.
    nu_area_t grown = marker;
    nu_area_increase(&grown, nu_obj_get_style_transform_width(obj, NU_PART_INDICATOR),
                     nu_obj_get_style_transform_height(obj, NU_PART_INDICATOR));
    nu_draw_rect(layer, &rd, &grown);

    nu_checkbox_t *c = cb_of(obj);
    if (c->txt == NULL) return;
    nu_draw_label_dsc_t ld;
    nu_draw_label_dsc_init(&ld);
    nu_obj_init_draw_label_dsc(obj, NU_PART_MAIN, &ld);
    ld.text = c->txt;
    int32_t gap = nu_obj_get_style_pad_column(obj, NU_PART_MAIN);
    nu_area_t ta;
    if (rtl) {
        ta.x2 = marker.x1 - gap;
        ta.x1 = ta.x2 - t.x;
    } else {
        ta.x1 = marker.x2 + gap;
        ta.x2 = ta.x1 + t.x;
    }
    // Centres the first text line on the marker: a marker 20 high and a line of 16 give an offset
    // of 2. Further lines run on below it.
    ta.y1 = obj->coords.y1 + top + (mh - h) / 2;
    ta.y2 = ta.y1 + t.y;
    nu_draw_label(layer, &ld, &ta);
}

static void checkbox_event(const nu_obj_class_t *, nu_event_t *e) {
    // The base class handles the event first, and any result but OK ends handling before the
    // object is touched again.
    if (nu_obj_event_base(&nu_checkbox_class, e) != NU_RESULT_OK) return;
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    switch (nu_event_get_code(e)) {
    case NU_EVENT_GET_SELF_SIZE: get_self_size(obj, static_cast<nu_point_t *>(nu_event_get_param(e))); break;
    case NU_EVENT_REFR_EXT_DRAW_SIZE:
        // The marker can be drawn larger than its layout box, so the extra room it needs around
        // the object is reported here.
        nu_event_set_ext_draw_size(e, nu_obj_calculate_ext_draw_size(obj, NU_PART_INDICATOR));
        break;
    case NU_EVENT_DRAW_MAIN: draw_main(obj, static_cast<nu_layer_t *>(nu_event_get_layer(e))); break;
    default: break;
    }
}
