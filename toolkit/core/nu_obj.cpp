// Objects and classes: creation with the constructor chain, the destructor
// chain, flags, states, class queries and the root class's event handling.
#include "toolkit/core/nu_scroll.h"
#include "toolkit/core/nu_group.h"
#include "toolkit/core/nu_theme.h"
#include <string.h>

// Creates, changes and tears down toolkit objects, whose behaviour comes from a chain of class
// records linked by base_class. Creation has two steps: nu_obj_class_create_obj allocates the
// object and links it to its parent or display, then init_obj applies the theme, runs the
// constructors, refreshes styles and tells the parent. The root event handler turns press, focus
// and scroll events into state changes, which go through change_state and nu_obj_apply_state so
// that redraws and style transitions follow. Style refresh is a shared switch, turned off around
// bulk style work and on again after it.
const nu_obj_class_t nu_obj_class = {
    NULL, nu_obj_base_constructor, nu_obj_base_destructor, nu_obj_base_event_cb, NULL, "obj", 130, 130,
    NU_OBJ_CLASS_EDITABLE_FALSE, NU_OBJ_CLASS_GROUP_DEF_FALSE, sizeof(nu_obj_t),
    NU_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// A class that leaves instance_size at 0 takes the size of its nearest ancestor that sets one.
static uint32_t class_instance_size(const nu_obj_class_t *c) {
    for (; c != NULL; c = c->base_class)
        if (c->instance_size != 0) return c->instance_size;
    return 0;
}

// Here too the nearest non-zero value wins, so 0 in a class record means inherit and cannot
// express a default width of zero. A chain that ends in nu_obj_class falls back to 130.
int32_t nu_obj_class_get_width_def(const nu_obj_class_t *c) {
    for (; c != NULL; c = c->base_class)
        if (c->width_def != 0) return c->width_def;
    return 0;
}

int32_t nu_obj_class_get_height_def(const nu_obj_class_t *c) {
    for (; c != NULL; c = c->base_class)
        if (c->height_def != 0) return c->height_def;
    return 0;
}

void nu_obj_allocate_spec_attr(nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    if (obj->spec_attr != NULL) return;
    nu_obj_spec_attr_t *sa = static_cast<nu_obj_spec_attr_t *>(nu_malloc_zeroed(sizeof(nu_obj_spec_attr_t)));
    // Zeroed memory would read as scrollbar mode OFF and direction NONE, so these two defaults are
    // set by hand.
    sa->scrollbar_mode = NU_SCROLLBAR_MODE_AUTO;
    sa->scroll_dir = NU_DIR_ALL;
    obj->spec_attr = sa;
}

// Children arrays hold room for cap(count) entries: a power of two, at
// least 4, so appending is amortised constant time.
static uint32_t children_cap(uint32_t n) {
    // Gives 4 for counts 0 to 4, 8 for 5 to 8 and 16 for 9.
    uint32_t c = 4;
    while (c < n) c *= 2;
    return c;
}

void nu_obj_children_append(nu_obj_t *parent, nu_obj_t *child);
void nu_obj_children_append(nu_obj_t *parent, nu_obj_t *child) {
    nu_obj_allocate_spec_attr(parent);
    nu_obj_spec_attr_t *sa = parent->spec_attr;
    uint32_t n = sa->child_count;
    // child_count has 16 bits, so one child more than 65535 would wrap it to 0.
    NU_CHECK(n < 0xFFFF, "too many children");
    // Capacity is not stored but worked out from the count: with n = 4 there is room for 4, so the
    // fifth child grows the array to 8, while n = 5 already implies 8 and needs no call. The NULL
    // test covers the first child, since children_cap(0) is 4 even with no array.
    if (sa->children == NULL || n + 1 > children_cap(n))
        sa->children = static_cast<nu_obj_t **>(nu_realloc(sa->children, children_cap(n + 1) * sizeof(nu_obj_t *)));
    sa->children[n] = child;
    sa->child_count = n + 1;
}

// After a removal: frees an empty array, shrinks one that is mostly empty.
void nu_obj_children_shrink(nu_obj_t *parent);
void nu_obj_children_shrink(nu_obj_t *parent) {
    nu_obj_spec_attr_t *sa = parent->spec_attr;
    if (sa == NULL) return;
    uint32_t n = sa->child_count;
    if (n == 0) {
        nu_free(sa->children);
        sa->children = NULL;
    } else if (children_cap(n) < children_cap(n + 1)) {
        // Reached when the count drops to a power of two from 4 up: 9 children falling to 8
        // compares 8 with 16 and cuts the array to 8 entries, while 8 falling to 7 gives 8 on both
        // sides and keeps it.
        sa->children = static_cast<nu_obj_t **>(nu_realloc(sa->children, children_cap(n) * sizeof(nu_obj_t *)));
    }
}

// Links the object into the tree before any constructor has run, so the initialising step must
// follow. A NULL parent makes a screen on the default display; without such a display the
// allocation is undone and NULL returned.
nu_obj_t *nu_obj_class_create_obj(const nu_obj_class_t *class_p, nu_obj_t *parent) {
    NU_CHECK_NULL(class_p);
    uint32_t size = class_instance_size(class_p);
    // The nu_obj_t fields are written whatever the class says, so the block must hold at least
    // that struct.
    if (size < sizeof(nu_obj_t)) size = sizeof(nu_obj_t);
    nu_obj_t *obj = static_cast<nu_obj_t *>(nu_malloc_zeroed(size));
    obj->obj_class = class_p;
    obj->parent = parent;
    if (parent == NULL) {
        nu_display_t *disp = nu_display_get_default();
        if (disp == NULL) {
            nu_free(obj);
            return NULL;
        }
        if (disp->screens == NULL) disp->screen_cnt = 0;
        disp->screens = static_cast<nu_obj_t **>(nu_realloc(disp->screens, (disp->screen_cnt + 1) * sizeof(nu_obj_t *)));
        disp->screens[disp->screen_cnt++] = obj;
        // Area edges are inclusive, so a 320 by 240 display gives x2 = 319 and y2 = 239.
        nu_area_set(&obj->coords, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
    } else {
        nu_obj_children_append(parent, obj);
    }
    return obj;
}

// Recurses to the root first, so a constructor can rely on its base part being ready. obj_class is
// moved to the class at hand on each level, while class_p is handed down unchanged. For a leaf,
// middle and root class the constructors run root, middle, leaf, and obj_class ends as leaf again.
void nu_obj_class_run_constructors(const nu_obj_class_t *class_p, nu_obj_t *obj) {
    const nu_obj_class_t *cur = obj->obj_class;
    if (cur->base_class != NULL) {
        obj->obj_class = cur->base_class;
        nu_obj_class_run_constructors(class_p, obj);
        obj->obj_class = cur;
    }
    if (cur->constructor_cb != NULL) cur->constructor_cb(class_p, obj);
}

// Runs from leaf to root, the reverse of construction, and does not release the object's memory.
void nu_obj_class_run_destructors(nu_obj_t *obj) {
    for (;;) {
        const nu_obj_class_t *cur = obj->obj_class;
        if (cur->destructor_cb != NULL) cur->destructor_cb(cur, obj);
        if (cur->base_class == NULL) return;
        obj->obj_class = cur->base_class;
    }
}

// Takes the object out of its parent's children or its display's screens
// without freeing anything (the arrays keep their capacity).
void nu_obj_unlink_quietly(nu_obj_t *obj);
// Leaves obj->parent as it was, and changes nothing when the object is not in the list.
void nu_obj_unlink_quietly(nu_obj_t *obj) {
    nu_obj_t **arr;
    uint32_t n;
    uint16_t *child_count = NULL;
    nu_display_t *disp = NULL;
    if (obj->parent != NULL) {
        if (obj->parent->spec_attr == NULL) return;
        arr = obj->parent->spec_attr->children;
        n = obj->parent->spec_attr->child_count;
        child_count = &obj->parent->spec_attr->child_count;
    } else {
        disp = nu_obj_get_display(obj);
        if (disp == NULL) return;
        arr = disp->screens;
        n = disp->screen_cnt;
    }
    // From the end: the newest children are the ones most often removed.
    for (uint32_t i = n; i-- > 0;) {
        if (arr[i] != obj) continue;
        // Closes the gap and keeps the order of the rest: with n = 5 and i = 2, two entries move
        // down by one.
        memmove(&arr[i], &arr[i + 1], (n - i - 1) * sizeof *arr);
        if (child_count != NULL) {
            (*child_count)--;
        } else {
            disp->screen_cnt--;
            NU_STATE->display_of_screen = NULL;
        }
        // The display must not go on pointing at a screen that has left its list.
        if (disp != NULL && disp->act_scr == obj) disp->act_scr = NULL;
        return;
    }
}

// An exception inside the constructors or the first refreshes leaves no
// half-built object in the tree, and style refresh switched on again.
struct init_frame_t {
    // Must stay the first member, since init_unwound casts the hook pointer back to the frame.
    kl_unwind_hook_t hook;
    nu_obj_t *obj;
};
// Runs when an exception passes through the guarded steps of init_obj. Flagging the object as
// deleted lets watches on it report the loss; it is then hidden and unlinked, but its memory is
// not freed here. With no toolkit state there is nothing to restore.
static void init_unwound(kl_unwind_hook_t *hook) {
    if (NU_STATE == NULL) return;
    nu_obj_t *obj = reinterpret_cast<init_frame_t *>(hook)->obj;
    NU_STATE->style_refresh = true;
    nu_event_flag_obj_deleted(obj);
    obj->flags |= NU_OBJ_FLAG_HIDDEN;
    nu_obj_unlink_quietly(obj);
}

// Runs the creation steps; false when a handler deleted the object.
static bool init_obj(nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    init_frame_t f;
    f.obj = obj;
    // The hook lives in this stack frame, so it must be popped before the function returns.
    kl_unwind_hook_push(&f.hook, init_unwound);
    nu_obj_mark_layout_as_dirty(obj);
    // With refresh off, the theme and the constructors can add styles without a refresh for each;
    // the single refresh after the switch is back on covers them together.
    nu_obj_enable_style_refresh(false);
    nu_theme_apply(obj);
    nu_obj_class_run_constructors(obj->obj_class, obj);
    nu_obj_enable_style_refresh(true);
    nu_obj_refresh_style(obj, NU_PART_ANY, NU_STYLE_PROP_ANY);
    nu_obj_refresh_self_size(obj);
    // From here on the object is complete, so an exception in a group or parent handler no longer
    // unlinks it.
    kl_unwind_hook_pop(false);
    nu_group_t *g = nu_group_get_default();
    if (g != NULL && nu_obj_is_group_def(obj)) nu_group_add_obj(g, obj);
    nu_obj_t *parent = obj->parent;
    if (parent == NULL) return true;
    nu_obj_watch_t w;
    // Handlers of the parent may delete the new object. The second event is sent only if the first
    // returned OK and the object is still there, and obj is not touched once the watch reports it
    // gone.
    nu_obj_watch_begin(&w, obj);
    if (nu_obj_send_event(parent, NU_EVENT_CHILD_CHANGED, obj) == NU_RESULT_OK && !w.e.deleted)
        nu_obj_send_event(parent, NU_EVENT_CHILD_CREATED, obj);
    if (!nu_obj_watch_end(&w)) return false;
    nu_obj_invalidate(obj);
    return true;
}

void nu_obj_class_init_obj(nu_obj_t *obj) { init_obj(obj); }

// NULL means either that there is no default display or that a handler deleted the object during
// initialisation, so callers must test the result.
nu_obj_t *nu_obj_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_obj_class, parent);
    if (obj == NULL) return NULL;
    return init_obj(obj) ? obj : NULL;
}

