// Drop-down and its list: the options text, opening on the screen in the
// direction that fits, selection by pointer, keys and encoder, and the
// drawing of the button and of the pressed and selected options.
#include "toolkit/widgets/nu_dropdown.h"
#include "toolkit/core/nu_group.h"
#include "toolkit/core/nu_indev.h"
#include "toolkit/core/nu_scroll.h"
#include "toolkit/core/nu_text.h"
#include "toolkit/draw/nu_draw_image.h"
#include "toolkit/core/nu_services.h"
#include "toolkit/draw/nu_image_decoder.h"
#include "toolkit/widgets/nu_item_state.h"
#include "toolkit/widgets/nu_label.h"

// Implements a button widget and a separate list widget that point at one another; the list sits
// on the screen, not inside the button, so either side clears the link when it is destroyed.
// Options live in one string with '\n' between them, and the list shows it through a single label.
// Two indices carry the selection: sel_opt_id follows keys and encoder while the list is open,
// sel_opt_id_orig holds the accepted choice. Input reaches dropdown_event or list_event, which
// move the indices, open or close the list and send VALUE_CHANGED; the drawing code reads the same
// fields.
static void dropdown_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void dropdown_destructor(const nu_obj_class_t *, nu_obj_t *obj);
static void dropdown_event(const nu_obj_class_t *, nu_event_t *e);
static void list_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void list_destructor(const nu_obj_class_t *, nu_obj_t *obj);
static void list_event(const nu_obj_class_t *, nu_event_t *e);

const nu_obj_class_t nu_dropdown_class = {&nu_obj_class, dropdown_constructor, dropdown_destructor, dropdown_event,
                                          NULL, "dropdown", 130, NU_SIZE_CONTENT, NU_OBJ_CLASS_EDITABLE_TRUE,
                                          NU_OBJ_CLASS_GROUP_DEF_TRUE, sizeof(nu_dropdown_t), 0};
const nu_obj_class_t nu_dropdownlist_class = {&nu_obj_class, list_constructor, list_destructor, list_event, NULL,
                                              "dropdown-list", 0, 0, NU_OBJ_CLASS_EDITABLE_INHERIT,
                                              NU_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(nu_dropdown_list_t), 0};

static const char default_options[] = "Option 1\nOption 2\nOption 3";

// The cast works because obj is the first member of nu_dropdown_t. Nothing checks the class, so
// pass drop-down objects only; it also drops const, which lets the getters share it.
static nu_dropdown_t *dd_of(const nu_obj_t *obj) {
    return reinterpret_cast<nu_dropdown_t *>(const_cast<nu_obj_t *>(obj));
}
// NULL once the button's destructor has cut the link, so callers check it before use.
static nu_obj_t *dd_of_list(const nu_obj_t *list) { return reinterpret_cast<const nu_dropdown_list_t *>(list)->dropdown; }
// Relies on the label being child 0, as list_constructor creates it. Accepts a NULL list so that
// callers can pass d->list unchecked.
static nu_obj_t *label_of_list(const nu_obj_t *list) { return list != NULL ? nu_obj_get_child(list, 0) : NULL; }

static void invalidate_both(nu_obj_t *obj) {
    nu_obj_invalidate(obj);
    if (dd_of(obj)->list != NULL) nu_obj_invalidate(dd_of(obj)->list);
}

// Counts separators plus one: "A\nB" gives 2, a trailing '\n' adds an empty last option, and an
// empty string still counts as one option.
static uint32_t count_options(const char *txt) {
    uint32_t n = 1;
    for (; *txt; txt++)
        if (*txt == '\n') n++;
    return n;
}

// Byte index where option `id` starts, or the text's end with fewer.
static uint32_t option_start(const char *txt, uint32_t id) {
    // With "A\nBC\nD", id 2 stops after the second '\n' and gives 5; id 9 runs out of lines and
    // gives the length, 6.
    uint32_t i = 0, line = 0;
    while (txt[i] != '\0' && line < id)
        if (txt[i++] == '\n') line++;
    return line == id ? i : (uint32_t)nu_strlen(txt);
}

nu_obj_t *nu_dropdown_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_dropdown_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

void nu_dropdown_set_text(nu_obj_t *obj, const char *txt) {
    NU_CHECK_NULL(obj);
    // Compares pointers, not contents: a buffer changed in place and passed again causes no
    // redraw. The pointer itself is stored, so the text must outlive its use here.
    if (dd_of(obj)->text == txt) return;
    dd_of(obj)->text = txt;
    nu_obj_invalidate(obj);
}

// Frees only a string the widget allocated. It leaves static_txt and option_cnt as they were, so
// the caller must set them to match the string it stores next.
static void free_options(nu_dropdown_t *d) {
    if (!d->static_txt) nu_free(d->options);
    d->options = NULL;
}

