// Object styles: entries, the cascade, local values, refreshes, state
// comparison, layer types and transitions.
#include "toolkit/core/nu_scroll.h"
#include <string.h>

// One list serves the transitions of every object. New nodes are pushed to the front, so it runs
// from newest to oldest, and trans_start and nu_obj_style_stop_transitions depend on that order.
#define TRANSITIONS (&NU_STATE->style_transition_ll)

// Must run before the first style is added, since nu_obj_add_style already walks this list to stop
// transitions.
void nu_obj_style_module_init(void) { nu_ll_setup(TRANSITIONS, sizeof(nu_obj_transition_t)); }

// The flags pointer is cleared after the free because cascade tests it for NULL to tell whether
// custom properties have flags.
void nu_obj_style_module_deinit(void) {
    nu_ll_free_all(TRANSITIONS, NULL);
    nu_free(NU_STATE->style_custom_prop_flags);
    NU_STATE->style_custom_prop_flags = NULL;
}

// While this is off, style changes are still stored but nu_obj_refresh_style and
// nu_obj_report_style_change return at once. Turning it on again does not catch up on what was
// skipped, so the caller has to ask for a refresh afterwards.
void nu_obj_enable_style_refresh(bool en) { NU_STATE->style_refresh = en; }

// A selector holds the part in bits 16 to 23 and the states in the low 16 bits: 0x030002 splits
// into part 0x030000 and state 0x0002.
static inline uint32_t part_of(uint32_t selector) { return selector & 0xFF0000; }
static inline uint16_t state_of(uint32_t selector) { return (uint16_t)selector; }
// Eight neighbouring property ids share one bit, so the 256 possible ids fit into 32 bits; ids 16
// to 23 map to bit 2. A set bit therefore means that some property of the eight may be present,
// while a clear bit rules all eight out.
static inline uint32_t prop_bit(uint8_t prop) { return 1u << (prop / 8); }

// ---- Bitmaps ----

struct bitmap_ctx_t {
    uint32_t bits;
};
// Callback for nu_style_for_each_prop; ctx must point to a bitmap_ctx_t, whose bits it collects.
static void bitmap_add(uint8_t prop, void *ctx) { static_cast<bitmap_ctx_t *>(ctx)->bits |= prop_bit(prop); }

static uint32_t style_bits(const nu_style_t *style) {
    bitmap_ctx_t c = {0};
    nu_style_for_each_prop(style, bitmap_add, &c);
    return c.bits;
}

// Computes the maps afresh from the entries that are left. A bit cannot just be cleared on
// removal, because another entry or another property of the same eight may still need it. All
// parts except the main one share style_other_set, so a rebuild for one of them has to gather the
// bits of the others as well.
static void rebuild_bitmaps(nu_obj_t *obj, uint32_t part) {
    bool main = part == NU_PART_MAIN || part == NU_PART_ANY;
    bool other = part != NU_PART_MAIN;
    if (main) obj->style_main_set = 0;
    if (other) obj->style_other_set = 0;
    for (uint32_t i = 0; i < obj->style_count; i++) {
        nu_obj_style_t *e = &obj->styles[i];
        bool is_main = part_of(e->selector) == NU_PART_MAIN;
        if (is_main && main) obj->style_main_set |= style_bits(e->style);
        if (!is_main && other) obj->style_other_set |= style_bits(e->style);
    }
}

// Can add bits but not drop them, which is enough after storing a value; removals need
// rebuild_bitmaps. The part must come without state bits, or the comparison with NU_PART_MAIN
// fails.
static void add_bits(nu_obj_t *obj, uint32_t part, uint32_t bits) {
    if (part == NU_PART_MAIN) obj->style_main_set |= bits;
    else obj->style_other_set |= bits;
}

// ---- Cascade ----

// Searches one object's entries for selector part | state.
static bool search_entries(const nu_obj_t *obj, uint32_t selector, uint8_t prop, nu_style_value_t *out) {
    uint32_t part = part_of(selector);
    uint16_t state = state_of(selector);
    uint32_t group = nu_style_group_bit(prop);
    uint32_t i = 0, n = obj->style_count;
    // Transition entries stand at the front of the array and win over the rest whatever the state
    // is, so a running animation hides the plain values. nu_obj_style_start_transition sets
    // skip_transition to look past them.
    for (; i < n && obj->styles[i].transition; i++) {
        const nu_obj_style_t *e = &obj->styles[i];
        if (obj->skip_transition || part_of(e->selector) != part || !(e->style->has_group & group)) continue;
        if (nu_style_get_prop(e->style, prop, out) == NU_STYLE_RES_FOUND) return true;
    }
    // Starts below zero so that an entry for the default state, whose number is 0, can still be
    // taken.
    int32_t best = -1;
    nu_style_value_t kept;
    for (; i < n; i++) {
        const nu_obj_style_t *e = &obj->styles[i];
        uint16_t es = state_of(e->selector);
        if (!(e->style->has_group & group) || part_of(e->selector) != part) continue;
        // An entry applies when its states are a subset of the wanted ones, and among those the
        // highest state number wins. For state 0x3, entries for 0x1 and 0x2 both apply and 0x2 is
        // taken, while one for 0x4 is passed over. On a tie the earlier entry stays, which puts
        // local values before added styles and newer added styles before older ones.
        if ((es & ~state) != 0 || (int32_t)es <= best) continue;
        nu_style_value_t v;
        if (nu_style_get_prop(e->style, prop, &v) != NU_STYLE_RES_FOUND) continue;
        // An exact match ends the search, since no subset of the state can have a higher number.
        if (es == state) {
            *out = v;
            return true;
        }
        best = es;
        kept = v;
    }
    if (best < 0) return false;
    *out = kept;
    return true;
}

