// Button matrix: the map's layout in rows by width units, hit-testing with
// the gaps shared between neighbours, key navigation, the activation events
// and the drawing of every button in its own state.
#include "toolkit/widgets/nu_buttonmatrix.h"
#include "toolkit/core/nu_group.h"
#include "toolkit/core/nu_indev.h"
#include "toolkit/widgets/nu_item_state.h"

// Lays out a string map as a grid of buttons inside one object, which are drawn, hit-tested and
// navigated by index instead of being child objects. Layout turns the map into one area and one
// control word per button, areas being relative to the object and row breaks having no index.
// Input events move a single selected index, which drawing combines with the object's own state to
// show the press or focus. Size, style, width and map changes all run the layout again, so the
// stored map pointer must stay valid as long as the matrix uses it.
static void buttonmatrix_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void buttonmatrix_destructor(const nu_obj_class_t *, nu_obj_t *obj);
static void buttonmatrix_event(const nu_obj_class_t *, nu_event_t *e);

// The record size given here covers the whole nu_buttonmatrix_t, which the cast in bm_of relies
// on. The 260 by 130 is the default size.
const nu_obj_class_t nu_buttonmatrix_class = {&nu_obj_class, buttonmatrix_constructor, buttonmatrix_destructor,
                                              buttonmatrix_event, NULL, "btnmatrix", 260, 130,
                                              NU_OBJ_CLASS_EDITABLE_TRUE, NU_OBJ_CLASS_GROUP_DEF_TRUE,
                                              sizeof(nu_buttonmatrix_t), 0};

// Two rows, of three and two buttons: the lone newline separates the rows and the empty string
// ends the map.
static const char *const default_map[] = {"Btn1", "Btn2", "Btn3", "\n", "Btn4", "Btn5", ""};

// Also drops const, so that the getters, which take a const object, can share it with the setters.
static nu_buttonmatrix_t *bm_of(const nu_obj_t *obj) {
    return reinterpret_cast<nu_buttonmatrix_t *>(const_cast<nu_obj_t *>(obj));
}

// Either a NULL pointer or an empty string ends a map, so an empty label cannot be used for a
// button in the middle.
static bool is_end(const char *s) { return s == NULL || s[0] == '\0'; }
// Only an entry that is exactly one newline breaks the row; a label that merely contains or starts
// with a newline is still a button. Call it after is_end, since it reads the string unchecked.
static bool is_break(const char *s) { return s[0] == '\n' && s[1] == '\0'; }
// A width of 0, as in a freshly zeroed control word, counts as one unit. This also keeps the sum
// of a non-empty row above zero, which layout_map divides by.
static uint32_t width_units(uint32_t ctrl) {
    uint32_t w = ctrl & NU_BUTTONMATRIX_WIDTH_MASK;
    return w == 0 ? 1 : w;
}
// True if at least one of the bits is set, whereas nu_buttonmatrix_has_button_ctrl wants all of
// them. An index out of range gives false, so callers may pass NU_BUTTONMATRIX_BUTTON_NONE.
static bool has(const nu_buttonmatrix_t *m, uint32_t id, uint32_t bits) {
    return id < m->btn_cnt && (m->ctrl_bits[id] & bits) != 0;
}
// Buttons that key navigation and the initial focus pass over.
static bool skipped(const nu_buttonmatrix_t *m, uint32_t id) {
    return has(m, id, NU_BUTTONMATRIX_CTRL_HIDDEN | NU_BUTTONMATRIX_CTRL_DISABLED);
}

// A new matrix shows the default map until the caller sets another one.
nu_obj_t *nu_buttonmatrix_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_buttonmatrix_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

// Does nothing for an index out of range, so callers can pass the selection without testing it for
// none.
static void invalidate_button(nu_obj_t *obj, uint32_t id) {
    const nu_buttonmatrix_t *m = bm_of(obj);
    if (id >= m->btn_cnt) return;
    // Works on a copy, as the stored area must stay relative to the object.
    nu_area_t a = m->button_areas[id];
    nu_area_move(&a, obj->coords.x1, obj->coords.y1);
    int32_t dpi10 = (int32_t)nu_display_get_dpi(nu_obj_get_display(obj)) / 10;
    int32_t pc = nu_obj_get_style_pad_column(obj, NU_PART_MAIN), pr = nu_obj_get_style_pad_row(obj, NU_PART_MAIN);
    // The margin is the larger of the gap and a tenth of the DPI: at 160 DPI a gap of 5 still
    // gives 16 pixels.
    nu_area_increase(&a, pc > dpi10 ? pc : dpi10, pr > dpi10 ? pr : dpi10);
    // A popover button is drawn one button height further up while pressed. The extra strip is
    // added only for the selected index, so callers must invalidate the old button before they
    // change btn_id_sel.
    if (id == m->btn_id_sel && has(m, id, NU_BUTTONMATRIX_CTRL_POPOVER))
        a.y1 -= nu_area_get_height(&m->button_areas[id]);
    nu_obj_invalidate_area(obj, &a);
}

