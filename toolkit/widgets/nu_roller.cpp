// Roller: the options' label positioned so the selected line sits in the
// band, its animation, the infinite pages kept centred, pointer drags and
// throws, keys and the encoder, and the band with the selected text.
#include "toolkit/widgets/nu_roller.h"
#include "toolkit/core/nu_anim.h"
#include "toolkit/core/nu_group.h"
#include "toolkit/core/nu_indev.h"
#include "toolkit/core/nu_text.h"
#include "toolkit/widgets/nu_item_state.h"

static void roller_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void roller_event(const nu_obj_class_t *, nu_event_t *e);
static void roller_label_event(const nu_obj_class_t *, nu_event_t *e);

// Editable and in the default group, so that an encoder can have an editing state for it;
// release() and the FOCUSED case both ask the group for that state.
const nu_obj_class_t nu_roller_class = {&nu_obj_class, roller_constructor, NULL, roller_event, NULL, "roller",
                                        NU_SIZE_CONTENT, 130, NU_OBJ_CLASS_EDITABLE_TRUE, NU_OBJ_CLASS_GROUP_DEF_TRUE,
                                        sizeof(nu_roller_t), 0};
// The subclass takes over the label's drawing: the text outside the band is painted here, the text
// inside it by the roller.
const nu_obj_class_t nu_roller_label_class = {&nu_label_class, NULL, NULL, roller_label_event, NULL, "roller-label",
                                              0, 0, NU_OBJ_CLASS_EDITABLE_INHERIT, NU_OBJ_CLASS_GROUP_DEF_INHERIT,
                                              sizeof(nu_label_t), 0};

static nu_roller_t *ro_of(const nu_obj_t *obj) { return reinterpret_cast<nu_roller_t *>(const_cast<nu_obj_t *>(obj)); }
// The constructor makes the label as the roller's first child, and this lookup depends on it
// staying at index 0. It can give NULL for events that arrive before the label is made, hence the
// NULL checks in the handlers.
static nu_obj_t *label_of(const nu_obj_t *obj) { return nu_obj_get_child(obj, 0); }

static const nu_font_t *font_of(const nu_obj_t *obj, uint32_t part) {
    return static_cast<const nu_font_t *>(nu_obj_get_style_text_font(obj, part));
}
static int32_t line_height(const nu_obj_t *obj) { return nu_font_get_line_height(font_of(obj, NU_PART_MAIN)); }
// The distance between two options' tops; 1 at least, since it divides.
static int32_t row_pitch(const nu_obj_t *obj) {
    int32_t p = line_height(obj) + nu_obj_get_style_text_line_space(obj, NU_PART_MAIN);
    return p > 0 ? p : 1;
}

nu_obj_t *nu_roller_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_roller_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

// The animation's setter. refr_position and the PRESSED case pass this same function to
// nu_anim_delete to name the animation they stop, so all of them must agree on it.
static void set_label_y(void *label, int32_t y) { nu_obj_set_y(static_cast<nu_obj_t *>(label), y); }

// The label's y as set (its coordinates follow at the next layout update).
static int32_t label_y(const nu_obj_t *label) { return nu_obj_get_style_y(label, NU_PART_MAIN); }

static int32_t target_y(const nu_obj_t *obj) {
    return nu_obj_get_content_height(obj) / 2 - line_height(obj) / 2 - (int32_t)ro_of(obj)->sel_opt_id * row_pitch(obj);
}

// Infinite mode: the same option on the middle page, the label moved to it.
static void inf_normalize(nu_obj_t *obj) {
    nu_roller_t *r = ro_of(obj);
    if (r->mode != NU_ROLLER_MODE_INFINITE || r->inf_page_cnt == 0) return;
    uint32_t real = r->option_cnt / r->inf_page_cnt;
    if (real == 0) return;
    r->sel_opt_id = r->sel_opt_id % real + (r->inf_page_cnt / 2) * real;
    r->sel_opt_id_ori = r->sel_opt_id;
    nu_obj_t *label = label_of(obj);
    if (label != NULL) nu_obj_set_y(label, target_y(obj));
}