// ---- Base class ----

void nu_obj_base_constructor(const nu_obj_class_t *class_p, nu_obj_t *obj) {
    nu_obj_t *p = obj->parent;
    uint32_t flags = NU_OBJ_FLAG_CLICKABLE | NU_OBJ_FLAG_CLICK_FOCUSABLE | NU_OBJ_FLAG_SCROLLABLE |
                     NU_OBJ_FLAG_SCROLL_ELASTIC | NU_OBJ_FLAG_SCROLL_MOMENTUM | NU_OBJ_FLAG_SCROLL_WITH_ARROW |
                     NU_OBJ_FLAG_SNAPPABLE;
    if (p != NULL) {
        int32_t sl = nu_obj_get_scroll_left(p);
        int32_t st = nu_obj_get_scroll_top(p);
        // The child starts at the parent's padded corner, shifted by the parent's scroll. With the
        // parent's y1 at 10, a top padding of 5 and a scroll of 3, y1 becomes 12 and y2 becomes
        // 11; since edges are inclusive, that is a height of zero.
        obj->coords.y1 = p->coords.y1 + nu_obj_get_style_pad_top(p, NU_PART_MAIN) - st;
        obj->coords.y2 = obj->coords.y1 - 1;
        obj->coords.x1 = p->coords.x1 + nu_obj_get_style_pad_left(p, NU_PART_MAIN) - sl;
        obj->coords.x2 = obj->coords.x1 - 1;
        flags |= NU_OBJ_FLAG_PRESS_LOCK | NU_OBJ_FLAG_SCROLL_CHAIN | NU_OBJ_FLAG_GESTURE_BUBBLE;
    }
    // ORed in, so flags set before the constructors ran are kept.
    obj->flags |= flags;
    // class_p is the leaf class here, because the constructor chain passes it down unchanged, so
    // the id is assigned for the real type and not for the root.
    nu_obj_assign_id(class_p, obj);
}