// Rebuilds the areas from the map in two passes: one counts rows and buttons to size the arrays,
// the other places each row. Two breaks in a row, or one just before the end, make an empty row
// that still takes its share of the height.
static void layout_map(nu_obj_t *obj, const char *const *map) {
    nu_buttonmatrix_t *m = bm_of(obj);
    uint32_t rows = 1, count = 0;
    for (uint32_t i = 0; !is_end(map[i]); i++) {
        if (is_break(map[i])) rows++;
        else count++;
    }
    // The arrays are replaced only when the button count changes. A map with the same count
    // therefore keeps its flags and widths, while another count starts from zeroed control words.
    if (count != m->btn_cnt || m->button_areas == NULL) {
        nu_free(m->button_areas);
        nu_free(m->ctrl_bits);
        m->button_areas = NULL;
        m->ctrl_bits = NULL;
        m->btn_cnt = 0;
        // An empty map still asks for one element, so that the request is never for zero bytes.
        nu_area_t *areas = static_cast<nu_area_t *>(nu_malloc(sizeof(nu_area_t) * (count ? count : 1)));
        m->button_areas = areas;
        m->ctrl_bits = static_cast<uint32_t *>(nu_malloc_zeroed(sizeof(uint32_t) * (count ? count : 1)));
        m->btn_cnt = count;
        // The selection survives a new map if its index still exists.
        if (m->btn_id_sel >= count) m->btn_id_sel = NU_BUTTONMATRIX_BUTTON_NONE;
    }
    m->row_cnt = rows;
    // Only the pointer is kept; the strings and the array stay the caller's.
    m->map_p = map;

    bool rtl = nu_obj_get_style_base_dir(obj, NU_PART_MAIN) == 1;
    int32_t bw = nu_obj_get_style_border_width(obj, NU_PART_MAIN);
    uint32_t side = nu_obj_get_style_border_side(obj, NU_PART_MAIN);
    int32_t left = nu_obj_get_style_pad_left(obj, NU_PART_MAIN) + ((side & NU_BORDER_SIDE_LEFT) ? bw : 0);
    int32_t top = nu_obj_get_style_pad_top(obj, NU_PART_MAIN) + ((side & NU_BORDER_SIDE_TOP) ? bw : 0);
    int32_t row_gap = nu_obj_get_style_pad_row(obj, NU_PART_MAIN);
    int32_t col_gap = nu_obj_get_style_pad_column(obj, NU_PART_MAIN);
    int32_t w = nu_obj_get_content_width(obj), h = nu_obj_get_content_height(obj);
    // Height left for the buttons once the gaps between rows are taken off; 64 bits keep the
    // products below from overflowing.
    int64_t hu = (int64_t)h - (int64_t)row_gap * (rows - 1);

    uint32_t entry = 0, btn = 0;
    for (uint32_t r = 0; r < rows; r++) {
        // The buttons of this row: entries up to the next break or the end.
        uint32_t n = 0, units = 0;
        // Breaks have no control word, so the words are indexed by the running button number and
        // not by the map entry.
        for (uint32_t i = entry; !is_end(map[i]) && !is_break(map[i]); i++, n++)
            units += width_units(m->ctrl_bits[btn + n]);
        // Both edges come from cumulative shares, so rounding never adds up: a height of 100 in 3
        // rows without gaps gives 0 to 32, 33 to 65 and 66 to 99, filling it exactly.
        int32_t y1 = top + (int32_t)(r * row_gap + (r * hu) / rows);
        int32_t y2 = top + (int32_t)(r * row_gap + ((r + 1) * hu) / rows) - 1;
        int64_t wu = (int64_t)w - (int64_t)col_gap * (n ? n - 1 : 0);
        // Gaps wider than the content leave no width to share; without the clamp the edges would
        // run backwards.
        if (wu < 0) wu = 0;
        uint32_t before = 0;
        for (uint32_t k = 0; k < n; k++, btn++) {
            uint32_t u = width_units(m->ctrl_bits[btn]);
            // The same cumulative scheme by width units. With a content width of 100, a gap of 10
            // and widths 1, 2, 1, there are 80 pixels for 4 units, giving 0 to 19, 30 to 69 and 80
            // to 99.
            int32_t x1 = (int32_t)(k * col_gap + (wu * before) / units);
            int32_t x2 = (int32_t)(k * col_gap + (wu * (before + u)) / units) - 1;
            before += u;
            // Right to left mirrors the row, so the first button of the map ends up rightmost. The
            // edges swap roles, which is why the old x1 is saved first.
            if (rtl) {
                int32_t t = x1;
                x1 = w - x2;
                x2 = w - t;
            }
            m->button_areas[btn] = {x1 + left, y1, x2 + left, y2};
        }
        entry += n;
        if (!is_end(map[entry])) entry++;    // past the row break
    }
    // Comes after row_cnt and map_p are stored, because the handler for the extra draw size reads
    // both.
    nu_obj_refresh_ext_draw_size(obj);
    nu_obj_invalidate(obj);
}