// Looks in the object's own entries first, then in its ancestors for an inherited property, then
// at the class for width and height. False means that nothing was set and the caller has to fall
// back on the property's default.
static bool cascade(const nu_obj_t *obj, uint32_t selector, uint8_t prop, nu_style_value_t *out) {
    uint32_t part = part_of(selector);
    uint32_t bit = prop_bit(prop);
    uint32_t map = part == NU_PART_MAIN ? obj->style_main_set : obj->style_other_set;
    // The bitmap saves the search when no entry can hold the property. A set bit is just a hint,
    // so the search may still come back empty.
    if ((map & bit) && search_entries(obj, selector, prop, out)) return true;
    // Without the flags array no custom property can be marked as inherited, so there is nothing
    // more to look for.
    if (prop > NU_STYLE_LAST_BUILT_IN && prop != NU_STYLE_PROP_ANY && NU_STATE->style_custom_prop_flags == NULL)
        return false;
    uint8_t flags = nu_style_prop_get_flags(prop);
    if (flags & NU_STYLE_FLAG_INHERIT) {
        // Another part inherits from the main part of its own object first, the main part from the
        // parent on. Each ancestor is searched with its own current state, not with the state in
        // the selector.
        for (const nu_obj_t *x = part != NU_PART_MAIN ? obj : obj->parent; x != NULL; x = x->parent)
            if ((x->style_main_set & bit) && search_entries(x, NU_PART_MAIN | x->state, prop, out)) return true;
    } else if (part == NU_PART_MAIN && (prop == NU_STYLE_WIDTH || prop == NU_STYLE_HEIGHT)) {
        int32_t d = prop == NU_STYLE_WIDTH ? nu_obj_class_get_width_def(obj->obj_class)
                                           : nu_obj_class_get_height_def(obj->obj_class);
        // A class default of 0 counts as not set.
        if (d != 0) {
            *out = nu_style_value_num(d);
            return true;
        }
    }
    return false;
}

// Reads for the object's present state: state bits passed along in part are dropped and obj->state
// is put in their place. nu_obj_style_start_transition relies on this by switching obj->state
// between two reads.
nu_style_value_t nu_obj_get_style_prop(const nu_obj_t *obj, uint32_t part, uint8_t prop) {
    NU_CHECK_NULL(obj);
    nu_style_value_t v;
    if (cascade(obj, part_of(part) | obj->state, prop, &v)) return v;
    return nu_style_prop_get_default(prop);
}

// Unlike the getter, this uses the states given in the selector. It is also true for a value that
// comes from an ancestor or from the class default for width or height.
bool nu_obj_has_style_prop(const nu_obj_t *obj, uint32_t selector, uint8_t prop) {
    NU_CHECK_NULL(obj);
    nu_style_value_t v;
    return cascade(obj, selector, prop, &v);
}

// ---- Entries ----

static nu_obj_style_t *insert_entry(nu_obj_t *obj, uint32_t at) {
    NU_CHECK(obj->style_count < NU_OBJ_STYLE_MAX, "too many styles on one object");
    uint32_t n = obj->style_count;
    // The array may move here, so pointers to entries obtained before the call are no longer
    // valid.
    obj->styles = static_cast<nu_obj_style_t *>(nu_realloc(obj->styles, (n + 1) * sizeof(nu_obj_style_t)));
    memmove(&obj->styles[at + 1], &obj->styles[at], (n - at) * sizeof(nu_obj_style_t));
    obj->style_count = n + 1;
    // Clears the flags, the selector and the style pointer. The caller must set the style before
    // anything searches the entries, because the search follows that pointer without a test.
    memset(&obj->styles[at], 0, sizeof(nu_obj_style_t));
    return &obj->styles[at];
}

// The array is kept in the order transitions, local entries, added styles, and this returns the
// index where the added styles begin, or style_count if there are none. A new style inserted there
// comes ahead of the older ones; a new local entry lands behind the existing local ones.
static uint32_t first_added(const nu_obj_t *obj) {
    uint32_t i = 0;
    while (i < obj->style_count && (obj->styles[i].local || obj->styles[i].transition)) i++;
    return i;
}

// The record belongs to the local or transition entry it is put into, and nu_obj_remove_style
// frees it along with that entry.
static nu_style_t *new_style_record(void) {
    nu_style_t *s = static_cast<nu_style_t *>(nu_malloc_zeroed(sizeof(nu_style_t)));
    return s;
}

// The entry keeps the pointer, so the style must outlive its use on the object. Adding a style
// again under the same selector does not double it: the old entry is removed and the new one goes
// to the front of the added styles, where it wins over others of the same state.
void nu_obj_add_style(nu_obj_t *obj, nu_style_t *style, uint32_t selector) {
    NU_CHECK_NULL(obj);
    NU_CHECK_NULL(style);
    NU_CHECK(obj->style_count < NU_OBJ_STYLE_MAX, "too many styles on one object");
    nu_obj_style_stop_transitions(obj, selector, NU_STYLE_PROP_ANY, NULL);
    // Marks the area as drawn now, before the new transform changes where the object appears;
    // nu_obj_refresh_style comes too late for that.
    if (part_of(selector) == NU_PART_MAIN && nu_style_has_transform_prop(style)) nu_obj_invalidate(obj);
    nu_obj_remove_style(obj, style, selector);
    nu_obj_style_t *e = insert_entry(obj, first_added(obj));
    e->style = style;
    e->selector = selector;
    add_bits(obj, part_of(selector), style_bits(style));
    nu_obj_refresh_style(obj, selector, NU_STYLE_PROP_ANY);
}

// NU_STATE_ANY, NU_PART_ANY and a NULL style act as wildcards. Otherwise the states must be equal;
// a subset is not enough here, unlike in the cascade.
static bool entry_matches(const nu_obj_style_t *e, const nu_style_t *style, uint32_t selector) {
    uint16_t st = state_of(selector);
    uint32_t part = part_of(selector);
    return (st == NU_STATE_ANY || st == state_of(e->selector)) &&
           (part == NU_PART_ANY || part == part_of(e->selector)) && (style == NULL || style == e->style);
}