// Releases what the object holds outside its own struct. The child pointer array goes, but neither
// the children nor the object itself are freed.
void nu_obj_base_destructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_event_flag_obj_deleted(obj);
    nu_obj_enable_style_refresh(false);
    nu_obj_remove_style_all(obj);
    nu_obj_enable_style_refresh(true);
    nu_anim_delete(obj, NULL);
    // Has to come before spec_attr is released, as the group pointer is stored there.
    if (nu_obj_get_group(obj) != NULL) nu_group_remove_obj(obj);
    if (obj->spec_attr != NULL) {
        nu_free(obj->spec_attr->children);
        obj->spec_attr->children = NULL;
        nu_event_remove_all(&obj->spec_attr->event_list);
        nu_free(obj->spec_attr);
        // Cleared so that later lookups, such as nu_obj_get_group, take the path for objects
        // without extra attributes.
        obj->spec_attr = NULL;
    }
    nu_obj_free_id(obj);
}

// The live count is read again in each round, so a list that shrinks meanwhile is not read past
// its end; children beyond the starting count are not visited.
static void mark_children_dirty(nu_obj_t *obj) {
    uint32_t n = nu_obj_get_child_count(obj);
    for (uint32_t i = 0; i < n && i < nu_obj_get_child_count(obj); i++)
        nu_obj_mark_layout_as_dirty(obj->spec_attr->children[i]);
}