void nu_dropdown_set_options(nu_obj_t *obj, const char *options) {
    NU_CHECK_NULL(obj);
    NU_CHECK_NULL(options);
    nu_dropdown_t *d = dd_of(obj);
    size_t len = nu_strlen(options);
    char *copy = static_cast<char *>(nu_malloc(len + 1));
    // The copy is made before the old string is freed, so options may point into the widget's
    // current string.
    nu_memcpy(copy, options, len + 1);
    free_options(d);
    d->options = copy;
    d->static_txt = 0;
    d->option_cnt = count_options(copy);
    d->sel_opt_id = d->sel_opt_id_orig = 0;
    // The label is given the string without a copy, so an open list must get the new pointer at
    // once. A closed list gets it in nu_dropdown_open.
    if (d->list != NULL && nu_dropdown_is_open(obj)) nu_label_set_text_static(label_of_list(d->list), d->options);
    invalidate_both(obj);
}

void nu_dropdown_set_options_static(nu_obj_t *obj, const char *options) {
    NU_CHECK_NULL(obj);
    NU_CHECK_NULL(options);
    nu_dropdown_t *d = dd_of(obj);
    free_options(d);
    // The caller keeps ownership and must keep the string alive while it is set. The const is cast
    // away only to fit the field; static_txt keeps free_options from releasing it.
    d->options = const_cast<char *>(options);
    d->static_txt = 1;
    d->option_cnt = count_options(options);
    d->sel_opt_id = d->sel_opt_id_orig = 0;
    if (d->list != NULL && nu_dropdown_is_open(obj)) nu_label_set_text_static(label_of_list(d->list), d->options);
    invalidate_both(obj);
}

// Builds a new string with the option inserted before index pos, or appended when pos is at or
// past the count. The result is always an owned copy, so a static string turns into an allocated
// one here.
void nu_dropdown_add_option(nu_obj_t *obj, const char *option, uint32_t pos) {
    NU_CHECK_NULL(obj);
    NU_CHECK_NULL(option);
    nu_dropdown_t *d = dd_of(obj);
    const char *old = d->options != NULL ? d->options : "";
    size_t old_len = nu_strlen(old), ins_len = nu_strlen(option);
    char *buf = static_cast<char *>(nu_malloc(old_len + ins_len + 4));
    nu_memcpy(buf, old, old_len);
    buf[old_len] = '\0';
    uint32_t cnt = d->options != NULL ? d->option_cnt : 0;
    // For "A\nB", pos 1 gives offset 2 and the result "A\nX\nB"; pos 2 or NU_DROPDOWN_POS_LAST
    // gives offset 3 and "A\nB\nX".
    uint32_t at = pos == NU_DROPDOWN_POS_LAST ? (uint32_t)old_len : option_start(buf, pos);
    // Between: the option and a '\n'; at the end: a '\n' before it (unless
    // the list was empty).
    char ins[2] = {'\n', '\0'};
    size_t o = at;
    // One separator and the terminator are the most that is added to the two lengths, so the 4
    // spare bytes cover them.
    char *out = static_cast<char *>(nu_malloc(old_len + ins_len + 4));
    nu_memcpy(out, buf, at);
    if (at != 0 && pos >= cnt) out[o++] = '\n';
    nu_memcpy(out + o, option, ins_len);
    o += ins_len;
    if (pos < cnt) out[o++] = ins[0];
    nu_memcpy(out + o, buf + at, old_len - at);
    o += old_len - at;
    out[o] = '\0';
    nu_free(buf);
    // The old string is released only now, after its bytes and the new option have been copied, so
    // option may point into it.
    free_options(d);
    d->options = out;
    d->static_txt = 0;
    d->option_cnt = cnt + 1;
    if (d->list != NULL && nu_dropdown_is_open(obj)) nu_label_set_text_static(label_of_list(d->list), d->options);
    invalidate_both(obj);
}

void nu_dropdown_clear_options(nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    nu_dropdown_t *d = dd_of(obj);
    if (d->options == NULL) return;
    free_options(d);
    d->static_txt = 0;
    d->option_cnt = 0;
    d->sel_opt_id = d->sel_opt_id_orig = 0;
    // The label refers to the options string without owning it, so it is pointed at a constant
    // even when the list is hidden.
    if (d->list != NULL) nu_label_set_text_static(label_of_list(d->list), "");
    invalidate_both(obj);
}

// Distance from the top of one option to the next: line height 20 and line space 4 give 24. It is
// kept at 1 or more because id_on_point divides by it and a negative line space could cancel the
// height.
static int32_t label_pitch(const nu_obj_t *label) {
    int32_t p = nu_font_get_line_height(static_cast<const nu_font_t *>(nu_obj_get_style_text_font(label, NU_PART_MAIN))) +
                nu_obj_get_style_text_line_space(label, NU_PART_MAIN);
    return p > 0 ? p : 1;
}