void nu_obj_remove_style(nu_obj_t *obj, nu_style_t *style, uint32_t selector) {
    NU_CHECK_NULL(obj);
    uint32_t part = part_of(selector);
    if (style != NULL && part == NU_PART_MAIN && nu_style_has_transform_prop(style)) nu_obj_invalidate(obj);
    bool removed = false;
    uint32_t i = 0;
    while (i < obj->style_count) {
        nu_obj_style_t *e = &obj->styles[i];
        if (!entry_matches(e, style, selector)) {
            // The index moves on just for entries that stay. After a removal the next entry has
            // slid into slot i and must be tested too.
            i++;
            continue;
        }
        // The running animations work on this entry's record, so they are stopped before it is
        // freed. The pointer is then taken again from the array.
        if (e->transition) {
            nu_obj_style_stop_transitions(obj, part, NU_STYLE_PROP_ANY, NULL);
            e = &obj->styles[i];
        }
        // Local and transition records are owned by the object and go with the entry; added styles
        // belong to the caller and are left alone.
        if (e->local || e->transition) {
            nu_style_reset(e->style);
            nu_free(e->style);
        }
        uint32_t n = obj->style_count;
        memmove(&obj->styles[i], &obj->styles[i + 1], (n - i - 1) * sizeof(nu_obj_style_t));
        obj->style_count = n - 1;
        removed = true;
    }
    // Keeps the rule that an object without entries has no array.
    if (obj->style_count == 0 && obj->styles != NULL) {
        nu_free(obj->styles);
        obj->styles = NULL;
    }
    if (removed && (style == NULL || !nu_style_is_empty(style))) {
        rebuild_bitmaps(obj, part);
        nu_obj_refresh_style(obj, part, NU_STYLE_PROP_ANY);
    }
}

void nu_obj_remove_style_all(nu_obj_t *obj) { nu_obj_remove_style(obj, NULL, NU_PART_ANY | NU_STATE_ANY); }

// Swaps the pointer in place, so the new style keeps the rank of the old one; removing and adding
// would move it ahead of the other added styles. Returns false for a NULL argument, for two equal
// styles or when nothing matched.
bool nu_obj_replace_style(nu_obj_t *obj, nu_style_t *old_style, nu_style_t *new_style, uint32_t selector) {
    if (obj == NULL || old_style == NULL || new_style == NULL || old_style == new_style) return false;
    nu_obj_style_stop_transitions(obj, selector, NU_STYLE_PROP_ANY, NULL);
    bool replaced = false;
    for (uint32_t i = 0; i < obj->style_count; i++) {
        nu_obj_style_t *e = &obj->styles[i];
        // Local and transition entries own their records, so overwriting the pointer would lose
        // them.
        if (e->local || e->transition || !entry_matches(e, old_style, selector)) continue;
        e->style = new_style;
        e->selector = selector;
        replaced = true;
    }
    if (replaced) {
        rebuild_bitmaps(obj, part_of(selector));
        nu_obj_refresh_style(obj, part_of(selector), NU_STYLE_PROP_ANY);
    }
    return replaced;
}

static nu_obj_tree_walk_res_t report_cb(nu_obj_t *obj, void *style) {
    for (uint32_t i = 0; i < obj->style_count; i++) {
        if (style != NULL && obj->styles[i].style != style) continue;
        // The style may have gained properties since it was added, and cascade would skip those
        // while their bits are missing from the map.
        rebuild_bitmaps(obj, part_of(obj->styles[i].selector));
        nu_obj_refresh_style(obj, NU_PART_ANY, NU_STYLE_PROP_ANY);
        break;
    }
    return NU_OBJ_TREE_WALK_NEXT;
}

// To be called after editing a style that objects already use: they hold just a pointer and do not
// notice the edit. With NULL, each visited object that has at least one entry is refreshed.
void nu_obj_report_style_change(nu_style_t *style) {
    if (!NU_STATE->style_refresh) return;
    nu_obj_tree_walk(NULL, report_cb, style);
}

// ---- Refresh ----

static void refresh_children(nu_obj_t *obj) {
    uint32_t n = nu_obj_get_child_count(obj);
    // The count is read again in each round because an event handler can change the number of
    // children. Children added beyond the first n are not visited.
    for (uint32_t i = 0; i < n && i < nu_obj_get_child_count(obj); i++) {
        nu_obj_t *c = obj->spec_attr->children[i];
        nu_obj_invalidate(c);
        nu_obj_send_event(c, NU_EVENT_STYLE_CHANGED, NULL);
        nu_obj_invalidate(c);
        refresh_children(c);
    }
}

// Redraws the old area, tells the object, marks layouts, updates the layer type and the extra draw
// size, then redraws the new area. The first and last step are both needed, as the object may
// cover a different area afterwards.
void nu_obj_refresh_style(nu_obj_t *obj, uint32_t selector, uint8_t prop) {
    if (!NU_STATE->style_refresh) return;
    nu_obj_invalidate(obj);
    uint32_t part = part_of(selector);
    uint8_t f = nu_style_prop_get_flags(prop);
    bool main_or_any = part == NU_PART_ANY || part == NU_PART_MAIN;
    if (f & NU_STYLE_FLAG_LAYOUT) {
        // A part other than the main one can change the object's size just when the width or
        // height follows the content, so for a fixed size the event and the layout pass are saved.
        if (main_or_any || nu_obj_get_style_width(obj, NU_PART_MAIN) == NU_SIZE_CONTENT ||
            nu_obj_get_style_height(obj, NU_PART_MAIN) == NU_SIZE_CONTENT) {
            // The handler of the event may delete the object. nu_obj_watch_end then returns false
            // and obj must not be touched again.
            nu_obj_watch_t w;
            nu_obj_watch_begin(&w, obj);
            nu_obj_send_event(obj, NU_EVENT_STYLE_CHANGED, NULL);
            if (!nu_obj_watch_end(&w)) return;
            nu_obj_mark_layout_as_dirty(obj);
        }
    }
    if (main_or_any) {
        if ((f & NU_STYLE_FLAG_LAYOUT) && obj->parent != NULL) nu_obj_mark_layout_as_dirty(obj->parent);
        if (f & NU_STYLE_FLAG_LAYER) nu_obj_update_layer_type(obj);
    }
    if (prop == NU_STYLE_PROP_ANY || (f & NU_STYLE_FLAG_EXT_DRAW)) nu_obj_refresh_ext_draw_size(obj);
    nu_obj_invalidate(obj);
    // Children have to be told when an inherited property affects their size or extra draw area.
    // An inherited property that just changes the look needs no more than the redraw above.
    bool deep = prop == NU_STYLE_PROP_ANY ||
                ((f & NU_STYLE_FLAG_INHERIT) && (f & (NU_STYLE_FLAG_LAYOUT | NU_STYLE_FLAG_EXT_DRAW)));
    if (deep && part != NU_PART_SCROLLBAR) refresh_children(obj);
}