static bool has_layout_or_align(nu_obj_t *obj) {
    return nu_obj_get_style_layout(obj, NU_PART_MAIN) != 0 || nu_obj_get_style_align(obj, NU_PART_MAIN) != 0;
}

static void base_key(nu_obj_t *obj, nu_event_t *e) {
    uint32_t key = nu_event_get_key(e);
    if (obj->flags & NU_OBJ_FLAG_CHECKABLE) {
        if (key == NU_KEY_UP || key == NU_KEY_RIGHT) nu_obj_add_state(obj, NU_STATE_CHECKED);
        else if (key == NU_KEY_DOWN || key == NU_KEY_LEFT) nu_obj_remove_state(obj, NU_STATE_CHECKED);
        // Sent for any key but Enter, even if the checked state stayed the same.
        if (key != NU_KEY_ENTER) nu_obj_send_event(obj, NU_EVENT_VALUE_CHANGED, NULL);
        return;
    }
    uint32_t need = NU_OBJ_FLAG_SCROLLABLE | NU_OBJ_FLAG_SCROLL_WITH_ARROW;
    if ((obj->flags & need) != need || nu_obj_is_editable(obj)) return;
    int32_t h = nu_area_get_height(&obj->coords), w = nu_area_get_width(&obj->coords);
    int32_t sy = nu_obj_get_scroll_y(obj), sx = nu_obj_get_scroll_x(obj);
    // Left and right scroll sideways only if that direction is allowed and there is something to
    // scroll to; otherwise they act as up and down. A step is a quarter of the object's size, so a
    // height of 200 moves by 50.
    bool hor = obj->spec_attr != NULL && (obj->spec_attr->scroll_dir & NU_DIR_HOR) &&
               (nu_obj_get_scroll_left(obj) > 0 || nu_obj_get_scroll_right(obj) > 0);
    if (key == NU_KEY_RIGHT && hor) nu_obj_scroll_to_x(obj, sx + w / 4, false);
    else if (key == NU_KEY_LEFT && hor) nu_obj_scroll_to_x(obj, sx - w / 4, false);
    else if (key == NU_KEY_DOWN || key == NU_KEY_RIGHT) nu_obj_scroll_to_y(obj, sy + h / 4, false);
    else if (key == NU_KEY_UP || key == NU_KEY_LEFT) nu_obj_scroll_to_y(obj, sy - h / 4, false);
}