static void position_to_selected(nu_obj_t *obj) {
    nu_dropdown_t *d = dd_of(obj);
    nu_obj_t *label = label_of_list(d->list);
    if (label == NULL) return;
    if (nu_obj_get_height(label) <= nu_obj_get_content_height(obj)) return;
    // The label's lines are evenly spaced, so the offset is a plain product: option 5 at a pitch
    // of 24 scrolls to 120, without animation.
    nu_obj_scroll_to_y(d->list, (int32_t)d->sel_opt_id * label_pitch(label), false);
    nu_obj_invalidate(d->list);
}

// The highest valid option index: 0 without options.
static uint32_t last_option(const nu_dropdown_t *d) { return d->option_cnt ? d->option_cnt - 1 : 0; }

void nu_dropdown_set_selected(nu_obj_t *obj, uint32_t sel_opt) {
    NU_CHECK_NULL(obj);
    nu_dropdown_t *d = dd_of(obj);
    if (d->sel_opt_id == sel_opt) return;
    // Out-of-range values are clamped: with 3 options, 7 selects index 2. Both indices move
    // together, so the choice counts as accepted and a later cancel returns to it. No
    // VALUE_CHANGED is sent from here.
    d->sel_opt_id = d->sel_opt_id_orig = sel_opt < last_option(d) ? sel_opt : last_option(d);
    if (d->list != NULL) position_to_selected(obj);
    nu_obj_invalidate(obj);
}

void nu_dropdown_set_dir(nu_obj_t *obj, uint32_t dir) {
    NU_CHECK_NULL(obj);
    // The field is 4 bits wide, so the mask is applied before comparing as well as before storing.
    if (dd_of(obj)->dir == (dir & 0xF)) return;
    dd_of(obj)->dir = dir & 0xF;
    nu_obj_invalidate(obj);
}

void nu_dropdown_set_symbol(nu_obj_t *obj, const void *symbol) {
    NU_CHECK_NULL(obj);
    // Keeps the pointer, so the symbol text or image must stay alive. NULL removes the symbol, and
    // draw_main then centres the text.
    dd_of(obj)->symbol = symbol;
    nu_obj_invalidate(obj);
}

void nu_dropdown_set_selected_highlight(nu_obj_t *obj, bool en) {
    NU_CHECK_NULL(obj);
    dd_of(obj)->selected_highlight = en ? 1 : 0;
    if (dd_of(obj)->list != NULL) nu_obj_invalidate(dd_of(obj)->list);
}

nu_obj_t *nu_dropdown_get_list(const nu_obj_t *obj) { NU_CHECK_NULL(obj); return dd_of(obj)->list; }
const char *nu_dropdown_get_text(const nu_obj_t *obj) { NU_CHECK_NULL(obj); return dd_of(obj)->text; }
const char *nu_dropdown_get_options(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return dd_of(obj)->options != NULL ? dd_of(obj)->options : "";
}
// Reads the moving index: while the list is open and keys step through it, this can differ from
// the accepted option that nu_dropdown_get_selected_str returns.
uint32_t nu_dropdown_get_selected(const nu_obj_t *obj) { NU_CHECK_NULL(obj); return dd_of(obj)->sel_opt_id; }
uint32_t nu_dropdown_get_option_count(const nu_obj_t *obj) { NU_CHECK_NULL(obj); return dd_of(obj)->option_cnt; }
const void *nu_dropdown_get_symbol(const nu_obj_t *obj) { NU_CHECK_NULL(obj); return dd_of(obj)->symbol; }
bool nu_dropdown_get_selected_highlight(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return dd_of(obj)->selected_highlight;
}
uint32_t nu_dropdown_get_dir(const nu_obj_t *obj) { NU_CHECK_NULL(obj); return dd_of(obj)->dir; }

void nu_dropdown_get_selected_str(const nu_obj_t *obj, char *buf, uint32_t buf_size) {
    NU_CHECK_NULL(obj);
    const nu_dropdown_t *d = dd_of(obj);
    const char *t = d->options != NULL ? d->options : "";
    // Uses the accepted index, so the button text does not change while the user is still browsing
    // the open list.
    nu_item_copy_line(t, option_start(t, d->sel_opt_id_orig), buf, buf_size);
}

static bool same_bytes(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i]) return false;
    return true;
}

// Matches a whole line, byte for byte: "Option" does not match "Option 1". The first of several
// equal options wins, and -1 means no match or no options.
int32_t nu_dropdown_get_option_index(nu_obj_t *obj, const char *option) {
    NU_CHECK_NULL(obj);
    NU_CHECK_NULL(option);
    const char *t = dd_of(obj)->options;
    if (t == NULL) return -1;
    size_t n = nu_strlen(option);
    for (uint32_t id = 0, i = 0;; id++) {
        uint32_t e = i;
        while (t[e] != '\0' && t[e] != '\n') e++;
        if (e - i == n && same_bytes(t + i, option, n)) return (int32_t)id;
        if (t[e] == '\0') return -1;
        i = e + 1;
    }
}