// ---- Local values ----

static nu_obj_style_t *find_local(nu_obj_t *obj, uint32_t selector) {
    // The selector must match exactly, states included. There is at most one local entry per
    // selector, since nu_obj_set_local_style_prop creates one just when this finds none.
    for (uint32_t i = 0; i < obj->style_count; i++)
        if (obj->styles[i].local && obj->styles[i].selector == selector) return &obj->styles[i];
    return NULL;
}

void nu_obj_set_local_style_prop(nu_obj_t *obj, uint8_t prop, nu_style_value_t value, uint32_t selector) {
    NU_CHECK_NULL(obj);
    nu_obj_style_t *e = find_local(obj, selector);
    if (e == NULL) {
        nu_style_t *s = new_style_record();
        e = insert_entry(obj, first_added(obj));
        e->style = s;
        e->local = 1;
        e->selector = selector;
    }
    // The old area has to be marked while the old transform is still stored.
    if (selector == 0 && nu_style_prop_has_flag(prop, NU_STYLE_FLAG_TRANSFORM)) nu_obj_invalidate(obj);
    nu_style_set_prop(e->style, prop, value);
    // Without this bit cascade would pass over the entry and the new value would have no effect.
    add_bits(obj, part_of(selector), prop_bit(prop));
    nu_obj_refresh_style(obj, selector, prop);
}

// In the style record code.
nu_style_value_t *nu_style_value_slot(nu_style_t *style, uint8_t prop);

// Sets prop to the number v in the local entry of the selector, as
// nu_obj_set_local_style_prop does, unless that entry already holds the
// number v for it (then nothing happens). The entry and the value are looked
// up once for the test and the store.
void nu_obj_set_local_style_num_if_changed(nu_obj_t *obj, uint8_t prop, int32_t v, uint32_t selector) {
    NU_CHECK_NULL(obj);
    nu_obj_style_t *e = find_local(obj, selector);
    // The slot points at the value inside the record, so writing through it replaces the value
    // with no second lookup. If the entry or the value is missing there is no slot, and the
    // general setter creates what is needed.
    nu_style_value_t *slot = e != NULL ? nu_style_value_slot(e->style, prop) : NULL;
    if (slot == NULL) {
        nu_obj_set_local_style_prop(obj, prop, nu_style_value_num(v), selector);
        return;
    }
    if (slot->num == v) return;
    if (selector == 0 && nu_style_prop_has_flag(prop, NU_STYLE_FLAG_TRANSFORM)) nu_obj_invalidate(obj);
    *slot = nu_style_value_num(v);
    add_bits(obj, part_of(selector), prop_bit(prop));
    nu_obj_refresh_style(obj, selector, prop);
}

// Looks at the local entry alone, without states, ancestors or defaults. When there is no such
// entry, value is left untouched.
nu_style_res_t nu_obj_get_local_style_prop(nu_obj_t *obj, uint8_t prop, nu_style_value_t *value, uint32_t selector) {
    NU_CHECK_NULL(obj);
    nu_obj_style_t *e = find_local(obj, selector);
    return e == NULL ? NU_STYLE_RES_NOT_FOUND : nu_style_get_prop(e->style, prop, value);
}

// The entry stays even if its record is now empty and is used again by the next local value for
// this selector. Returns false, with no refresh, if the property was not set there.
bool nu_obj_remove_local_style_prop(nu_obj_t *obj, uint8_t prop, uint32_t selector) {
    NU_CHECK_NULL(obj);
    nu_obj_style_t *e = find_local(obj, selector);
    if (e == NULL || !nu_style_remove_prop(e->style, prop)) return false;
    rebuild_bitmaps(obj, part_of(selector));
    nu_obj_refresh_style(obj, selector, prop);
    return true;
}

// ---- Derived values ----

nu_opa_t nu_obj_get_style_opa_recursive(const nu_obj_t *obj, uint32_t part) {
    // Multiplies the opacities from the object up to the root. Two nested values of 128 give 255 *
    // 128 >> 8 = 127, then 127 * 128 >> 8 = 63. Values of 253 and above are left out of the
    // product, since the shift would darken the result a little each time, and a value of 2 or
    // less anywhere makes the whole result 0.
    int32_t o = nu_obj_get_style_opa(obj, part);
    if (o <= 2) return 0;
    int32_t r = 255;
    if (o < 253) r = (r * o) >> 8;
    // For another part, the main opacity of its own object counts as well.
    for (const nu_obj_t *x = part_of(part) != NU_PART_MAIN ? obj : obj->parent; x != NULL; x = x->parent) {
        int32_t m = nu_obj_get_style_opa(x, NU_PART_MAIN);
        if (m <= 2) return 0;
        if (m < 253) r = (r * m) >> 8;
    }
    return r <= 2 ? 0 : r >= 253 ? 255 : (nu_opa_t)r;
}