void nu_obj_base_event_cb(const nu_obj_class_t *, nu_event_t *e) {
    nu_obj_t *obj = static_cast<nu_obj_t *>(e->current_target);
    switch (nu_event_get_code(e)) {
    case NU_EVENT_PRESSED: nu_obj_add_state(obj, NU_STATE_PRESSED); break;
    case NU_EVENT_PRESS_LOST: nu_obj_remove_state(obj, NU_STATE_PRESSED); break;
    case NU_EVENT_RELEASED:
        nu_obj_remove_state(obj, NU_STATE_PRESSED);
        // A release that ends a scroll is not a toggle, so the checked state flips only when the
        // input device has no scrolled object.
        if (nu_indev_get_scroll_obj(static_cast<nu_indev_t *>(e->param)) == NULL &&
            (obj->flags & NU_OBJ_FLAG_CHECKABLE)) {
            nu_obj_set_state(obj, NU_STATE_CHECKED, !(obj->state & NU_STATE_CHECKED));
            nu_obj_send_event(obj, NU_EVENT_VALUE_CHANGED, NULL);
        }
        break;
    case NU_EVENT_SCROLL_BEGIN: nu_obj_add_state(obj, NU_STATE_SCROLLED); break;
    case NU_EVENT_SCROLL_END:
        nu_obj_remove_state(obj, NU_STATE_SCROLLED);
        if (obj->spec_attr != NULL && obj->spec_attr->scrollbar_mode == NU_SCROLLBAR_MODE_ACTIVE)
            nu_obj_scrollbar_invalidate(obj);
        break;
    case NU_EVENT_KEY: base_key(obj, e); break;
    case NU_EVENT_FOCUSED: {
        if (obj->flags & NU_OBJ_FLAG_SCROLL_ON_FOCUS) nu_obj_scroll_to_view_recursive(obj, true);
        uint16_t st = NU_STATE_FOCUSED;
        // In an editing group FOCUSED and EDITED are set in one change; otherwise a leftover
        // EDITED is cleared.
        if (nu_group_get_editing(nu_obj_get_group(obj))) {
            nu_obj_add_state(obj, st | NU_STATE_EDITED);
        } else {
            nu_obj_add_state(obj, st);
            nu_obj_remove_state(obj, NU_STATE_EDITED);
        }
        break;
    }
    case NU_EVENT_DEFOCUSED:
        nu_obj_remove_state(obj, NU_STATE_FOCUSED | NU_STATE_FOCUS_KEY | NU_STATE_EDITED);
        break;
    case NU_EVENT_INDEV_RESET:
        nu_obj_remove_state(obj, NU_STATE_PRESSED);
        nu_obj_remove_state(obj, NU_STATE_SCROLLED);
        break;
    case NU_EVENT_REFR_EXT_DRAW_SIZE:
        nu_event_set_ext_draw_size(e, nu_obj_calculate_ext_draw_size(obj, NU_PART_MAIN));
        break;
    case NU_EVENT_DRAW_MAIN: nu_obj_draw_main(obj, static_cast<nu_layer_t *>(e->param)); break;
    case NU_EVENT_DRAW_POST: nu_obj_draw_post(obj, static_cast<nu_layer_t *>(e->param)); break;
    case NU_EVENT_COVER_CHECK: nu_obj_cover_check(obj, static_cast<nu_cover_check_info_t *>(e->param)); break;
    case NU_EVENT_CHILD_CHANGED:
        // A changed child costs a layout pass only if this object has a layout or alignment or
        // takes its size from its content.
        if (has_layout_or_align(obj) || nu_obj_get_style_width(obj, NU_PART_MAIN) == NU_SIZE_CONTENT ||
            nu_obj_get_style_height(obj, NU_PART_MAIN) == NU_SIZE_CONTENT)
            nu_obj_mark_layout_as_dirty(obj);
        break;
    case NU_EVENT_CHILD_DELETED:
        // Removing a child can leave the scroll position beyond the remaining content, so it is
        // marked for readjustment.
        obj->readjust_scroll = 1;
        nu_obj_mark_layout_as_dirty(obj);
        break;
    case NU_EVENT_SIZE_CHANGED:
        if (has_layout_or_align(obj)) nu_obj_mark_layout_as_dirty(obj);
        // Children may be sized or placed relative to this object, so they are laid out again even
        // if the object itself has no layout.
        mark_children_dirty(obj);
        break;
    case NU_EVENT_STYLE_CHANGED: mark_children_dirty(obj); break;
    default: break;
    }
}