// Set the map before the control words: a change in the button count resets them. A NULL map
// leaves the current one in place.
void nu_buttonmatrix_set_map(nu_obj_t *obj, const char *const *map) {
    NU_CHECK_NULL(obj);
    if (map == NULL) return;
    layout_map(obj, map);
}

// Replaces every control word, widths included, so the array needs one entry per button, with none
// for the row breaks.
void nu_buttonmatrix_set_ctrl_map(nu_obj_t *obj, const uint32_t *ctrl_map) {
    NU_CHECK_NULL(obj);
    nu_buttonmatrix_t *m = bm_of(obj);
    if (ctrl_map == NULL) return;
    nu_memcpy(m->ctrl_bits, ctrl_map, sizeof(uint32_t) * m->btn_cnt);
    // The widths are part of the words just copied, so the areas have to be computed again.
    if (m->map_p != NULL) layout_map(obj, m->map_p);
}

// Accepts a valid index or NU_BUTTONMATRIX_BUTTON_NONE to clear the selection; other values are
// ignored. No event is sent.
void nu_buttonmatrix_set_selected_button(nu_obj_t *obj, uint32_t id) {
    NU_CHECK_NULL(obj);
    nu_buttonmatrix_t *m = bm_of(obj);
    if (id >= m->btn_cnt && id != NU_BUTTONMATRIX_BUTTON_NONE) return;
    invalidate_button(obj, m->btn_id_sel);
    m->btn_id_sel = id;
    invalidate_button(obj, id);
}

// Clears the check on all buttons but id, which keeps its check only if it already had one. It
// never checks a button by itself, so the result may be none checked.
static void make_one_button_checked(nu_obj_t *obj, uint32_t id) {
    nu_buttonmatrix_t *m = bm_of(obj);
    bool was = has(m, id, NU_BUTTONMATRIX_CTRL_CHECKED);
    for (uint32_t i = 0; i < m->btn_cnt; i++) m->ctrl_bits[i] &= ~(uint32_t)NU_BUTTONMATRIX_CTRL_CHECKED;
    if (was) m->ctrl_bits[id] |= NU_BUTTONMATRIX_CTRL_CHECKED;
    nu_obj_invalidate(obj);
}

// Adds the given bits to those already set. In one-check mode a new check first clears the others.
void nu_buttonmatrix_set_button_ctrl(nu_obj_t *obj, uint32_t id, uint32_t ctrl) {
    NU_CHECK_NULL(obj);
    nu_buttonmatrix_t *m = bm_of(obj);
    if (id >= m->btn_cnt) return;
    if (m->one_check && (ctrl & NU_BUTTONMATRIX_CTRL_CHECKED))
        nu_buttonmatrix_clear_button_ctrl_all(obj, NU_BUTTONMATRIX_CTRL_CHECKED);
    m->ctrl_bits[id] |= ctrl;
    invalidate_button(obj, id);
    // The space needed above the object depends on which buttons are popovers, so it is worked out
    // again.
    if (ctrl & NU_BUTTONMATRIX_CTRL_POPOVER) nu_obj_refresh_ext_draw_size(obj);
}