// The list's hidden flag is the open state; no separate field has to be kept in step with it.
bool nu_dropdown_is_open(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    nu_obj_t *list = dd_of(obj)->list;
    return list != NULL && !nu_obj_has_flag(list, NU_OBJ_FLAG_HIDDEN);
}

void nu_dropdown_open(nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    nu_dropdown_t *d = dd_of(obj);
    nu_obj_t *list = d->list;
    if (list == NULL) return;
    nu_obj_add_state(obj, NU_STATE_CHECKED);
    // The button may have moved to another screen since the list was made, so the list is put on
    // the current one, and in front of its siblings there.
    nu_obj_set_parent(list, nu_obj_get_screen(obj));
    nu_obj_move_foreground(list);
    nu_obj_remove_flag(list, NU_OBJ_FLAG_HIDDEN);
    // A READY handler may change the options or delete the widgets. It runs before the label is
    // filled, so new options are picked up below, and both checks stop the function before it
    // touches a deleted object.
    if (nu_obj_send_event(obj, NU_EVENT_READY, NULL) != NU_RESULT_OK) return;
    if (!nu_obj_is_valid(list)) return;
    nu_obj_t *label = label_of_list(list);
    nu_label_set_text_static(label, d->options != NULL ? d->options : "");
    // Returns to content width first, since an earlier opening may have left a fixed width. The
    // layout update then makes the sizes read below current.
    nu_obj_set_width(list, NU_SIZE_CONTENT);
    nu_obj_update_layout(label);
    // Above or below the button, the list is made at least as wide as the button; at its sides it
    // keeps the width of its content.
    if ((d->dir == NU_DIR_TOP || d->dir == NU_DIR_BOTTOM) && nu_obj_get_width(list) <= nu_obj_get_width(obj))
        nu_obj_set_width(list, nu_obj_get_width(obj));
    // The height that shows all options without scrolling: the label plus the list's own padding
    // and both borders.
    int32_t fit = nu_obj_get_height(label) + nu_obj_get_style_pad_top(list, NU_PART_MAIN) +
                  nu_obj_get_style_pad_bottom(list, NU_PART_MAIN) + 2 * nu_obj_get_style_border_width(list, NU_PART_MAIN);
    int32_t v = nu_display_get_vertical_resolution(nu_display_get_default());
    int32_t y1 = obj->coords.y1, y2 = obj->coords.y2, limit = fit;
    uint32_t dir = d->dir;
    // The list flips to the top only if there is more room there. On a 240-high display with the
    // button at y 170 to 200 and fit 100, 300 passes 240 and 170 exceeds 40, so it opens upward
    // with limit 169 and keeps height 100. With the button at 60 to 100 and fit 200, it stays
    // below and is cut to 139.
    if (dir == NU_DIR_BOTTOM && y2 + fit > v) {
        if (y1 > v - y2) {
            dir = NU_DIR_TOP;
            limit = y1 - 1;
        } else {
            limit = v - y2 - 1;
        }
    } else if (dir == NU_DIR_TOP && y1 < fit) {
        if (v - y2 > y1) {
            dir = NU_DIR_BOTTOM;
            limit = v - y2;
        } else {
            limit = y1;
        }
    }
    // The height is set before scrolling to the selection and before aligning, since both depend
    // on it. For left and right, limit is still fit, so the height is not reduced.
    nu_obj_set_height(list, fit < limit ? fit : limit);
    position_to_selected(obj);
    uint8_t align = dir == NU_DIR_TOP ? NU_ALIGN_OUT_TOP_LEFT
                    : dir == NU_DIR_LEFT ? NU_ALIGN_OUT_LEFT_TOP
                    : dir == NU_DIR_RIGHT ? NU_ALIGN_OUT_RIGHT_TOP : NU_ALIGN_OUT_BOTTOM_LEFT;
    nu_obj_align_to(list, obj, align, 0, 0);
    // Brings coords up to date after the alignment; the overflow test below reads them.
    nu_obj_update_layout(d->list);
    if ((dir == NU_DIR_LEFT || dir == NU_DIR_RIGHT) && list->coords.y2 >= v)
        nu_obj_set_y(list, nu_obj_get_y(list) - (list->coords.y2 - (v - 1)));
    // Works out the alignment that applies to this text, then places the label to match, because
    // the list can be wider than the label.
    uint8_t ta = nu_obj_calculate_style_text_align(label, NU_PART_MAIN, nu_label_get_text(label));
    nu_obj_align(label, ta == NU_TEXT_ALIGN_CENTER ? NU_ALIGN_TOP_MID
                        : ta == NU_TEXT_ALIGN_RIGHT ? NU_ALIGN_TOP_RIGHT : NU_ALIGN_TOP_LEFT, 0, 0);
}