// An animated move may end on an outer page; recentring waits until here because doing it earlier
// would break the visible motion.
static void anim_completed(nu_anim_t *a) {
    nu_obj_t *label = static_cast<nu_obj_t *>(a->var);
    if (nu_obj_is_valid(label) && label->parent != NULL) inf_normalize(label->parent);
}

// Aligns the label horizontally, then brings the selected line to the middle, at once or by
// animation. A style duration of 0 counts as no animation.
static void refr_position(nu_obj_t *obj, bool anim) {
    nu_obj_t *label = label_of(obj);
    if (label == NULL) return;
    int32_t cw = nu_obj_get_content_width(obj), lw = nu_obj_get_width(label);
    switch (nu_obj_calculate_style_text_align(label, NU_PART_MAIN, nu_label_get_text(label))) {
    case NU_TEXT_ALIGN_CENTER: nu_obj_set_x(label, (cw - lw) / 2); break;
    case NU_TEXT_ALIGN_RIGHT: nu_obj_set_x(label, cw - lw); break;
    default: nu_obj_set_x(label, 0); break;
    }
    uint32_t t = nu_obj_get_style_anim_duration(obj, NU_PART_MAIN);
    if (!anim || t == 0) {
        inf_normalize(obj);
        // A running animation would overwrite the y set next. That y is set here even though
        // inf_normalize may have done it, since inf_normalize does nothing in normal mode.
        nu_anim_delete(label, set_label_y);
        nu_obj_set_y(label, target_y(obj));
        return;
    }
    nu_anim_t a;
    nu_anim_init(&a);
    nu_anim_set_var(&a, label);
    nu_anim_set_exec_cb(&a, set_label_y);
    // Starts from the label's y as last set, so a move after a drag continues from where the
    // finger left the text.
    nu_anim_set_values(&a, label_y(label), target_y(obj));
    nu_anim_set_duration(&a, t);
    nu_anim_set_path_cb(&a, nu_anim_path_ease_out);
    nu_anim_set_completed_cb(&a, anim_completed);
    nu_anim_start(&a);
}

// Resets the selection to the first option and replaces the label's text. In infinite mode the
// text is repeated over several pages, and option_cnt and sel_opt_id then count lines of the
// repeated text, not options.
void nu_roller_set_options(nu_obj_t *obj, const char *options, nu_roller_mode_t mode) {
    NU_CHECK_NULL(obj);
    NU_CHECK_NULL(options);
    nu_roller_t *r = ro_of(obj);
    nu_obj_t *label = label_of(obj);
    // Options are separated by newlines, so there is one more than there are newlines; an empty
    // string gives one empty option.
    uint32_t cnt = 1;
    for (const char *p = options; *p; p++)
        if (*p == '\n') cnt++;
    r->sel_opt_id = 0;
    r->sel_opt_id_ori = 0;
    r->option_cnt = cnt;
    if (mode == NU_ROLLER_MODE_NORMAL) {
        // inf_page_cnt keeps its old value here, which is why its readers test the mode first.
        r->mode = NU_ROLLER_MODE_NORMAL;
        nu_label_set_text(label, options);
    } else {
        r->mode = NU_ROLLER_MODE_INFINITE;
        // Enough pages to cover NU_ROLLER_EXTRA_INF_SIZE, from 3 to 15. An even count is raised by
        // one, so a middle page exists with as many pages above as below: 4 becomes 5, with page 2
        // in the middle. The product is 64-bit so that a long list cannot overflow it.
        int64_t pages = NU_ROLLER_EXTRA_INF_SIZE / ((int64_t)cnt * row_pitch(obj));
        if (pages < 3) pages = 3;
        if (pages > 15) pages = 15;
        if ((pages & 1) == 0) pages++;
        size_t len = nu_strlen(options);
        // Each copy takes len + 1 bytes, the extra one for the newline between pages or the final
        // terminator. "A\nB" on 3 pages needs 4 * 3 = 12 bytes.
        char *text = static_cast<char *>(nu_malloc((len + 1) * (size_t)pages));
        for (int64_t i = 0; i < pages; i++) {
            nu_memcpy(text + i * (len + 1), options, len);
            text[i * (len + 1) + len] = i + 1 < pages ? '\n' : '\0';
        }
        nu_label_set_text(label, text);
        nu_free(text);
        r->inf_page_cnt = (uint32_t)pages;
        r->sel_opt_id = (uint32_t)(pages / 2) * cnt;
        r->option_cnt = cnt * (uint32_t)pages;
        inf_normalize(obj);
    }
    r->sel_opt_id_ori = r->sel_opt_id;
    nu_obj_refresh_ext_draw_size(label);
    nu_obj_refresh_self_size(obj);
    refr_position(obj, false);
}