// ---- Flags and states ----

void nu_obj_add_flag(nu_obj_t *obj, uint32_t flags) {
    NU_CHECK_NULL(obj);
    bool was_positioned = nu_obj_is_layout_positioned(obj);
    // Done before the flag is set, while the object still counts as visible, so that the area it
    // covers is repainted.
    if (flags & NU_OBJ_FLAG_HIDDEN) nu_obj_invalidate(obj);
    obj->flags |= flags;
    // A pointer focuses objects outside any group too: only a group moves on.
    if ((flags & NU_OBJ_FLAG_HIDDEN) && (obj->state & NU_STATE_FOCUSED) && nu_obj_get_group(obj) != NULL) {
        nu_group_focus_next(nu_obj_get_group(obj));
    }
    if (was_positioned != nu_obj_is_layout_positioned(obj) ||
        (flags & (NU_OBJ_FLAG_LAYOUT_1 | NU_OBJ_FLAG_LAYOUT_2))) {
        if (obj->parent != NULL) nu_obj_mark_layout_as_dirty(obj->parent);
        nu_obj_mark_layout_as_dirty(obj);
    }
    if (flags & NU_OBJ_FLAG_SCROLLABLE) nu_obj_scrollbar_invalidate(obj);
}

// Turns the order of nu_obj_add_flag round: the scrollbar is invalidated while SCROLLABLE is still
// set, and the object itself only after HIDDEN is cleared.
void nu_obj_remove_flag(nu_obj_t *obj, uint32_t flags) {
    NU_CHECK_NULL(obj);
    bool was_positioned = nu_obj_is_layout_positioned(obj);
    if (flags & NU_OBJ_FLAG_SCROLLABLE) nu_obj_scrollbar_invalidate(obj);
    obj->flags &= ~flags;
    bool positioned = nu_obj_is_layout_positioned(obj);
    if (flags & NU_OBJ_FLAG_HIDDEN) {
        nu_obj_invalidate(obj);
        if (positioned && obj->parent != NULL) {
            nu_obj_mark_layout_as_dirty(obj->parent);
            nu_obj_mark_layout_as_dirty(obj);
        }
    }
    if ((was_positioned != positioned || (flags & (NU_OBJ_FLAG_LAYOUT_1 | NU_OBJ_FLAG_LAYOUT_2))) &&
        obj->parent != NULL)
        nu_obj_mark_layout_as_dirty(obj->parent);
}