void nu_dropdown_close(nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    nu_dropdown_t *d = dd_of(obj);
    nu_obj_remove_state(obj, NU_STATE_CHECKED);
    // Any value not below option_cnt means that no option is pressed; draw_list_post tests it that
    // way.
    d->pr_opt_id = 0xFFFF;
    if (d->list != NULL) nu_obj_add_flag(d->list, NU_OBJ_FLAG_HIDDEN);
    // Sent on every call, even when the list was already hidden. The selection indices are left
    // alone, so a caller that wants to discard browsing must restore sel_opt_id first.
    nu_obj_send_event(obj, NU_EVENT_CANCEL, NULL);
}

static void dropdown_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_dropdown_t *d = dd_of(obj);
    d->symbol = NU_SYMBOL_DOWN;
    d->list = NULL;
    d->text = NULL;
    d->options = NULL;
    d->option_cnt = d->sel_opt_id = d->sel_opt_id_orig = 0;
    d->pr_opt_id = 0xFFFF;
    d->dir = NU_DIR_BOTTOM;
    // Set before the first options call, so that free_options does not try to release anything.
    // The list pointer is cleared above for the same reason: that call tests it.
    d->static_txt = 1;
    d->selected_highlight = 1;
    nu_obj_add_flag(obj, NU_OBJ_FLAG_SCROLL_ON_FOCUS);
    nu_dropdown_set_options_static(obj, default_options);
    nu_obj_t *list = nu_obj_class_create_obj(&nu_dropdownlist_class, nu_obj_get_screen(obj));
    // The back link is set before the list is initialised, and d->list only afterwards, so the
    // list can find its button during init while the button still acts as having no list.
    reinterpret_cast<nu_dropdown_list_t *>(list)->dropdown = obj;
    nu_obj_class_init_obj(list);
    d->list = list;
}

static void dropdown_destructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_dropdown_t *d = dd_of(obj);
    if (d->list != NULL) {
        nu_obj_t *list = d->list;
        // Both links are cut before the delete, so list_destructor and list_event find no button
        // and leave this half-destroyed object alone.
        reinterpret_cast<nu_dropdown_list_t *>(list)->dropdown = NULL;
        d->list = NULL;
        nu_obj_delete(list);
    }
    free_options(d);
}

static void list_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    // Pressing the list must not take focus from the button, because DEFOCUSED closes the list.
    nu_obj_remove_flag(obj, NU_OBJ_FLAG_SCROLL_ON_FOCUS | NU_OBJ_FLAG_CLICK_FOCUSABLE);
    nu_obj_add_flag(obj, NU_OBJ_FLAG_IGNORE_LAYOUT | NU_OBJ_FLAG_HIDDEN);
    nu_label_create(obj);
}

static void list_destructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_obj_t *dd = dd_of_list(obj);
    // The list can be deleted without its button, for instance along with the screen that holds
    // it. Clearing the pointer makes the button's list checks see that it is gone.
    if (dd != NULL) dd_of(dd)->list = NULL;
}

// The option under an absolute y in the open list.
static uint32_t id_on_point(nu_obj_t *obj, int32_t y) {
    const nu_dropdown_t *d = dd_of(obj);
    nu_obj_t *label = label_of_list(d->list);
    if (label == NULL || d->option_cnt == 0) return 0;
    int32_t ls = nu_obj_get_style_text_line_space(label, NU_PART_MAIN);
    // Adding half the line space splits the gap between two neighbours. With the label at 100,
    // line space 4 and pitch 24, y 150 gives 52 / 24 = option 2. The label's coords move as the
    // list scrolls, so no scroll offset is added.
    uint32_t id = (uint32_t)(y - label->coords.y1 + ls / 2) / (uint32_t)label_pitch(label);
    return id < last_option(d) ? id : last_option(d);
}

static bool indev_scrolling(nu_indev_t *dev) { return dev != NULL && nu_indev_get_scroll_obj(dev) != NULL; }

static void leave_editing(nu_obj_t *obj, nu_indev_t *dev) {
    nu_group_t *g = nu_obj_get_group(obj);
    if (dev != NULL && nu_indev_get_type(dev) == NU_INDEV_TYPE_ENCODER && g != NULL) nu_group_set_editing(g, false);
}