// Returns the colour unchanged when there is no object, no filter, no callback or a filter opacity
// of 0.
nu_color_t nu_obj_filter_style_color(const nu_obj_t *obj, uint32_t part, nu_color_t color) {
    if (obj == NULL) return color;
    const nu_color_filter_dsc_t *f =
        static_cast<const nu_color_filter_dsc_t *>(nu_obj_get_style_color_filter_dsc(obj, part));
    nu_opa_t opa = nu_obj_get_style_color_filter_opa(obj, part);
    if (f != NULL && f->filter_cb != NULL && opa != 0) return f->filter_cb(f, color, opa);
    return color;
}

// The text is not examined, so automatic alignment always resolves to left.
uint8_t nu_obj_calculate_style_text_align(const nu_obj_t *obj, uint32_t part, const char *) {
    uint8_t a = nu_obj_get_style_text_align(obj, part);
    return a == NU_TEXT_ALIGN_AUTO ? NU_TEXT_ALIGN_LEFT : a;
}

// ---- States and layers ----

static const uint8_t layout_probe[] = {
    NU_STYLE_PAD_TOP, NU_STYLE_PAD_BOTTOM, NU_STYLE_PAD_LEFT, NU_STYLE_PAD_RIGHT, NU_STYLE_PAD_COLUMN,
    NU_STYLE_PAD_ROW, NU_STYLE_LAYOUT, NU_STYLE_TRANSLATE_X, NU_STYLE_TRANSLATE_Y, NU_STYLE_WIDTH,
    NU_STYLE_HEIGHT, NU_STYLE_MIN_WIDTH, NU_STYLE_MAX_WIDTH, NU_STYLE_MIN_HEIGHT, NU_STYLE_MAX_HEIGHT,
    NU_STYLE_BORDER_WIDTH,
};
// Checked after layout_probe, so a style that has properties of both groups is reported as a
// layout change.
static const uint8_t ext_draw_probe[] = {
    NU_STYLE_TRANSFORM_WIDTH, NU_STYLE_TRANSFORM_HEIGHT, NU_STYLE_TRANSFORM_ROTATION, NU_STYLE_TRANSFORM_SCALE_X,
    NU_STYLE_TRANSFORM_SCALE_Y, NU_STYLE_OUTLINE_OPA, NU_STYLE_OUTLINE_PAD, NU_STYLE_OUTLINE_WIDTH,
    NU_STYLE_SHADOW_WIDTH, NU_STYLE_SHADOW_OPA, NU_STYLE_SHADOW_OFFSET_X, NU_STYLE_SHADOW_OFFSET_Y,
    NU_STYLE_SHADOW_SPREAD, NU_STYLE_LINE_WIDTH,
};

static bool style_has_any(const nu_style_t *s, const uint8_t *props, size_t n) {
    nu_style_value_t v;
    for (size_t i = 0; i < n; i++)
        if (nu_style_get_prop(s, props[i], &v) == NU_STYLE_RES_FOUND) return true;
    return false;
}

// Returns the strongest effect of switching between the two states. It looks at which entries
// start or stop applying and not at their values, so an entry that sets the same value as before
// still counts. With s1 = 0 and s2 = 0x20, an entry for 0x20 applies in s2 alone and is examined,
// while one for state 0 applies in both and is skipped.
nu_state_diff_t nu_obj_style_state_diff(nu_obj_t *obj, uint16_t s1, uint16_t s2) {
    nu_state_diff_t res = NU_STATE_DIFF_NONE;
    for (uint32_t i = 0; i < obj->style_count; i++) {
        const nu_obj_style_t *e = &obj->styles[i];
        if (e->transition) continue;
        uint16_t es = state_of(e->selector);
        bool in1 = (es & ~s1) == 0, in2 = (es & ~s2) == 0;
        if (in1 == in2) continue;
        // Nothing ranks above a layout change, so the loop can end. The extra draw result is kept,
        // and a later entry that needs a mere redraw does not lower it.
        if (style_has_any(e->style, layout_probe, sizeof layout_probe)) return NU_STATE_DIFF_LAYOUT;
        if (style_has_any(e->style, ext_draw_probe, sizeof ext_draw_probe)) res = NU_STATE_DIFF_EXT_DRAW;
        else if (res == NU_STATE_DIFF_NONE) res = NU_STATE_DIFF_REDRAW;
    }
    return res;
}

// A transform takes precedence over the simple layer. Scale 256 means unscaled and opacity 255
// fully opaque, so these values ask for no layer.
void nu_obj_update_layer_type(nu_obj_t *obj) {
    uint32_t t = NU_LAYER_TYPE_NONE;
    if (nu_obj_get_style_transform_rotation(obj, 0) != 0 || nu_obj_get_style_transform_scale_x(obj, 0) != 256 ||
        nu_obj_get_style_transform_scale_y(obj, 0) != 256 || nu_obj_get_style_transform_skew_x(obj, 0) != 0 ||
        nu_obj_get_style_transform_skew_y(obj, 0) != 0)
        t = NU_LAYER_TYPE_TRANSFORM;
    else if (nu_obj_get_style_opa_layered(obj, 0) != 255 || nu_obj_get_style_bitmap_mask_src(obj, 0) != NULL ||
             nu_obj_get_style_blend_mode(obj, 0) != 0)
        t = NU_LAYER_TYPE_SIMPLE;
    // An object without special attributes needs none allocated just to store that it has no
    // layer. If they exist, the type is written even when it is NONE, which clears an earlier one.
    if (t == NU_LAYER_TYPE_NONE && obj->spec_attr == NULL) return;
    nu_obj_allocate_spec_attr(obj);
    obj->spec_attr->layer_type = t;
}

// ---- Transitions ----

nu_obj_style_t *nu_obj_transition_style(nu_obj_t *obj, uint32_t part) {
    for (uint32_t i = 0; i < obj->style_count && obj->styles[i].transition; i++)
        if (obj->styles[i].selector == part) return &obj->styles[i];
    nu_style_t *s = new_style_record();
    // Goes in at index 0 because the searches stop at the first entry that is not a transition.
    // The insertion may move the array, so entry pointers held by the caller become stale.
    nu_obj_style_t *e = insert_entry(obj, 0);
    e->style = s;
    e->transition = 1;
    e->selector = part;
    return e;
}