void nu_obj_update_flag(nu_obj_t *obj, uint32_t flags, bool set) {
    if (set) nu_obj_add_flag(obj, flags);
    else nu_obj_remove_flag(obj, flags);
}

bool nu_obj_has_flag(const nu_obj_t *obj, uint32_t flags) {
    NU_CHECK_NULL(obj);
    return (obj->flags & flags) == flags;
}

// One matching bit is enough. For flags 0x12, asking for 0x18 gives true here and false in
// nu_obj_has_flag, which needs every bit.
bool nu_obj_has_flag_any(const nu_obj_t *obj, uint32_t flags) {
    NU_CHECK_NULL(obj);
    return (obj->flags & flags) != 0;
}

// Collects the transitions that the entries of the new state name, at most
// NU_STYLE_TRANSITION_MAX, the entry of a higher state winning for a part.
static uint32_t collect_transitions(nu_obj_t *obj, uint16_t new_state, nu_obj_transition_dsc_t *ts) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < obj->style_count && n < NU_STYLE_TRANSITION_MAX; i++) {
        const nu_obj_style_t *e = &obj->styles[i];
        // The low 16 bits of a selector hold states, bits 16 to 23 the part. An entry counts only
        // if all its states are in new_state: 0x22 is skipped for a new state of 0x02, while 0
        // passes for any.
        uint16_t es = (uint16_t)e->selector;
        if ((es & ~new_state) != 0 || e->transition) continue;
        nu_style_value_t v;
        if (nu_style_get_prop(e->style, NU_STYLE_TRANSITION, &v) != NU_STYLE_RES_FOUND || v.ptr == NULL) continue;
        const nu_style_transition_dsc_t *d = static_cast<const nu_style_transition_dsc_t *>(v.ptr);
        for (const uint8_t *p = d->props; p != NULL && *p != 0 && n < NU_STYLE_TRANSITION_MAX; p++) {
            uint32_t part = e->selector & 0xFF0000;
            bool dup = false;
            // A repeated property for the same part is dropped if the earlier find has an equal or
            // higher state value. If PRESSED (0x20) is found first, FOCUSED (0x2) is skipped; in
            // the opposite order both are kept, and PRESSED, being later in the array, is started
            // last.
            for (uint32_t k = 0; k < n && !dup; k++)
                dup = ts[k].prop == *p && (ts[k].selector & 0xFF0000) == part && (uint16_t)ts[k].selector >= es;
            if (dup) continue;
            nu_obj_transition_dsc_t *t = &ts[n++];
            t->time = (uint16_t)d->time;
            t->delay = (uint16_t)d->delay;
            t->path_cb = d->path_xcb;
            t->prop = *p;
            t->user_data = d->user_data;
            t->selector = e->selector;
        }
    }
    return n;
}

void nu_obj_apply_state(nu_obj_t *obj, uint16_t new_state) {
    nu_state_diff_t diff = nu_obj_style_state_diff(obj, obj->state, new_state);
    // Kept because the transitions need the old state after obj->state has been overwritten.
    uint16_t prev_state = obj->state;
    if (diff == NU_STATE_DIFF_NONE) {
        obj->state = new_state;
        return;
    }
    nu_obj_invalidate(obj);
    obj->state = new_state;
    nu_obj_update_layer_type(obj);
    nu_obj_transition_dsc_t *ts = static_cast<nu_obj_transition_dsc_t *>(
        nu_malloc_zeroed(NU_STYLE_TRANSITION_MAX * sizeof(nu_obj_transition_dsc_t)));
    uint32_t n = collect_transitions(obj, new_state, ts);
    for (uint32_t i = 0; i < n; i++)
        nu_obj_style_start_transition(obj, ts[i].selector & 0xFF0000, prev_state, new_state, &ts[i]);
    nu_free(ts);
    if (diff == NU_STATE_DIFF_EXT_DRAW) {
        nu_obj_invalidate(obj);
        nu_obj_refresh_ext_draw_size(obj);
    } else {
        nu_obj_refresh_style(obj, NU_PART_ANY, NU_STYLE_PROP_ANY);
    }
}