// In infinite mode an id below the real option count names an option and is moved to its copy
// nearest the current line; a larger id is taken as a line of the repeated text, which is how
// step_to usually moves within the middle page. The result is also the committed selection.
void nu_roller_set_selected(nu_obj_t *obj, uint32_t id, bool anim) {
    NU_CHECK_NULL(obj);
    nu_roller_t *r = ro_of(obj);
    if (r->mode == NU_ROLLER_MODE_INFINITE && r->inf_page_cnt != 0) {
        uint32_t real = r->option_cnt / r->inf_page_cnt;
        if (real != 0 && id < real) {
            uint32_t page = r->sel_opt_id / real;
            uint32_t at = r->sel_opt_id - page * real;
            int16_t diff = (int16_t)((int32_t)at - (int32_t)id);
            // More than half the list away, the neighbouring page's copy is closer. With 5
            // options, page 3 and position 4, id 0 differs by 4 > 2, so it becomes 5 and then 5 +
            // 15 = 20, one line after the current 19. From position 0, id 4 wraps below zero, and
            // adding the page's start brings it to 14.
            if ((diff < 0 ? -diff : diff) > (int32_t)(real / 2)) {
                if (at > id) id += real;
                else id -= real;
            }
            id += real * page;
        }
    }
    // An id past the end selects the last line; with no options the selection is 0.
    r->sel_opt_id = id < r->option_cnt ? id : (r->option_cnt ? r->option_cnt - 1 : 0);
    r->sel_opt_id_ori = r->sel_opt_id;
    refr_position(obj, anim);
}

// Each row counts its line space too, so with no vertical padding half a space is left above the
// first row and below the last. Three rows at pitch 30 with a border of 2 give 3 * 30 + 4 = 94.
void nu_roller_set_visible_row_count(nu_obj_t *obj, uint32_t row_cnt) {
    NU_CHECK_NULL(obj);
    int32_t pitch = line_height(obj) + nu_obj_get_style_text_line_space(obj, NU_PART_MAIN);
    nu_obj_set_height(obj, (int32_t)row_cnt * pitch + 2 * nu_obj_get_style_border_width(obj, NU_PART_MAIN));
}

uint32_t nu_roller_get_selected(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    const nu_roller_t *r = ro_of(obj);
    if (r->mode == NU_ROLLER_MODE_INFINITE && r->inf_page_cnt != 0) {
        uint32_t real = r->option_cnt / r->inf_page_cnt;
        return real ? r->sel_opt_id % real : 0;
    }
    return r->sel_opt_id;
}

// Steps past one newline for each line before the selected one. sel_opt_id needs no reduction in
// infinite mode, because the label's text holds the repeated pages that it counts.
void nu_roller_get_selected_str(const nu_obj_t *obj, char *buf, uint32_t buf_size) {
    NU_CHECK_NULL(obj);
    const char *t = nu_label_get_text(label_of(obj));
    uint32_t i = 0, line = 0;
    while (t[i] != '\0' && line < ro_of(obj)->sel_opt_id)
        if (t[i++] == '\n') line++;
    nu_item_copy_line(t, i, buf, buf_size);
}

// In infinite mode this is the repeated text with all its pages, not the string passed to
// nu_roller_set_options.
const char *nu_roller_get_options(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return nu_label_get_text(label_of(obj));
}