static void button_release(nu_obj_t *obj, nu_indev_t *dev) {
    nu_dropdown_t *d = dd_of(obj);
    // A release that ends a scroll is not a click: browsing is undone and the list stays as it is.
    if (indev_scrolling(dev)) {
        d->sel_opt_id = d->sel_opt_id_orig;
        nu_obj_invalidate(obj);
        return;
    }
    if (!nu_dropdown_is_open(obj)) {
        nu_dropdown_open(obj);
        return;
    }
    nu_dropdown_close(obj);
    if (d->sel_opt_id_orig != d->sel_opt_id) {
        // Accepted before the event goes out, so a handler that reads the selected text gets the
        // new option. When the result is not OK the object may be gone, so nothing is touched
        // after it.
        d->sel_opt_id_orig = d->sel_opt_id;
        uint32_t v = d->sel_opt_id;
        if (nu_obj_send_event(obj, NU_EVENT_VALUE_CHANGED, &v) != NU_RESULT_OK) return;
        nu_obj_invalidate(obj);
    }
    leave_editing(obj, dev);
}

// Moves only the browsing index; button_release or the list's release accepts it. On a closed list
// the first step just opens it and diff is dropped.
static void step(nu_obj_t *obj, int64_t diff) {
    nu_dropdown_t *d = dd_of(obj);
    if (!nu_dropdown_is_open(obj)) {
        nu_dropdown_open(obj);
        return;
    }
    // The 64-bit sum keeps a step below zero negative instead of wrapping: index 0 with -1 stays
    // 0, and index 1 with +5 among 3 options ends at 2.
    int64_t n = (int64_t)d->sel_opt_id + diff;
    if (n < 0) n = 0;
    if (n > last_option(d)) n = last_option(d);
    d->sel_opt_id = (uint32_t)n;
    position_to_selected(obj);
}

// The symbol and the shown text.
static void draw_main(nu_obj_t *obj, nu_layer_t *layer) {
    const nu_dropdown_t *d = dd_of(obj);
    int32_t bw = nu_obj_get_style_border_width(obj, NU_PART_MAIN);
    int32_t left = nu_obj_get_style_pad_left(obj, NU_PART_MAIN) + bw;
    int32_t right = nu_obj_get_style_pad_right(obj, NU_PART_MAIN) + bw;
    int32_t top = nu_obj_get_style_pad_top(obj, NU_PART_MAIN) + bw;
    // The symbol sits at the left when the list opens to the left or the base direction is 1; the
    // text then takes the right side.
    bool symbol_left = d->dir == NU_DIR_LEFT || nu_obj_get_style_base_dir(obj, NU_PART_MAIN) == 1;
    char copy[128];
    const char *shown = d->text;
    if (shown == NULL) {
        nu_dropdown_get_selected_str(obj, copy, sizeof copy);
        shown = copy;
    }
    if (d->symbol != NULL) {
        nu_image_src_t type = nu_image_src_get_type(d->symbol);
        // If the image header cannot be read, w and h stay -1 and the area built below has its
        // right edge left of its left edge.
        int32_t w = -1, h = -1;
        if (type == NU_IMAGE_SRC_SYMBOL) {
            nu_draw_label_dsc_t sd;
            nu_draw_label_dsc_init(&sd);
            nu_obj_init_draw_label_dsc(obj, NU_PART_INDICATOR, &sd);
            nu_point_t s;
            nu_text_get_size(&s, static_cast<const char *>(d->symbol), sd.font, sd.letter_space, sd.line_space,
                             NU_COORD_MAX, sd.flag);
            w = s.x;
            h = s.y;
            int32_t x1 = symbol_left ? obj->coords.x1 + left : obj->coords.x2 - right - w;
            nu_area_t a = {x1, obj->coords.y1 + top, x1 + w, obj->coords.y1 + top + h};
            sd.text = static_cast<const char *>(d->symbol);
            nu_draw_label(layer, &sd, &a);
        } else {
            nu_image_header_t header;
            if (nu_image_decoder_get_info(d->symbol, &header) == NU_RESULT_OK) {
                w = (int32_t)header.w;
                h = (int32_t)header.h;
            }
            nu_draw_image_dsc_t id;
            nu_draw_image_dsc_init(&id);
            nu_obj_init_draw_image_dsc(obj, NU_PART_INDICATOR, &id);
            id.pivot = {w / 2, h / 2};
            id.rotation = nu_obj_get_style_transform_rotation(obj, NU_PART_INDICATOR);
            id.src = d->symbol;
            int32_t x1 = symbol_left ? obj->coords.x1 + left : obj->coords.x2 - right - w;
            // An image is centred in the button's height: 40 high with a 16-high image leaves 12
            // above it. A text symbol starts at the top padding instead, level with the text.
            int32_t y1 = obj->coords.y1 + (nu_obj_get_height(obj) - h) / 2;
            nu_area_t a = {x1, y1, x1 + w - 1, y1 + h - 1};
            nu_draw_image(layer, &id, &a);
        }
    }
    nu_draw_label_dsc_t ld;
    nu_draw_label_dsc_init(&ld);
    nu_obj_init_draw_label_dsc(obj, NU_PART_MAIN, &ld);
    nu_point_t s;
    nu_text_get_size(&s, shown, ld.font, ld.letter_space, ld.line_space, NU_COORD_MAX, ld.flag);
    nu_area_t a;
    a.y1 = obj->coords.y1 + top;
    a.y2 = a.y1 + s.y;
    if (d->symbol == NULL) a.x1 = obj->coords.x1 + (nu_obj_get_width(obj) - s.x) / 2;
    else if (!symbol_left) a.x1 = obj->coords.x1 + left;
    else a.x1 = obj->coords.x2 - right - s.x;
    a.x2 = a.x1 + s.x;
    ld.text = shown;
    // The text may be in the local copy buffer, which ends with this function; the flag marks it
    // as such for the draw call.
    ld.text_local = 1;
    nu_draw_label(layer, &ld, &a);
}