// Does not create an entry, unlike nu_obj_transition_style, so callers have to handle NULL.
static nu_obj_style_t *find_transition_style(nu_obj_t *obj, uint32_t part) {
    for (uint32_t i = 0; i < obj->style_count && obj->styles[i].transition; i++)
        if (obj->styles[i].selector == part) return &obj->styles[i];
    return NULL;
}

static bool is_color_prop(uint8_t p) {
    switch (p) {
    case NU_STYLE_BG_COLOR: case NU_STYLE_BG_GRAD_COLOR: case NU_STYLE_BG_IMAGE_RECOLOR:
    case NU_STYLE_BORDER_COLOR: case NU_STYLE_OUTLINE_COLOR: case NU_STYLE_SHADOW_COLOR:
    case NU_STYLE_IMAGE_RECOLOR: case NU_STYLE_LINE_COLOR: case NU_STYLE_ARC_COLOR: case NU_STYLE_TEXT_COLOR:
        return true;
    default: return false;
    }
}

// Weighted mean of the two channels for v from 0 to 255. Multiplying by 32897 and shifting by 23
// stands for a division by 255 and fits into 32 bits, as the sum is at most 255 * 255. For s = 0,
// e = 200 and v = 128 the sum is 25600 and the result 100.
static uint8_t mix_channel(uint8_t s, uint8_t e, int32_t v) {
    return (uint8_t)(((uint32_t)e * (uint32_t)v + (uint32_t)s * (uint32_t)(255 - v)) * 32897u >> 23);
}

static nu_style_value_t interpolate(const nu_obj_transition_t *tr, int32_t v) {
    nu_style_value_t s = tr->start_value, e = tr->end_value;
    uint8_t p = tr->prop;
    if (is_color_prop(p)) {
        // mix_channel needs v within 0 to 255, so anything outside is held at the nearer end.
        if (v <= 0) return s;
        if (v >= 255) return e;
        nu_color_t c = {mix_channel(s.color.blue, e.color.blue, v), mix_channel(s.color.green, e.color.green, v),
                        mix_channel(s.color.red, e.color.red, v)};
        return nu_style_value_color(c);
    }
    switch (p) {
    case NU_STYLE_BORDER_SIDE: case NU_STYLE_BORDER_POST: case NU_STYLE_BLEND_MODE:
    case NU_STYLE_TEXT_FONT: case NU_STYLE_TRANSITION:
        // These values have no steps in between, so the start value holds until the end.
        return v >= 255 ? e : s;
    case NU_STYLE_COLOR_FILTER_DSC:
        // If one side has no filter, the other side's filter is used for the whole run. With two
        // filters the change comes halfway, at 128.
        if (s.ptr == NULL) return e;
        if (e.ptr == NULL) return s;
        return v < 128 ? s : e;
    default:
        if (v == 0) return s;
        // The shift divides by 256, so the end value must be returned directly: from 0 to 100, v =
        // 255 would give 25500 >> 8 = 99. In the middle, v = 128 gives 50. Values of v outside 0
        // to 255 are not held back here and run past the ends.
        if (v == 255) return e;
        return nu_style_value_num((int32_t)((uint32_t)s.num + (uint32_t)(((e.num - s.num) * v) >> 8)));
    }
}

static void trans_exec(void *var, int32_t v) {
    nu_obj_transition_t *tr = static_cast<nu_obj_transition_t *>(var);
    nu_obj_style_t *e = find_transition_style(tr->obj, tr->selector);
    // The entry may have been removed from the object, and then there is nothing to animate.
    if (e == NULL) return;
    nu_style_value_t nv = interpolate(tr, v);
    nu_style_value_t cur;
    bool same = nu_style_get_prop(e->style, tr->prop, &cur) == NU_STYLE_RES_FOUND && nu_style_value_eq(cur, nv);
    nu_style_set_prop(e->style, tr->prop, nv);
    // Several steps can round to the same value, and a refresh for each would be wasted work.
    if (!same) nu_obj_refresh_style(tr->obj, tr->selector, tr->prop);
}

static void trans_start(nu_anim_t *a) {
    nu_obj_transition_t *tr = static_cast<nu_obj_transition_t *>(a->var);
    // Reads the value shown right now, which may come from an older transition, so the new one
    // continues without a jump. This has to happen before the older one is stopped, as stopping
    // removes its value.
    tr->start_value = nu_obj_get_style_prop(tr->obj, tr->selector, tr->prop);
    // Older transitions of the same property stop; this node is hidden
    // from the search meanwhile.
    uint8_t prop = tr->prop;
    tr->prop = 0;
    nu_obj_style_stop_transitions(tr->obj, tr->selector, prop, tr);
    tr->prop = prop;
    nu_obj_style_t *e = find_transition_style(tr->obj, tr->selector);
    // Stopping the older transitions also removed the property from the shared entry, so it is put
    // back with the start value.
    if (e != NULL) nu_style_set_prop(e->style, prop, tr->start_value);
}

static void trans_end(nu_anim_t *a) {
    nu_obj_transition_t *tr = static_cast<nu_obj_transition_t *>(a->var);
    // If a newer transition for the same property is waiting, the value stays in the entry as its
    // starting point. That one's trans_start then stops this node.
    for (nu_obj_transition_t *o = static_cast<nu_obj_transition_t *>(nu_ll_first(TRANSITIONS)); o != NULL;
         o = static_cast<nu_obj_transition_t *>(nu_ll_next(TRANSITIONS, o)))
        if (o != tr && o->obj == tr->obj && o->selector == tr->selector && o->prop == tr->prop) return;
    // Copied out because the node is freed before these are used.
    nu_obj_t *obj = tr->obj;
    uint32_t part = tr->selector;
    uint8_t prop = tr->prop;
    nu_obj_style_t *e = find_transition_style(obj, part);
    nu_ll_unlink(TRANSITIONS, tr);
    nu_free(tr);
    // The node is gone, so the animation must not keep pointing at it.
    a->var = NULL;
    if (e == NULL) return;
    nu_style_remove_prop(e->style, prop);
    if (nu_style_is_empty(e->style)) nu_obj_remove_style(obj, e->style, e->selector);
}