void nu_buttonmatrix_clear_button_ctrl(nu_obj_t *obj, uint32_t id, uint32_t ctrl) {
    NU_CHECK_NULL(obj);
    nu_buttonmatrix_t *m = bm_of(obj);
    if (id >= m->btn_cnt) return;
    m->ctrl_bits[id] &= ~ctrl;
    invalidate_button(obj, id);
    if (ctrl & NU_BUTTONMATRIX_CTRL_POPOVER) nu_obj_refresh_ext_draw_size(obj);
}

// In one-check mode, setting the checked bit here leaves only the last button checked, as each
// step clears the one before.
void nu_buttonmatrix_set_button_ctrl_all(nu_obj_t *obj, uint32_t ctrl) {
    NU_CHECK_NULL(obj);
    for (uint32_t i = 0; i < bm_of(obj)->btn_cnt; i++) nu_buttonmatrix_set_button_ctrl(obj, i, ctrl);
}

void nu_buttonmatrix_clear_button_ctrl_all(nu_obj_t *obj, uint32_t ctrl) {
    NU_CHECK_NULL(obj);
    for (uint32_t i = 0; i < bm_of(obj)->btn_cnt; i++) nu_buttonmatrix_clear_button_ctrl(obj, i, ctrl);
}

// Replaces the width bits and leaves the flags alone. A width beyond the mask loses its upper
// bits, and 0 is laid out as one unit.
void nu_buttonmatrix_set_button_width(nu_obj_t *obj, uint32_t id, uint32_t width) {
    NU_CHECK_NULL(obj);
    nu_buttonmatrix_t *m = bm_of(obj);
    if (id >= m->btn_cnt) return;
    m->ctrl_bits[id] = (m->ctrl_bits[id] & ~(uint32_t)NU_BUTTONMATRIX_WIDTH_MASK) | (width & NU_BUTTONMATRIX_WIDTH_MASK);
    if (m->map_p != NULL) layout_map(obj, m->map_p);
}

void nu_buttonmatrix_set_one_checked(nu_obj_t *obj, bool en) {
    NU_CHECK_NULL(obj);
    bm_of(obj)->one_check = en ? 1 : 0;
    // Runs for either value of en, and only button 0 can keep its check: with 0 and 2 checked, 0
    // stays; with only 2 checked, none does.
    make_one_button_checked(obj, 0);
}

const char *const *nu_buttonmatrix_get_map(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return bm_of(obj)->map_p;
}

uint32_t nu_buttonmatrix_get_selected_button(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return bm_of(obj)->btn_id_sel;
}

// Walks the map because breaks shift the entries against the indices: in the default map, id 3 is
// "Btn4", which is entry 4. The string returned is the map's own, not a copy.
const char *nu_buttonmatrix_get_button_text(const nu_obj_t *obj, uint32_t id) {
    NU_CHECK_NULL(obj);
    const nu_buttonmatrix_t *m = bm_of(obj);
    if (id >= m->btn_cnt || m->map_p == NULL) return NULL;
    uint32_t b = 0;
    for (uint32_t i = 0; !is_end(m->map_p[i]); i++) {
        if (is_break(m->map_p[i])) continue;
        if (b++ == id) return m->map_p[i];
    }
    return NULL;
}

bool nu_buttonmatrix_has_button_ctrl(const nu_obj_t *obj, uint32_t id, uint32_t ctrl) {
    NU_CHECK_NULL(obj);
    const nu_buttonmatrix_t *m = bm_of(obj);
    return id < m->btn_cnt && (m->ctrl_bits[id] & ctrl) == ctrl;
}

bool nu_buttonmatrix_get_one_checked(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return bm_of(obj)->one_check;
}

// The fields must be set before the layout, which frees the old arrays and compares against the
// old count and selection.
static void buttonmatrix_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_buttonmatrix_t *m = bm_of(obj);
    m->one_check = 0;
    m->map_p = NULL;
    m->button_areas = NULL;
    m->ctrl_bits = NULL;
    m->btn_cnt = 0;
    m->row_cnt = 0;
    m->btn_id_sel = NU_BUTTONMATRIX_BUTTON_NONE;
    layout_map(obj, default_map);
}

// The map is not freed, since it belongs to the caller. The zero count makes the index checks
// reject every button from here on.
static void buttonmatrix_destructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_buttonmatrix_t *m = bm_of(obj);
    nu_free(m->button_areas);
    nu_free(m->ctrl_bits);
    m->button_areas = NULL;
    m->ctrl_bits = NULL;
    m->btn_cnt = 0;
}