uint32_t nu_roller_get_option_count(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    const nu_roller_t *r = ro_of(obj);
    if (r->mode == NU_ROLLER_MODE_INFINITE && r->inf_page_cnt != 0) return r->option_cnt / r->inf_page_cnt;
    return r->option_cnt;
}

static void roller_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_roller_t *r = ro_of(obj);
    // The fields are set before the label is made, since creating it can already bring events that
    // read them.
    r->mode = NU_ROLLER_MODE_NORMAL;
    r->option_cnt = 0;
    r->sel_opt_id = 0;
    r->sel_opt_id_ori = 0;
    r->inf_page_cnt = 0;
    r->moved = 0;
    // The roller moves its label by setting y, so the toolkit's own scrolling is turned off.
    nu_obj_remove_flag(obj, NU_OBJ_FLAG_SCROLLABLE | NU_OBJ_FLAG_SCROLL_CHAIN_VER);
    nu_obj_t *label = nu_obj_class_create_obj(&nu_roller_label_class, obj);
    nu_obj_class_init_obj(label);
    nu_roller_set_options(obj, "Option 1\nOption 2\nOption 3\nOption 4\nOption 5", NU_ROLLER_MODE_NORMAL);
}

// The band the selected option sits in.
static nu_area_t sel_area(const nu_obj_t *obj) {
    int32_t d = (nu_font_get_line_height(font_of(obj, NU_PART_SELECTED)) + line_height(obj)) / 2 +
                nu_obj_get_style_text_line_space(obj, NU_PART_MAIN);
    nu_area_t a;
    a.y1 = obj->coords.y1 + nu_obj_get_height(obj) / 2 - d / 2;
    a.y2 = a.y1 + d;
    a.x1 = obj->coords.x1;
    a.x2 = obj->coords.x2;
    return a;
}

// The whole text's width with the SELECTED font.
static int32_t selected_text_width(const nu_obj_t *obj) {
    nu_obj_t *label = label_of(obj);
    if (label == NULL) return 0;    // not made yet
    nu_point_t s;
    nu_text_get_size(&s, nu_label_get_text(label), font_of(obj, NU_PART_SELECTED),
                     nu_obj_get_style_text_letter_space(obj, NU_PART_SELECTED),
                     nu_obj_get_style_text_line_space(obj, NU_PART_MAIN), NU_COORD_MAX, NU_TEXT_FLAG_NONE);
    return s.x;
}

// Undoes the rotation and scale over the roller and its parents.
static nu_point_t untransform(const nu_obj_t *obj, nu_point_t v) {
    int32_t angle = 0, sx = 256, sy = 256;
    for (const nu_obj_t *o = obj; o != NULL; o = o->parent) {
        angle += nu_obj_get_style_transform_rotation(o, NU_PART_MAIN);
        int32_t ox = nu_obj_get_style_transform_scale_x(o, NU_PART_MAIN);
        int32_t oy = nu_obj_get_style_transform_scale_y(o, NU_PART_MAIN);
        sx = (sx * (ox ? ox : 1)) >> 8;
        sy = (sy * (oy ? oy : 1)) >> 8;
        // The scales divide below, so one that shrinks to 0 is held at 1.
        if (sx == 0) sx = 1;
        if (sy == 0) sy = 1;
    }
    if (angle == 0 && sx == 256 && sy == 256) return v;
    nu_point_t pivot = {0, 0};
    nu_point_transform(&v, -angle, 65536 / sx, 65536 / sy, &pivot, false);
    return v;
}