void nu_obj_style_start_transition(nu_obj_t *obj, uint32_t part, uint16_t prev_state, uint16_t new_state,
                                   const nu_obj_transition_dsc_t *d) {
    uint8_t prop = d->prop;
    // Compares the plain values of the two states without a running animation in the way. The
    // state is switched for the reads and ends up as new_state.
    obj->skip_transition = 1;
    obj->state = prev_state;
    nu_style_value_t v1 = nu_obj_get_style_prop(obj, part, prop);
    obj->state = new_state;
    nu_style_value_t v2 = nu_obj_get_style_prop(obj, part, prop);
    obj->skip_transition = 0;
    if (nu_style_value_eq(v1, v2)) return;
    // The second read includes transition entries, so an interrupted animation goes on from the
    // value it had reached.
    obj->state = prev_state;
    v1 = nu_obj_get_style_prop(obj, part, prop);
    obj->state = new_state;
    nu_obj_style_t *e = nu_obj_transition_style(obj, part);
    // The object already has its new state here, so this entry is what keeps the old value on show
    // until the animation moves it.
    nu_style_set_prop(e->style, prop, v1);
    add_bits(obj, part, prop_bit(prop));
    if (prop == NU_STYLE_RADIUS) {
        int32_t hw = nu_area_get_width(&obj->coords) / 2, hh = nu_area_get_height(&obj->coords) / 2;
        // 0x7FFF is replaced by half the shorter side plus one, so the steps fall into the range
        // that matters for this object's size. For 100 by 40 the halves are 50 and 20, which gives
        // 21.
        int32_t round = (hw < hh ? hw : hh) + 1;
        if (v1.num == 0x7FFF) v1.num = round;
        if (v2.num == 0x7FFF) v2.num = round;
    }
    nu_obj_transition_t *tr = static_cast<nu_obj_transition_t *>(nu_ll_push_front(TRANSITIONS));
    tr->obj = obj;
    tr->prop = prop;
    tr->selector = part;
    tr->start_value = v1;
    tr->end_value = v2;
    nu_anim_t a;
    nu_anim_init(&a);
    // The variable is the node and not the object, so several properties of one object can run
    // side by side and be stopped one by one.
    nu_anim_set_var(&a, tr);
    nu_anim_set_exec_cb(&a, trans_exec);
    nu_anim_set_start_cb(&a, trans_start);
    nu_anim_set_completed_cb(&a, trans_end);
    // Matches interpolate, which returns the exact start value at 0 and the exact end value at
    // 255.
    nu_anim_set_values(&a, 0, 255);
    nu_anim_set_duration(&a, d->time);
    nu_anim_set_delay(&a, d->delay);
    nu_anim_set_path_cb(&a, d->path_cb);
    nu_anim_set_early_apply(&a, false);
    nu_anim_set_user_data(&a, d->user_data);
    nu_anim_start(&a);
}

// Walks from the oldest node towards the newest and stops before limit; with NULL it covers the
// whole list. It does not refresh the object, so that is left to the caller.
void nu_obj_style_stop_transitions(nu_obj_t *obj, uint32_t part, uint8_t prop, nu_obj_transition_t *limit) {
    nu_obj_transition_t *tr = static_cast<nu_obj_transition_t *>(nu_ll_last(TRANSITIONS));
    while (tr != NULL && tr != limit) {
        // Taken first, because the node may be freed below.
        nu_obj_transition_t *prev = static_cast<nu_obj_transition_t *>(nu_ll_prev(TRANSITIONS, tr));
        if (tr->obj == obj && (part == NU_PART_ANY || tr->selector == part) &&
            (prop == NU_STYLE_PROP_ANY || tr->prop == prop)) {
            // Removes the animated value so that the cascade finds the plain one again. The entry
            // itself stays in the array, possibly empty.
            for (uint32_t i = 0; i < obj->style_count && obj->styles[i].transition; i++)
                if (part == NU_PART_ANY || obj->styles[i].selector == part)
                    nu_style_remove_prop(obj->styles[i].style, tr->prop);
            // The animation goes before the node, since the node is its variable.
            nu_anim_delete(tr, NULL);
            nu_ll_unlink(TRANSITIONS, tr);
            nu_free(tr);
        }
        tr = prev;
    }
}

// ---- Fading ----

static void fade_exec(void *obj, int32_t v) {
    // The opacity is written as a local value of the main part in the default state, so it
    // replaces a local opacity that was set there before.
    nu_obj_set_local_style_prop(static_cast<nu_obj_t *>(obj), NU_STYLE_OPA, nu_style_value_num(v), 0);
}
// Dropping the local value lets the opacity from the other styles take effect again.
static void fade_in_end(nu_anim_t *a) { nu_obj_remove_local_style_prop(static_cast<nu_obj_t *>(a->var), NU_STYLE_OPA, 0); }

// The animation's variable is the object itself here, unlike in the transitions.
static void fade(nu_obj_t *obj, int32_t from, int32_t to, uint32_t time, uint32_t delay, nu_anim_completed_cb_t end) {
    nu_anim_t a;
    nu_anim_init(&a);
    nu_anim_set_var(&a, obj);
    nu_anim_set_values(&a, from, to);
    nu_anim_set_exec_cb(&a, fade_exec);
    nu_anim_set_completed_cb(&a, end);
    nu_anim_set_duration(&a, time);
    nu_anim_set_delay(&a, delay);
    nu_anim_start(&a);
}

void nu_obj_fade_in(nu_obj_t *obj, uint32_t time, uint32_t delay) { fade(obj, 0, 255, time, delay, fade_in_end); }
// Starts from the present opacity and has no end callback, so the local value 0 stays and the
// object remains invisible until that value is changed or removed.
void nu_obj_fade_out(nu_obj_t *obj, uint32_t time, uint32_t delay) {
    fade(obj, nu_obj_get_style_opa(obj, 0), 0, time, delay, NULL);
}