// The button under an absolute point, each button widened by half a gap
// (or the padding at the object's edges) so the gaps are pressable.
static uint32_t button_from_point(nu_obj_t *obj, const nu_point_t *p) {
    const nu_buttonmatrix_t *m = bm_of(obj);
    // Upper limit for how far a button's press area may reach beyond its drawn area.
    const int32_t max = NU_BTN_EXTRA_CLICK_AREA_MAX;
    auto min = [](int32_t a, int32_t b) { return a < b ? a : b; };
    int32_t pl = min(nu_obj_get_style_pad_left(obj, NU_PART_MAIN), max);
    int32_t pt = min(nu_obj_get_style_pad_top(obj, NU_PART_MAIN), max);
    int32_t pr = min(nu_obj_get_style_pad_right(obj, NU_PART_MAIN), max);
    int32_t pb = min(nu_obj_get_style_pad_bottom(obj, NU_PART_MAIN), max);
    int32_t prow = nu_obj_get_style_pad_row(obj, NU_PART_MAIN), pcol = nu_obj_get_style_pad_column(obj, NU_PART_MAIN);
    // Half the gap, rounded up, plus one: a gap of 5 gives 4, a gap of 10 gives 6. Neighbours then
    // overlap slightly instead of leaving a dead line, and the lower index wins because the loop
    // returns the first hit.
    int32_t row_half = min(prow / 2 + (prow & 1) + 1, max), col_half = min(pcol / 2 + (pcol & 1) + 1, max);
    int32_t w = nu_obj_get_width(obj), h = nu_obj_get_height(obj);
    int32_t pad_left = nu_obj_get_style_pad_left(obj, NU_PART_MAIN);
    for (uint32_t i = 0; i < m->btn_cnt; i++) {
        nu_area_t a = m->button_areas[i];
        a.x1 -= a.x1 <= pad_left ? pl : col_half;
        a.y1 -= a.y1 <= pt ? pt : row_half;
        a.x2 += a.x2 >= w - pr - 2 ? pr : col_half;
        a.y2 += a.y2 >= h - pb - 2 ? pb : row_half;
        nu_area_move(&a, obj->coords.x1, obj->coords.y1);
        // Hidden and disabled buttons are reported too; the press handler filters them out.
        if (nu_area_contains_point(&a, p, 0)) return i;
    }
    return NU_BUTTONMATRIX_BUTTON_NONE;
}

// Sends VALUE_CHANGED with the button's index; false when the object is gone.
static bool send_value(nu_obj_t *obj, uint32_t id) {
    // The event parameter points to this local, so a handler must read it during the event and not
    // keep the pointer.
    uint32_t v = id;
    return nu_obj_send_event(obj, NU_EVENT_VALUE_CHANGED, &v) == NU_RESULT_OK;
}

// Picks the button an arrow key leads to. Left and right step through the indices and wrap around;
// down and up look for a button in another row at the same horizontal position.
static uint32_t next_key_button(nu_obj_t *obj, uint32_t key) {
    const nu_buttonmatrix_t *m = bm_of(obj);
    uint32_t n = m->btn_cnt, sel = m->btn_id_sel;
    if (n == 0) return NU_BUTTONMATRIX_BUTTON_NONE;
    if (key == NU_KEY_RIGHT || key == NU_KEY_LEFT) {
        // With nothing selected the start is one step before the target, so right lands on button
        // 0 and left on the last one.
        uint32_t id = sel >= n ? (key == NU_KEY_RIGHT ? n - 1 : 0) : sel;
        // At most n steps: the last one comes back to the selected button, and if every button is
        // skipped the loop still ends.
        for (uint32_t tries = 0; tries < n; tries++) {
            id = key == NU_KEY_RIGHT ? (id + 1) % n : (id == 0 ? n - 1 : id - 1);
            if (!skipped(m, id)) return id;
        }
        return NU_BUTTONMATRIX_BUTTON_NONE;
    }
    if (sel >= n) {
        for (uint32_t id = 0; id < n; id++)
            if (!skipped(m, id)) return id;
        return NU_BUTTONMATRIX_BUTTON_NONE;
    }
    const nu_area_t *s = &m->button_areas[sel];
    // The centre of the selected button decides the column. With a content width of 260 and no
    // gaps, the default map's "Btn2" spans 86 to 172, so its centre 129 leads down to "Btn4" at 0
    // to 129.
    int32_t c = s->x1 + (nu_area_get_width(s) >> 1);
    int32_t pcol = nu_obj_get_style_pad_column(obj, NU_PART_MAIN);
    if (key == NU_KEY_DOWN) {
        for (uint32_t id = sel; id < n; id++) {
            const nu_area_t *a = &m->button_areas[id];
            // The gap is counted to the button on its left, so a centre that falls between two
            // buttons still finds one.
            if (a->y1 > s->y1 && a->x1 <= c && c <= a->x2 + pcol && !skipped(m, id)) return id;
        }
    } else {
        // Scans backwards so that the nearest row above is met first. The decrement inside the
        // test lets the unsigned index reach 0 without wrapping in the body.
        for (uint32_t id = sel + 1; id-- > 0;) {
            const nu_area_t *a = &m->button_areas[id];
            if (a->y1 < s->y1 && a->x1 - pcol <= c && c <= a->x2 && !skipped(m, id)) return id;
        }
    }
    // No button that way: the selection stays where it is.
    return sel;
}