// Draws the whole text in the SELECTED style but clipped to the band, placed so that the same
// share of it lies above the middle as of the label. The two fonts may differ in height, so the
// label's own y cannot be reused.
static void draw_selected_text(nu_obj_t *obj, nu_layer_t *layer) {
    nu_obj_t *label = label_of(obj);
    nu_draw_label_dsc_t d;
    nu_draw_label_dsc_init(&d);
    nu_obj_init_draw_label_dsc(obj, NU_PART_SELECTED, &d);
    nu_area_t band = sel_area(obj), clip;
    if (!nu_area_get_overlap(&clip, &band, &layer->_clip_area)) return;
    const char *text = nu_label_get_text(label);
    nu_point_t s;
    nu_text_get_size(&s, text, d.font, d.letter_space, d.line_space, nu_obj_get_width(obj), NU_TEXT_FLAG_EXPAND);
    int32_t lh = nu_obj_get_height(label);
    if (lh <= 0) lh = 1;
    int32_t mid = obj->coords.y1 + nu_obj_get_height(obj) / 2;
    // The label's top relative to the middle as a share of its height, in 1/16384. A top 60 above
    // the middle of a label 120 high gives -8192, a half. With line heights 30 and 20, corr is 5;
    // a selected text 165 high gives th 160 and y = mid - 80 - 5.
    int32_t prop = (int32_t)(((int64_t)(label->coords.y1 - mid) * 16384) / lh);
    int32_t corr = (nu_font_get_line_height(d.font) - line_height(obj)) / 2;
    int32_t th = s.y - corr;
    int32_t y = mid + (int32_t)(((int64_t)prop * th) >> 14) - corr;
    int32_t bw = nu_obj_get_style_border_width(obj, NU_PART_MAIN);
    nu_area_t a = {obj->coords.x1 + nu_obj_get_style_pad_left(obj, NU_PART_MAIN) + bw, y,
                   obj->coords.x2 - nu_obj_get_style_pad_right(obj, NU_PART_MAIN) - bw, y + th};
    d.text = text;
    d.flag |= NU_TEXT_FLAG_EXPAND;
    nu_clip_guard_t g;
    nu_clip_guard_begin(&g, layer, &clip);
    nu_draw_label(layer, &d, &a);
    nu_clip_guard_end(&g);
}

// A click without a drag: the option whose line holds the letter under p.
static uint32_t option_at(nu_obj_t *obj, const nu_point_t *p) {
    nu_obj_t *label = label_of(obj);
    nu_point_t rel = {p->x - label->coords.x1, p->y - label->coords.y1};
    uint32_t letter = nu_label_get_letter_on(label, &rel);
    const char *t = nu_label_get_text(label);
    uint32_t end = nu_text_utf8_byte_index(t, letter), line = 0;
    for (uint32_t i = 0; i < end && t[i] != '\0'; i++)
        if (t[i] == '\n') line++;
    return line;
}

// Ends a press. Keypads, and encoders outside editing, commit the line already stepped to;
// pointers and buttons select the clicked line or the one where a throw comes to rest.
// VALUE_CHANGED follows whenever there is an input device, even if the selection stayed the same.
static void release(nu_obj_t *obj, nu_event_t *e) {
    nu_roller_t *r = ro_of(obj);
    nu_indev_t *dev = nu_event_get_indev(e);
    if (dev == NULL) return;
    uint32_t type = nu_indev_get_type(dev);
    nu_group_t *g = nu_obj_get_group(obj);
    bool editing = g != NULL && nu_group_get_editing(g);
    if (type == NU_INDEV_TYPE_KEYPAD || (type == NU_INDEV_TYPE_ENCODER && !editing)) r->sel_opt_id_ori = r->sel_opt_id;
    if (type == NU_INDEV_TYPE_POINTER || type == NU_INDEV_TYPE_BUTTON) {
        nu_obj_t *label = label_of(obj);
        nu_obj_update_layout(obj);    // the label's coordinates after the drag
        if (!r->moved) {
            nu_point_t p;
            nu_indev_get_point(dev, &p);
            nu_roller_set_selected(obj, option_at(obj, &p), true);
        } else {
            nu_point_t throw_v = {nu_indev_throw_distance(dev, NU_DIR_HOR), nu_indev_throw_distance(dev, NU_DIR_VER)};
            // The throw is measured on the screen, so it goes through the same reversal as the
            // drag itself.
            int32_t dist = untransform(obj, throw_v).y;
            int32_t mid = obj->coords.y1 + (obj->coords.y2 - obj->coords.y1) / 2;
            // The line under the middle once the throw has run out. With mid 65, label top -40,
            // throw -30 and pitch 30: (65 + 70) / 30 = 4. A label thrown below the middle gives a
            // negative result, held at 0.
            int32_t id = (mid - (label->coords.y1 + dist)) / row_pitch(obj);
            if (id < 0) id = 0;
            if (r->option_cnt != 0 && (uint32_t)id >= r->option_cnt) id = (int32_t)r->option_cnt - 1;
            nu_roller_set_selected(obj, (uint32_t)id, true);
        }
    }
    // In infinite mode this is the line in the repeated text; nu_roller_get_selected gives the
    // option number. The parameter points to a local, so it is valid only during the call, and
    // nothing here touches the roller afterwards.
    uint32_t v = r->sel_opt_id;
    nu_obj_send_event(obj, NU_EVENT_VALUE_CHANGED, &v);
}