// ---- Generated accessors ----

#define OBJ_STYLE_ROW_(id, NAME, name, kind, flags, def)                                               \
    void nu_obj_set_style_##name(nu_obj_t *obj, nu_style_kind_##kind##_t value, uint32_t selector) { \
        nu_obj_set_local_style_prop(obj, id, nu_style_mk_##kind(value), selector);                  \
    }                                                                                                \
    nu_style_get_##kind##_t nu_obj_get_style_##name(const nu_obj_t *obj, uint32_t part) {           \
        return nu_style_rd_##kind(nu_obj_get_style_prop(obj, part, id));                            \
    }
// Each property row yields a setter that writes the local entry and a getter that runs the
// cascade; the row's kind selects the conversions to and from nu_style_value_t.
NU_STYLE_PROPS(OBJ_STYLE_ROW_)
#undef OBJ_STYLE_ROW_

#define FILTERED_ROW_(name)                                                                \
    nu_color_t nu_obj_get_style_##name##_filtered(const nu_obj_t *obj, uint32_t part) { \
        return nu_obj_filter_style_color(obj, part, nu_obj_get_style_##name(obj, part)); \
    }
NU_STYLE_COLOR_PROPS(FILTERED_ROW_)
#undef FILTERED_ROW_

// The spaces of two sides (side_b 0 for one): each its pad, plus the
// border's width when the border's sides include it. The border is looked
// up once for both, and its width only when a side needs it. The position
// code asks for opposite sides in pairs.
void nu_obj_style_space_pair(const nu_obj_t *obj, uint32_t part, int32_t pad_a, uint8_t side_a, int32_t pad_b,
                             uint8_t side_b, int32_t *a, int32_t *b);
void nu_obj_style_space_pair(const nu_obj_t *obj, uint32_t part, int32_t pad_a, uint8_t side_a, int32_t pad_b,
                             uint8_t side_b, int32_t *a, int32_t *b) {
    uint8_t sides = nu_obj_get_style_border_side(obj, part);
    // With a border of 2 on the left side alone and pads of 10, left and right come out as 12 and
    // 10.
    int32_t bw = (sides & (side_a | side_b)) ? nu_obj_get_style_border_width(obj, part) : 0;
    *a = pad_a + ((sides & side_a) ? bw : 0);
    *b = pad_b + ((sides & side_b) ? bw : 0);
}

// Passes side 0 for the second result, which matches no border side and is thrown away.
static int32_t space(const nu_obj_t *obj, uint32_t part, int32_t pad, uint8_t side) {
    int32_t a, unused;
    nu_obj_style_space_pair(obj, part, pad, side, 0, 0, &a, &unused);
    return a;
}
int32_t nu_obj_get_style_space_top(const nu_obj_t *obj, uint32_t part) {
    return space(obj, part, nu_obj_get_style_pad_top(obj, part), NU_BORDER_SIDE_TOP);
}
int32_t nu_obj_get_style_space_bottom(const nu_obj_t *obj, uint32_t part) {
    return space(obj, part, nu_obj_get_style_pad_bottom(obj, part), NU_BORDER_SIDE_BOTTOM);
}
int32_t nu_obj_get_style_space_left(const nu_obj_t *obj, uint32_t part) {
    return space(obj, part, nu_obj_get_style_pad_left(obj, part), NU_BORDER_SIDE_LEFT);
}
int32_t nu_obj_get_style_space_right(const nu_obj_t *obj, uint32_t part) {
    return space(obj, part, nu_obj_get_style_pad_right(obj, part), NU_BORDER_SIDE_RIGHT);
}
// Never returns 0, so it can be used as a divisor. The test comes after the cut to 16 bits, so a
// value whose low 16 bits are zero also becomes 1.
int32_t nu_obj_get_style_transform_scale_x_safe(const nu_obj_t *obj, uint32_t part) {
    int16_t s = (int16_t)nu_obj_get_style_transform_scale_x(obj, part);
    return s == 0 ? 1 : s;
}
int32_t nu_obj_get_style_transform_scale_y_safe(const nu_obj_t *obj, uint32_t part) {
    int16_t s = (int16_t)nu_obj_get_style_transform_scale_y(obj, part);
    return s == 0 ? 1 : s;
}

// Each generated function makes two separate calls, so two values are stored and the object may be
// refreshed twice.
#define PAIR_SETTER_(fn, a, b)                                         \
    void nu_obj_set_style_##fn(nu_obj_t *obj, int32_t v, uint32_t sel) { \
        nu_obj_set_style_##a(obj, v, sel);                             \
        nu_obj_set_style_##b(obj, v, sel);                             \
    }
PAIR_SETTER_(pad_hor, pad_left, pad_right)
PAIR_SETTER_(pad_ver, pad_top, pad_bottom)
PAIR_SETTER_(pad_gap, pad_row, pad_column)
PAIR_SETTER_(margin_hor, margin_left, margin_right)
PAIR_SETTER_(margin_ver, margin_top, margin_bottom)
PAIR_SETTER_(transform_scale, transform_scale_x, transform_scale_y)
#undef PAIR_SETTER_
void nu_obj_set_style_pad_all(nu_obj_t *obj, int32_t v, uint32_t sel) {
    nu_obj_set_style_pad_hor(obj, v, sel);
    nu_obj_set_style_pad_ver(obj, v, sel);
}
void nu_obj_set_style_margin_all(nu_obj_t *obj, int32_t v, uint32_t sel) {
    nu_obj_set_style_margin_hor(obj, v, sel);
    nu_obj_set_style_margin_ver(obj, v, sel);
}
void nu_obj_set_style_size(nu_obj_t *obj, int32_t w, int32_t h, uint32_t sel) {
    nu_obj_set_style_width(obj, w, sel);
    nu_obj_set_style_height(obj, h, sel);
}