// Gives keypad and encoder users a starting button, but only if nothing is selected yet. Pointer
// devices are left out because a press picks its own button.
static void focused(nu_obj_t *obj, nu_event_t *e) {
    nu_buttonmatrix_t *m = bm_of(obj);
    if (m->btn_cnt == 0 || m->btn_id_sel != NU_BUTTONMATRIX_BUTTON_NONE) return;
    nu_indev_t *dev = nu_event_get_indev(e);
    // A focus event may carry no device; the first registered one then stands in.
    if (dev == NULL) dev = nu_indev_get_next(NULL);
    if (dev == NULL) return;
    uint32_t type = nu_indev_get_type(dev);
    bool editing = nu_obj_get_group(obj) != NULL && nu_group_get_editing(nu_obj_get_group(obj));
    if (!(type == NU_INDEV_TYPE_KEYPAD || (type == NU_INDEV_TYPE_ENCODER && editing))) return;
    // No qualifying button leaves nothing selected.
    uint32_t pick = NU_BUTTONMATRIX_BUTTON_NONE;
    for (uint32_t id = 0; id < m->btn_cnt; id++) {
        if (skipped(m, id)) continue;
        // In one-check mode the start is the checked button, so with none checked nothing gets
        // selected.
        if (m->one_check && !has(m, id, NU_BUTTONMATRIX_CTRL_CHECKED)) continue;
        pick = id;
        break;
    }
    m->btn_id_sel = pick;
    invalidate_button(obj, pick);
}