// An unchanged value returns early. Input devices are reset for the object only when DISABLED goes
// from clear to set, and before the new state is applied.
static void change_state(nu_obj_t *obj, uint16_t new_state) {
    if (new_state == obj->state) return;
    if ((new_state & NU_STATE_DISABLED) && !(obj->state & NU_STATE_DISABLED)) nu_indev_reset(NULL, obj);
    nu_obj_apply_state(obj, new_state);
}

void nu_obj_add_state(nu_obj_t *obj, uint16_t states) {
    NU_CHECK_NULL(obj);
    change_state(obj, obj->state | states);
}

void nu_obj_remove_state(nu_obj_t *obj, uint16_t states) {
    NU_CHECK_NULL(obj);
    change_state(obj, obj->state & ~states);
}

void nu_obj_set_state(nu_obj_t *obj, uint16_t states, bool set) {
    if (set) nu_obj_add_state(obj, states);
    else nu_obj_remove_state(obj, states);
}

uint16_t nu_obj_get_state(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return obj->state;
}

// One matching state is enough, unlike nu_obj_has_flag. Asking for NU_STATE_DEFAULT, which is 0,
// gives false for any object.
bool nu_obj_has_state(const nu_obj_t *obj, uint16_t states) {
    NU_CHECK_NULL(obj);
    return (obj->state & states) != 0;
}

// ---- Class queries ----

const nu_obj_class_t *nu_obj_get_class(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return obj->obj_class;
}

// Exact match only: an object of a derived class does not pass, and a NULL object gives false.
bool nu_obj_check_type(const nu_obj_t *obj, const nu_obj_class_t *class_p) {
    return obj != NULL && obj->obj_class == class_p;
}

bool nu_obj_has_class(const nu_obj_t *obj, const nu_obj_class_t *class_p) {
    NU_CHECK_NULL(obj);
    for (const nu_obj_class_t *c = obj->obj_class; c != NULL; c = c->base_class)
        if (c == class_p) return true;
    return false;
}

// The nearest class that does not say INHERIT decides, so FALSE in a derived class overrides TRUE
// further up.
bool nu_obj_is_editable(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    for (const nu_obj_class_t *c = obj->obj_class; c != NULL; c = c->base_class)
        if (c->editable != NU_OBJ_CLASS_EDITABLE_INHERIT) return c->editable == NU_OBJ_CLASS_EDITABLE_TRUE;
    return false;
}

bool nu_obj_is_group_def(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    for (const nu_obj_class_t *c = obj->obj_class; c != NULL; c = c->base_class)
        if (c->group_def != NU_OBJ_CLASS_GROUP_DEF_INHERIT) return c->group_def == NU_OBJ_CLASS_GROUP_DEF_TRUE;
    return false;
}

static bool subtree_holds(const nu_obj_t *root, const nu_obj_t *obj) {
    if (root == obj) return true;
    uint32_t n = nu_obj_get_child_count(root);
    for (uint32_t i = 0; i < n; i++)
        if (subtree_holds(root->spec_attr->children[i], obj)) return true;
    return false;
}

// Searches the trees of all screens on all displays, so the cost grows with the number of objects.
// A new object at a reused address counts as valid.
bool nu_obj_is_valid(const nu_obj_t *obj) {
    for (nu_display_t *d = nu_display_get_next(NULL); d != NULL; d = nu_display_get_next(d))
        for (uint32_t i = 0; i < d->screen_cnt; i++)
            if (subtree_holds(d->screens[i], obj)) return true;
    return false;
}

nu_group_t *nu_obj_get_group(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return obj->spec_attr != NULL ? obj->spec_attr->group : NULL;
}

void nu_obj_set_user_data(nu_obj_t *obj, void *data) {
    NU_CHECK_NULL(obj);
    obj->user_data = data;
}

void *nu_obj_get_user_data(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return obj->user_data;
}