// Moves to another line animated, the committed selection kept.
static void step_to(nu_obj_t *obj, uint32_t id) {
    nu_roller_t *r = ro_of(obj);
    uint32_t ori = r->sel_opt_id_ori;
    nu_roller_set_selected(obj, id, true);
    r->sel_opt_id_ori = ori;
}

// Rolls back to the committed line when keys or the encoder moved the selection without confirming
// it.
static void restore_committed(nu_obj_t *obj) {
    nu_roller_t *r = ro_of(obj);
    if (r->sel_opt_id != r->sel_opt_id_ori) {
        r->sel_opt_id = r->sel_opt_id_ori;
        refr_position(obj, true);
    }
}

static void roller_event(const nu_obj_class_t *, nu_event_t *e) {
    // The base handler runs first, and any result but OK ends the handling before the roller is
    // touched.
    if (nu_obj_event_base(&nu_roller_class, e) != NU_RESULT_OK) return;
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    nu_roller_t *r = ro_of(obj);
    nu_obj_t *label = label_of(obj);
    switch (nu_event_get_code(e)) {
    case NU_EVENT_GET_SELF_SIZE:
        static_cast<nu_point_t *>(nu_event_get_param(e))->x = selected_text_width(obj);
        break;
    case NU_EVENT_STYLE_CHANGED:
        if (label == NULL) break;
        // The label gets the change first, since the size and position worked out next depend on
        // its text and width.
        nu_obj_send_event(label, NU_EVENT_STYLE_CHANGED, NULL);
        nu_obj_refresh_self_size(obj);
        refr_position(obj, false);
        break;
    case NU_EVENT_SIZE_CHANGED: refr_position(obj, false); break;
    case NU_EVENT_REFR_EXT_DRAW_SIZE:
        if (label != NULL) nu_obj_refresh_ext_draw_size(label);
        break;
    case NU_EVENT_PRESSED:
        r->moved = 0;
        // Stops a running move, so it does not pull the label away from the pointer.
        if (label != NULL) nu_anim_delete(label, set_label_y);
        break;
    case NU_EVENT_PRESSING: {
        nu_indev_t *dev = nu_event_get_indev(e);
        if (dev == NULL || label == NULL) break;
        nu_point_t v;
        nu_indev_get_vect(dev, &v);
        v = untransform(obj, v);
        if (v.y != 0) {
            // Adds to the y as set, not to the coordinates, which lag until the next layout update
            // and could lose a step. Purely horizontal movement leaves moved at 0, so the release
            // still counts as a click.
            nu_obj_set_y(label, label_y(label) + v.y);
            r->moved = 1;
        }
        break;
    }
    case NU_EVENT_RELEASED:
    case NU_EVENT_PRESS_LOST: release(obj, e); break;
    case NU_EVENT_KEY: {
        uint32_t k = nu_event_get_key(e);
        if ((k == NU_KEY_RIGHT || k == NU_KEY_DOWN) && r->sel_opt_id + 1 < r->option_cnt) step_to(obj, r->sel_opt_id + 1);
        else if ((k == NU_KEY_LEFT || k == NU_KEY_UP) && r->sel_opt_id > 0) step_to(obj, r->sel_opt_id - 1);
        break;
    }
    case NU_EVENT_ROTARY: {
        int64_t n = (int64_t)r->sel_opt_id + nu_event_get_rotary_diff(e);
        if (n < 0) n = 0;
        if (r->option_cnt != 0 && n >= r->option_cnt) n = r->option_cnt - 1;
        if ((uint32_t)n != r->sel_opt_id) step_to(obj, (uint32_t)n);
        break;
    }
    case NU_EVENT_FOCUSED: {
        nu_indev_t *dev = nu_event_get_indev(e);
        if (dev == NULL) dev = nu_indev_active();
        nu_group_t *g = nu_obj_get_group(obj);
        bool editing = g != NULL && nu_group_get_editing(g);
        // An encoder outside editing drops an unconfirmed move; otherwise the current line becomes
        // the one that DEFOCUSED returns to.
        if (dev != NULL && nu_indev_get_type(dev) == NU_INDEV_TYPE_ENCODER && !editing) restore_committed(obj);
        else r->sel_opt_id_ori = r->sel_opt_id;
        break;
    }
    case NU_EVENT_DEFOCUSED: restore_committed(obj); break;
    case NU_EVENT_DRAW_MAIN: {
        nu_draw_rect_dsc_t d;
        nu_draw_rect_dsc_init(&d);
        // Only the band's background is drawn here; its text waits for DRAW_POST.
        nu_obj_init_draw_rect_dsc(obj, NU_PART_SELECTED, &d);
        nu_area_t band = sel_area(obj);
        nu_draw_rect(static_cast<nu_layer_t *>(nu_event_get_layer(e)), &d, &band);
        break;
    }
    case NU_EVENT_DRAW_POST: draw_selected_text(obj, static_cast<nu_layer_t *>(nu_event_get_layer(e))); break;
    default: break;
    }
}