static void draw_main(nu_obj_t *obj, nu_layer_t *layer) {
    const nu_buttonmatrix_t *m = bm_of(obj);
    // Returns before the state is saved, so that nu_item_state_begin and nu_item_state_end stay
    // paired.
    if (m->btn_cnt == 0) return;
    nu_item_state_t saved;
    nu_item_state_begin(&saved, obj);
    nu_draw_rect_dsc_t rect_def, rect;
    nu_draw_label_dsc_t label_def, label;
    nu_item_state_fill(&saved, NU_PART_ITEMS, NU_STATE_DEFAULT, &rect_def, &label_def);

    int32_t pad_left = nu_obj_get_style_pad_left(obj, NU_PART_MAIN), pad_right = nu_obj_get_style_pad_right(obj, NU_PART_MAIN);
    int32_t pad_top = nu_obj_get_style_pad_top(obj, NU_PART_MAIN), pad_bottom = nu_obj_get_style_pad_bottom(obj, NU_PART_MAIN);
    int32_t obj_w = nu_obj_get_width(obj);
    uint32_t btn = 0;
    for (uint32_t i = 0; !is_end(m->map_p[i]) && btn < m->btn_cnt; i++) {
        const char *txt = m->map_p[i];
        if (is_break(txt)) continue;
        // Counted before the hidden test, as hidden buttons keep their index and their place in
        // the layout.
        uint32_t id = btn++;
        uint32_t ctrl = m->ctrl_bits[id];
        if (ctrl & NU_BUTTONMATRIX_CTRL_HIDDEN) continue;
        uint16_t state = NU_STATE_DEFAULT;
        if (ctrl & NU_BUTTONMATRIX_CTRL_CHECKED) state |= NU_STATE_CHECKED;
        // Only the selected button shows the object's pressed and focus states, and a disabled one
        // never does, even when selected.
        if (ctrl & NU_BUTTONMATRIX_CTRL_DISABLED) state |= NU_STATE_DISABLED;
        else if (id == m->btn_id_sel)
            state |= saved.state & (NU_STATE_PRESSED | NU_STATE_FOCUSED | NU_STATE_FOCUS_KEY | NU_STATE_EDITED);
        nu_item_state_dscs(&saved, state, &rect_def, &label_def, &rect, &label);
        nu_area_t a = m->button_areas[id];
        nu_area_move(&a, obj->coords.x1, obj->coords.y1);
        rect.base.id1 = id;
        label.base.id1 = id;
        // Internal borders run between buttons only: sides lying exactly on the object's padding
        // edge are left out. This must precede the popover change to a.y1, which would upset the
        // top comparison.
        if (rect.border_side & NU_BORDER_SIDE_INTERNAL) {
            uint32_t side = NU_BORDER_SIDE_FULL;
            if (a.x1 == obj->coords.x1 + pad_left) side &= ~(uint32_t)NU_BORDER_SIDE_LEFT;
            if (a.x2 == obj->coords.x2 - pad_right) side &= ~(uint32_t)NU_BORDER_SIDE_RIGHT;
            if (a.y1 == obj->coords.y1 + pad_top) side &= ~(uint32_t)NU_BORDER_SIDE_TOP;
            if (a.y2 == obj->coords.y2 - pad_bottom) side &= ~(uint32_t)NU_BORDER_SIDE_BOTTOM;
            rect.border_side = side;
        }
        bool popped = (ctrl & NU_BUTTONMATRIX_CTRL_POPOVER) && (state & NU_STATE_PRESSED);
        int32_t bh = nu_area_get_height(&a);
        // Doubles the box upwards. A button at 100 to 139 is drawn at 60 to 139.
        if (popped) a.y1 -= bh;
        nu_draw_rect(layer, &rect, &a);

        nu_point_t ts;
        nu_text_get_size(&ts, txt, label.font, label.letter_space, label.line_space, obj_w, label.flag);
        nu_area_t ta;
        ta.x1 = a.x1 + (nu_area_get_width(&a) - ts.x) / 2;
        ta.y1 = a.y1 + (nu_area_get_height(&a) - ts.y) / 2;
        // Centres the text in the upper half: in that box a text 20 high moves from 90 up to 70,
        // around the middle of 60 to 99.
        if (popped) ta.y1 -= bh / 2;
        ta.x2 = ta.x1 + ts.x;
        ta.y2 = ta.y1 + ts.y;
        label.text = txt;
        label.text_local = 1;
        nu_draw_label(layer, &label, &ta);
    }
    nu_item_state_end(&saved);
}