static void dropdown_event(const nu_obj_class_t *, nu_event_t *e) {
    // The base class runs first. Any result but OK stops here, since the object may no longer
    // exist.
    if (nu_obj_event_base(&nu_dropdown_class, e) != NU_RESULT_OK) return;
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    nu_dropdown_t *d = dd_of(obj);
    nu_indev_t *dev = nu_event_get_indev(e);
    switch (nu_event_get_code(e)) {
    case NU_EVENT_FOCUSED: {
        nu_indev_t *act = dev != NULL ? dev : nu_indev_active();
        // With an encoder, focus opens the list and switches the group to editing, so that turning
        // the knob steps through options instead of moving focus. Other devices discard browsing
        // and close the list.
        if (act != NULL && nu_indev_get_type(act) == NU_INDEV_TYPE_ENCODER) {
            nu_dropdown_open(obj);
            nu_group_t *g = nu_obj_get_group(obj);
            if (g != NULL) nu_group_set_editing(g, true);
        } else {
            d->sel_opt_id = d->sel_opt_id_orig;
            nu_dropdown_close(obj);
        }
        break;
    }
    case NU_EVENT_DEFOCUSED:
    case NU_EVENT_LEAVE: nu_dropdown_close(obj); break;
    case NU_EVENT_RELEASED: button_release(obj, dev); break;
    case NU_EVENT_KEY: {
        uint32_t k = nu_event_get_key(e);
        if (k == NU_KEY_RIGHT || k == NU_KEY_DOWN) step(obj, 1);
        else if (k == NU_KEY_LEFT || k == NU_KEY_UP) step(obj, -1);
        else if (k == NU_KEY_ESC) {
            d->sel_opt_id = d->sel_opt_id_orig;
            nu_dropdown_close(obj);
        } else if (k == NU_KEY_ENTER && nu_indev_get_active_obj() != obj) {
            button_release(obj, dev);
        }
        break;
    }
    case NU_EVENT_ROTARY: step(obj, nu_event_get_rotary_diff(e)); break;
    case NU_EVENT_STYLE_CHANGED:
    case NU_EVENT_SIZE_CHANGED: nu_obj_refresh_self_size(obj); break;
    case NU_EVENT_GET_SELF_SIZE:
        // Sets only y, to one line of text, so a content-sized button is one line high whatever
        // the number of options.
        static_cast<nu_point_t *>(nu_event_get_param(e))->y =
            nu_font_get_line_height(static_cast<const nu_font_t *>(nu_obj_get_style_text_font(obj, NU_PART_MAIN)));
        break;
    case NU_EVENT_DRAW_MAIN: draw_main(obj, static_cast<nu_layer_t *>(nu_event_get_layer(e))); break;
    default: break;
    }
}

// One option of the open list drawn again in `state` over its line.
static void draw_option(nu_obj_t *list, nu_layer_t *layer, nu_item_state_t *saved, uint32_t id, uint16_t state) {
    nu_obj_t *label = label_of_list(list);
    if (label == NULL) return;
    nu_draw_rect_dsc_t rd;
    nu_draw_label_dsc_t ld;
    nu_item_state_fill(saved, NU_PART_SELECTED, state, &rd, &ld);
    int32_t ls = nu_obj_get_style_text_line_space(label, NU_PART_MAIN);
    int32_t lh = nu_font_get_line_height(static_cast<const nu_font_t *>(nu_obj_get_style_text_font(label, NU_PART_MAIN)));
    nu_area_t line;
    line.x1 = list->coords.x1;
    line.x2 = list->coords.x2;
    // Covers half the line space on both sides, the same bands that id_on_point uses. With the
    // label at 100, option 2, line height 20 and space 4, the band is 146 to 169.
    line.y1 = label->coords.y1 + (int32_t)id * label_pitch(label) - ls / 2;
    line.y2 = line.y1 + lh + ls - 1;
    nu_draw_rect(layer, &rd, &line);
    nu_area_t clip;
    if (!nu_area_get_overlap(&clip, &line, &layer->_clip_area)) return;
    ld.text = nu_label_get_text(label);
    ld.line_space = ls;
    ld.flag = (uint8_t)nu_label_get_text_flags(label);
    nu_clip_guard_t g;
    nu_clip_guard_begin(&g, layer, &clip);
    // Draws the whole label text again at the label's own position, clipped to one line, so the
    // recoloured glyphs fall exactly on those already drawn.
    nu_draw_label(layer, &ld, &label->coords);
    nu_clip_guard_end(&g);
}