// The label draws its text in the roller's MAIN style above and below the
// band; the roller draws the band's part.
static void draw_label_outside_band(nu_obj_t *label, nu_layer_t *layer) {
    nu_obj_t *roller = label->parent;
    nu_draw_label_dsc_t d;
    nu_draw_label_dsc_init(&d);
    nu_obj_init_draw_label_dsc(roller, NU_PART_MAIN, &d);
    d.text = nu_label_get_text(label);
    d.flag = (uint8_t)nu_label_get_text_flags(label);
    nu_area_t band = sel_area(roller), area, clip;
    if (!nu_area_get_overlap(&area, &roller->coords, &layer->_clip_area)) return;
    nu_area_t above = area, below = area;
    above.y2 = band.y1 - 1;
    below.y1 = band.y2 + 1;
    // The full label is drawn up to twice, with the clip choosing the part that shows. Stopping
    // one pixel short of the band on both sides leaves the band's rows to the selected text.
    for (const nu_area_t *part : {&above, &below}) {
        if (!nu_area_get_overlap(&clip, part, &layer->_clip_area)) continue;
        nu_clip_guard_t g;
        nu_clip_guard_begin(&g, layer, &clip);
        nu_draw_label(layer, &d, &label->coords);
        nu_clip_guard_end(&g);
    }
}

static void roller_label_event(const nu_obj_class_t *, nu_event_t *e) {
    uint32_t code = nu_event_get_code(e);
    nu_obj_t *label = nu_event_get_current_target_obj(e);
    // DRAW_MAIN skips the base handler, which would draw the label's text across the band as well.
    if (code != NU_EVENT_DRAW_MAIN && nu_obj_event_base(&nu_roller_label_class, e) != NU_RESULT_OK) return;
    nu_obj_t *roller = label->parent;
    if (roller == NULL) return;
    switch (code) {
    case NU_EVENT_REFR_EXT_DRAW_SIZE:
        // The band's text can be wider than the label; 120 against 100 asks for 20 extra pixels.
        nu_event_set_ext_draw_size(e, selected_text_width(roller) - nu_obj_get_width(label));
        break;
    // The label's x depends on its width when centred or right-aligned, so a new size means
    // placing it again.
    case NU_EVENT_SIZE_CHANGED: refr_position(roller, false); break;
    case NU_EVENT_DRAW_MAIN: draw_label_outside_band(label, static_cast<nu_layer_t *>(nu_event_get_layer(e))); break;
    default: break;
    }
}