static void buttonmatrix_event(const nu_obj_class_t *, nu_event_t *e) {
    // The base class handles the event first; on any other result the object may be gone, so
    // nothing of it is touched.
    if (nu_obj_event_base(&nu_buttonmatrix_class, e) != NU_RESULT_OK) return;
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    nu_buttonmatrix_t *m = bm_of(obj);
    const uint32_t no_press = NU_BUTTONMATRIX_CTRL_DISABLED | NU_BUTTONMATRIX_CTRL_HIDDEN;
    switch (nu_event_get_code(e)) {
    case NU_EVENT_PRESSED: {
        invalidate_button(obj, m->btn_id_sel);
        nu_indev_t *dev = nu_event_get_indev(e);
        uint32_t type = dev != NULL ? nu_indev_get_type(dev) : (uint32_t)NU_INDEV_TYPE_NONE;
        // Pointers and hardware buttons choose by position, and a miss or an unusable button
        // clears the selection. Other devices press whatever the keys selected before.
        if (type == NU_INDEV_TYPE_POINTER || type == NU_INDEV_TYPE_BUTTON) {
            nu_point_t p;
            nu_indev_get_point(dev, &p);
            uint32_t id = button_from_point(obj, &p);
            m->btn_id_sel = has(m, id, no_press) ? NU_BUTTONMATRIX_BUTTON_NONE : id;
            invalidate_button(obj, m->btn_id_sel);
        }
        uint32_t sel = m->btn_id_sel;
        // Ordinary buttons report on press. Click-triggered and popover ones wait for the release.
        if (sel < m->btn_cnt &&
            !has(m, sel, NU_BUTTONMATRIX_CTRL_CLICK_TRIG | NU_BUTTONMATRIX_CTRL_POPOVER | no_press))
            send_value(obj, sel);
        break;
    }
    case NU_EVENT_PRESSING: {
        // Once the press has slid off its button the selection is none, so sliding back or onto
        // another button does not select again and the release sends nothing.
        if (m->btn_id_sel >= m->btn_cnt) break;
        nu_indev_t *dev = nu_event_get_indev(e);
        if (dev == NULL) break;
        uint32_t type = nu_indev_get_type(dev);
        if (type != NU_INDEV_TYPE_POINTER && type != NU_INDEV_TYPE_BUTTON) break;
        nu_point_t p;
        nu_indev_get_point(dev, &p);
        if (button_from_point(obj, &p) != m->btn_id_sel) {
            invalidate_button(obj, m->btn_id_sel);
            m->btn_id_sel = NU_BUTTONMATRIX_BUTTON_NONE;
        }
        break;
    }
    case NU_EVENT_PRESS_LOST:
        invalidate_button(obj, m->btn_id_sel);
        m->btn_id_sel = NU_BUTTONMATRIX_BUTTON_NONE;
        break;
    case NU_EVENT_LONG_PRESSED_REPEAT:
        // Click-triggered and popover buttons repeat as well, unless they carry the no-repeat
        // flag.
        if (m->btn_id_sel < m->btn_cnt && !has(m, m->btn_id_sel, NU_BUTTONMATRIX_CTRL_NO_REPEAT | no_press))
            send_value(obj, m->btn_id_sel);
        break;
    case NU_EVENT_RELEASED: {
        uint32_t sel = m->btn_id_sel;
        if (sel >= m->btn_cnt) break;
        // The check changes before the event below, so a handler called on release reads the new
        // state.
        if (has(m, sel, NU_BUTTONMATRIX_CTRL_CHECKABLE) && !has(m, sel, NU_BUTTONMATRIX_CTRL_DISABLED)) {
            if (m->one_check) {
                // The bit is set first because make_one_button_checked only preserves an existing
                // check. Releasing on the checked button again thus leaves it checked, while the
                // other branch toggles.
                m->ctrl_bits[sel] |= NU_BUTTONMATRIX_CTRL_CHECKED;
                make_one_button_checked(obj, sel);
            } else {
                m->ctrl_bits[sel] ^= NU_BUTTONMATRIX_CTRL_CHECKED;
            }
        }
        // A false result means the object was deleted in a handler, hence the return without
        // another access. Otherwise the selection is kept after the release.
        if (has(m, sel, NU_BUTTONMATRIX_CTRL_CLICK_TRIG | NU_BUTTONMATRIX_CTRL_POPOVER) && !has(m, sel, no_press))
            if (!send_value(obj, sel)) return;
        invalidate_button(obj, sel);
        break;
    }
    case NU_EVENT_KEY: {
        uint32_t key = nu_event_get_key(e);
        if (key != NU_KEY_RIGHT && key != NU_KEY_LEFT && key != NU_KEY_UP && key != NU_KEY_DOWN) break;
        // Both the button losing the selection and the one gaining it are redrawn.
        invalidate_button(obj, m->btn_id_sel);
        m->btn_id_sel = next_key_button(obj, key);
        invalidate_button(obj, m->btn_id_sel);
        break;
    }
    case NU_EVENT_FOCUSED: focused(obj, e); break;
    case NU_EVENT_REFR_EXT_DRAW_SIZE: {
        if (m->row_cnt == 0 || m->map_p == NULL) break;
        bool pop = false;
        // Only the first row matters, since popovers in lower rows rise over the row above and
        // stay inside the object. With no break before them, entry and button index run together
        // here.
        for (uint32_t i = 0, b = 0; !is_end(m->map_p[i]) && !is_break(m->map_p[i]) && b < m->btn_cnt; i++, b++)
            if (m->ctrl_bits[b] & NU_BUTTONMATRIX_CTRL_POPOVER) pop = true;
        // One row's share of the height: 120 pixels in 3 rows ask for 40 extra.
        if (pop) nu_event_set_ext_draw_size(e, nu_obj_get_content_height(obj) / (int32_t)m->row_cnt);
        break;
    }
    case NU_EVENT_SIZE_CHANGED:
    case NU_EVENT_STYLE_CHANGED:
        // Paddings, gaps, borders and direction all enter the areas, so a style change needs the
        // full layout as much as a resize does.
        if (m->map_p != NULL) layout_map(obj, m->map_p);
        break;
    case NU_EVENT_DRAW_MAIN: draw_main(obj, static_cast<nu_layer_t *>(nu_event_get_layer(e))); break;
    default: break;
    }
}
