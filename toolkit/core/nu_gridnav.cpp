// Grid navigation: the search for the nearest child in a direction and the
// container's event handler that moves the focused child.
#include "toolkit/core/nu_gridnav.h"
#include "toolkit/core/nu_group.h"
#include "toolkit/core/nu_scroll.h"

// Moves a focus mark among a container's children by comparing their screen positions.
// gridnav_event_cb receives the container's events and passes key events to on_key, which asks
// find_next for a target and has move_to shift the focus states. The control bits and the
// remembered child live in one heap record, held as the user data of the event registration. The
// public functions get back to that record through find_registration, so the registration and the
// record have to come and go together.
typedef enum { FIND_LEFT, FIND_RIGHT, FIND_TOP, FIND_BOTTOM, FIND_NEXT_ROW_FIRST, FIND_PREV_ROW_LAST, FIND_FIRST_ROW, FIND_LAST_ROW } find_mode_t;

// Looks at the child's own flags alone: a disabled child still qualifies, and a hidden ancestor is
// not noticed here.
static bool focusable(const nu_obj_t *o) {
    return !nu_obj_has_flag_any(o, NU_OBJ_FLAG_HIDDEN) && nu_obj_has_flag(o, NU_OBJ_FLAG_CLICKABLE) &&
           nu_obj_has_flag(o, NU_OBJ_FLAG_CLICK_FOCUSABLE);
}

static int32_t centre_x(const nu_obj_t *o) { return o->coords.x1 + nu_area_get_width(&o->coords) / 2; }
static int32_t centre_y(const nu_obj_t *o) { return o->coords.y1 + nu_area_get_height(&o->coords) / 2; }

// With last set the index runs backwards: of 4 children, k = 0 looks at child 3. Returns null for
// an empty container or one without a focusable child.
static nu_obj_t *first_focusable(nu_obj_t *c, bool last) {
    int32_t n = (int32_t)nu_obj_get_child_count(c);
    for (int32_t k = 0; k < n; k++) {
        nu_obj_t *o = nu_obj_get_child(c, last ? n - 1 - k : k);
        if (focusable(o)) return o;
    }
    return NULL;
}

static nu_obj_t *find_next(nu_obj_t *c, nu_obj_t *s, find_mode_t mode) {
    // Half the start's height is the tolerance for being in the same row: a start 40 high accepts
    // centres up to 20 above or below its own.
    int32_t sx = centre_x(s), sy = centre_y(s), h2 = nu_area_get_height(&s->coords) / 2;
    // The whole content height: the visible part plus what is scrolled out above and below.
    int64_t content_h = nu_area_get_height(&c->coords) + nu_obj_get_scroll_top(c) + nu_obj_get_scroll_bottom(c);
    nu_obj_t *best = NULL;
    int64_t best_d = 0;
    uint32_t n = nu_obj_get_child_count(c);
    for (uint32_t k = 0; k < n; k++) {
        nu_obj_t *o = nu_obj_get_child(c, (int32_t)k);
        if (o == s || !focusable(o)) continue;
        int64_t dx = centre_x(o) - sx, dy = centre_y(o) - sy;
        bool row = (dy < 0 ? -dy : dy) <= h2;
        switch (mode) {
        case FIND_LEFT: if (!(dx < 0 && row)) continue; break;
        case FIND_RIGHT: if (!(dx > 0 && row)) continue; break;
        case FIND_TOP: if (!(dy < 0)) continue; break;
        case FIND_BOTTOM: if (!(dy > 0)) continue; break;
        // The horizontal distance is now measured from the container's left edge, so the leftmost
        // child of the row below wins. With dy = 40, a child at offset 0 scores 1600 and one at
        // offset 100 scores 11600.
        case FIND_NEXT_ROW_FIRST:
            if (!(dy > 0)) continue;
            dx = o->coords.x1 - c->coords.x1;
            break;
        // The mirror case: distance from the right edge, so the rightmost child of the row above
        // wins.
        case FIND_PREV_ROW_LAST:
            if (!(dy < 0)) continue;
            dx = c->coords.x2 - o->coords.x2;
            break;
        // Only dy is replaced, by the distance from the container's top. dx still counts from the
        // start, which keeps the move in its column.
        case FIND_FIRST_ROW: dy = o->coords.y1 - c->coords.y1; break;
        // Distance from the end of the content: at a content height of 300, a child whose top is
        // at 260 gets 40 and one at 20 gets 280, so the low one wins.
        case FIND_LAST_ROW: dy = content_h - (o->coords.y1 - c->coords.y1); break;
        }
        // Squared distances order the same as real ones, so no root is needed; 64 bits keep the
        // products from overflowing.
        int64_t d = dx * dx + dy * dy;
        // The strict comparison lets the child with the lower index win a tie.
        if (best == NULL || d < best_d) {
            best = o;
            best_d = d;
        }
    }
    return best;
}