static void draw_list_post(nu_obj_t *list, nu_layer_t *layer) {
    nu_obj_t *dd = dd_of_list(list);
    if (dd == NULL) return;
    const nu_dropdown_t *d = dd_of(dd);
    if (d->option_cnt == 0) return;
    nu_area_t clip;
    // Clips to the list, so that options scrolled out of view are not painted outside it.
    if (!nu_area_get_overlap(&clip, &list->coords, &layer->_clip_area)) return;
    nu_clip_guard_t g;
    nu_clip_guard_begin(&g, layer, &clip);
    nu_item_state_t saved;
    nu_item_state_begin(&saved, list);
    bool pressed = d->pr_opt_id < d->option_cnt;
    if (d->selected_highlight) {
        // An option both pressed and selected is drawn once with the combined state; otherwise the
        // two are drawn separately, each with its own.
        if (pressed && d->pr_opt_id == d->sel_opt_id) {
            draw_option(list, layer, &saved, d->pr_opt_id, NU_STATE_CHECKED | NU_STATE_PRESSED);
        } else {
            if (pressed) draw_option(list, layer, &saved, d->pr_opt_id, NU_STATE_PRESSED);
            draw_option(list, layer, &saved, d->sel_opt_id, NU_STATE_CHECKED);
        }
    } else if (pressed) {
        draw_option(list, layer, &saved, d->pr_opt_id, NU_STATE_PRESSED);
    }
    nu_item_state_end(&saved);
    nu_clip_guard_end(&g);
}

static void list_event(const nu_obj_class_t *, nu_event_t *e) {
    uint32_t code = nu_event_get_code(e);
    nu_obj_t *list = nu_event_get_current_target_obj(e);
    // DRAW_POST skips the base call here because it is made after the option lines are drawn,
    // which keeps the base class's drawing on top of them.
    if (code != NU_EVENT_DRAW_POST && nu_obj_event_base(&nu_dropdownlist_class, e) != NU_RESULT_OK) return;
    nu_obj_t *dd = dd_of_list(list);
    if (dd == NULL) {
        if (code == NU_EVENT_DRAW_POST) nu_obj_event_base(&nu_dropdownlist_class, e);
        return;
    }
    nu_dropdown_t *d = dd_of(dd);
    nu_indev_t *dev = nu_event_get_indev(e);
    uint32_t type = dev != NULL ? nu_indev_get_type(dev) : (uint32_t)NU_INDEV_TYPE_NONE;
    bool pointer = type == NU_INDEV_TYPE_POINTER || type == NU_INDEV_TYPE_BUTTON;
    switch (code) {
    case NU_EVENT_PRESSED:
        if (pointer) {
            nu_point_t p;
            nu_indev_get_point(dev, &p);
            d->pr_opt_id = id_on_point(dd, p.y);
            nu_obj_invalidate(list);
        }
        break;
    case NU_EVENT_RELEASED: {
        // Lifting the finger after scrolling picks nothing and leaves the list open.
        if (indev_scrolling(dev)) break;
        if (type == NU_INDEV_TYPE_ENCODER) {
            d->sel_opt_id_orig = d->sel_opt_id;
            leave_editing(dd, dev);
        } else if (pointer) {
            nu_point_t p;
            nu_indev_get_point(dev, &p);
            // The position is turned into an option while the list is still shown, before the
            // close below. Both indices are set, so the choice is accepted at once.
            d->sel_opt_id = d->sel_opt_id_orig = id_on_point(dd, p.y);
        }
        nu_dropdown_close(dd);
        if (d->text == NULL) nu_obj_invalidate(dd);
        uint32_t v = d->sel_opt_id;
        // Sent even if the same option was picked again, unlike button_release, which sends it
        // only on a change.
        nu_obj_send_event(dd, NU_EVENT_VALUE_CHANGED, &v);
        break;
    }
    case NU_EVENT_SCROLL_BEGIN:
        // The press has turned into a scroll, so its highlight is removed.
        d->pr_opt_id = 0xFFFF;
        nu_obj_invalidate(list);
        break;
    case NU_EVENT_DRAW_POST:
        draw_list_post(list, static_cast<nu_layer_t *>(nu_event_get_layer(e)));
        nu_obj_event_base(&nu_dropdownlist_class, e);
        break;
    default: break;
    }
}