// The old child loses its focus states before the new one gets them, so a move onto the same child
// still leaves it focused. The target must not be null.
static void move_to(nu_gridnav_dsc_t *d, nu_obj_t *to, bool anim) {
    if (d->focused_obj != NULL) nu_obj_remove_state(d->focused_obj, NU_STATE_FOCUSED | NU_STATE_FOCUS_KEY);
    nu_obj_add_state(to, NU_STATE_FOCUSED | NU_STATE_FOCUS_KEY);
    nu_obj_scroll_to_view(to, anim);
    d->focused_obj = to;
}

// Also false for a container without a group, since the focused member of a null group is null.
static bool focused_in_group(nu_obj_t *c) { return nu_group_get_focused(nu_obj_get_group(c)) == c; }

static void on_key(nu_obj_t *c, nu_gridnav_dsc_t *d, uint32_t key) {
    // The choice is made late: children may have been added or made focusable since the last
    // event.
    if (d->focused_obj == NULL) d->focused_obj = first_focusable(c, false);
    if (d->focused_obj == NULL) return;
    bool roll = d->ctrl & NU_GRIDNAV_CTRL_ROLLOVER;
    nu_group_t *g = nu_obj_get_group(c);
    nu_obj_t *s = d->focused_obj, *found = NULL;
    // Per arrow: the search, the search with rollover, the direction of the
    // group's focus and the child taken last with rollover (none for rows).
    static const struct {
        uint32_t key;
        find_mode_t find, roll;
        bool next;
        int8_t fallback;    // 0 first, 1 last, -1 none
    } arrows[] = {
        {NU_KEY_RIGHT, FIND_RIGHT, FIND_NEXT_ROW_FIRST, true, 0},
        {NU_KEY_LEFT, FIND_LEFT, FIND_PREV_ROW_LAST, false, 1},
        {NU_KEY_DOWN, FIND_BOTTOM, FIND_FIRST_ROW, true, -1},
        {NU_KEY_UP, FIND_TOP, FIND_LAST_ROW, false, -1},
    };
    for (const auto &a : arrows) {
        if (a.key != key) continue;
        found = find_next(c, s, a.find);
        if (found == NULL) {
            if (!roll) {
                // Without rollover an arrow that finds no child leaves the container: the group's
                // focus moves to the next or previous member.
                if (g != NULL) a.next ? nu_group_focus_next(g) : nu_group_focus_prev(g);
                return;
            }
            found = find_next(c, s, a.roll);
            // Right in the last row comes back to the first child, and Left in the first row goes
            // to the last one.
            if (found == NULL && a.fallback >= 0) found = first_focusable(c, a.fallback == 1);
        }
        // The fallback can return the start itself when it is the first or last focusable child;
        // then nothing moves.
        if (found != NULL && found != s) move_to(d, found, true);
        return;
    }
    // Keys other than the four arrows go to the focused child, provided the container holds its
    // group's focus.
    if (focused_in_group(c)) nu_obj_send_event(d->focused_obj, NU_EVENT_KEY, &key);
}

static void gridnav_event_cb(nu_event_t *e) {
    nu_obj_t *c = nu_event_get_current_target_obj(e);
    nu_gridnav_dsc_t *d = static_cast<nu_gridnav_dsc_t *>(nu_event_get_user_data(e));
    uint32_t code = nu_event_get_code(e);
    // Relies on the numeric order of the event codes. Presses are passed on to the focused child
    // just for keypads and encoders; those of other devices end here.
    if (code >= NU_EVENT_PRESSED && code <= NU_EVENT_RELEASED) {
        nu_indev_t *i = nu_indev_active();
        if (d->focused_obj != NULL && focused_in_group(c) && i != NULL &&
            (i->type == NU_INDEV_TYPE_KEYPAD || i->type == NU_INDEV_TYPE_ENCODER))
            nu_obj_send_event(d->focused_obj, code, i);
        return;
    }
    switch (code) {
    case NU_EVENT_KEY:
        if (nu_obj_get_child_count(c) > 0) on_key(c, d, nu_event_get_key(e));
        break;
    case NU_EVENT_FOCUSED:
        if (d->focused_obj == NULL) d->focused_obj = first_focusable(c, false);
        if (d->focused_obj == NULL) break;
        nu_obj_add_state(d->focused_obj, NU_STATE_FOCUSED | NU_STATE_FOCUS_KEY);
        nu_obj_remove_state(d->focused_obj, NU_STATE_PRESSED);
        nu_obj_scroll_to_view(d->focused_obj, false);
        break;
    case NU_EVENT_DEFOCUSED:
        // The child is still remembered, so the next FOCUSED event returns to it.
        if (d->focused_obj != NULL) nu_obj_remove_state(d->focused_obj, NU_STATE_FOCUSED | NU_STATE_FOCUS_KEY);
        break;
    // This frees d, so nothing after it may read the record.
    case NU_EVENT_DELETE: nu_gridnav_remove(c); break;
    case NU_EVENT_CHILD_CREATED: {
        nu_obj_t *child = nu_event_get_target_obj(e);
        if (nu_obj_get_parent(child) != c || d->focused_obj != NULL) break;
        d->focused_obj = child;
        // The container already has the focus and may get no further FOCUSED event, so the child
        // is marked here.
        if (nu_obj_has_state(c, NU_STATE_FOCUSED)) {
            nu_obj_add_state(child, NU_STATE_FOCUSED | NU_STATE_FOCUS_KEY);
            nu_obj_scroll_to_view(child, false);
        }
        break;
    }
    case NU_EVENT_CHILD_DELETED:
        // The choice starts over whichever child was deleted, not just when it was the focused
        // one.
        if (nu_event_get_target_obj(e) == c) d->focused_obj = first_focusable(c, false);
        break;
    default: break;
    }
}

// Recognises the registration by its handler, so a container can carry other handlers too. Returns
// -1 when grid navigation is not installed.
static int32_t find_registration(nu_obj_t *c) {
    uint32_t n = nu_obj_get_event_count(c);
    for (uint32_t k = 0; k < n; k++)
        if (nu_obj_get_event_dsc(c, k)->cb == gridnav_event_cb) return (int32_t)k;
    return -1;
}

void nu_gridnav_add(nu_obj_t *c, uint32_t ctrl) {
    // Adding twice replaces the first registration, so one container never has two records.
    nu_gridnav_remove(c);
    nu_gridnav_dsc_t *d = static_cast<nu_gridnav_dsc_t *>(nu_malloc(sizeof(nu_gridnav_dsc_t)));
    NU_CHECK(d != NULL, "out of memory");
    d->ctrl = ctrl;
    d->focused_obj = NULL;
    nu_obj_add_event_cb(c, gridnav_event_cb, NU_EVENT_ALL, d);
    // Leaves the arrow keys to this handler. nu_gridnav_remove does not set the flag again.
    nu_obj_remove_flag(c, NU_OBJ_FLAG_SCROLL_WITH_ARROW);
}

void nu_gridnav_remove(nu_obj_t *c) {
    int32_t k = find_registration(c);
    if (k < 0) return;
    // Fetched before the registration goes, since that is the one place that holds the record.
    void *d = nu_obj_get_event_dsc(c, (uint32_t)k)->user_data;
    nu_obj_remove_event(c, (uint32_t)k);
    nu_free(d);
}

void nu_gridnav_set_focused(nu_obj_t *c, nu_obj_t *to, bool anim) {
    NU_CHECK_NULL(to);
    int32_t k = find_registration(c);
    // Silently ignored without grid navigation on the container or for a target that cannot take
    // the focus.
    if (k < 0 || !focusable(to)) return;
    move_to(static_cast<nu_gridnav_dsc_t *>(nu_obj_get_event_dsc(c, (uint32_t)k)->user_data), to, anim);
}
