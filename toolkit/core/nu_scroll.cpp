// Scrolling: the children of an object move by its scroll offset. By
// program, by dragging (elastic ends, snapping, one step at a time, chained
// to scrollable parents) and by throwing, and the scrollbars that show it.
#include "toolkit/core/nu_scroll.h"
#include "toolkit/core/nu_obj_style.h"
#include <stdlib.h>

// Keeps a scroll offset for each object and moves its children by it. The stored offset is what
// was added to the children's coordinates, so it is the negative of the scroll position that the
// getters return. Program calls, animations, drags and throws all end in nu_obj_shift_scroll,
// which changes the offset, moves the children, sends SCROLL and invalidates. A drag picks its
// object and step limits first, then moves it, and a throw carries on until the speed is 0 and the
// content is settled. Event handlers may delete objects or reset the input device, so results,
// watches and reset_query are checked before going on.
#define NO_LIMIT 536870911    // an open end of a range
#define ELASTIC_FACTOR 4      // beyond an end a drag counts a quarter

static inline int32_t space_l(const nu_obj_t *o) { return nu_obj_get_style_space_left(o, NU_PART_MAIN); }
static inline int32_t space_r(const nu_obj_t *o) { return nu_obj_get_style_space_right(o, NU_PART_MAIN); }
static inline int32_t space_t(const nu_obj_t *o) { return nu_obj_get_style_space_top(o, NU_PART_MAIN); }
static inline int32_t space_b(const nu_obj_t *o) { return nu_obj_get_style_space_bottom(o, NU_PART_MAIN); }
static inline bool is_rtl(const nu_obj_t *o, uint32_t part) { return nu_obj_get_style_base_dir(o, part) == 1; }
static inline int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }
static inline int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }
// Floating children do not take part in scrolling and hidden ones take no room, so neither counts
// for the content's size or for snapping.
static inline bool counted(const nu_obj_t *c) { return !(c->flags & (NU_OBJ_FLAG_HIDDEN | NU_OBJ_FLAG_FLOATING)); }

// ---- Settings ----

void nu_obj_set_scrollbar_mode(nu_obj_t *obj, uint32_t mode) {
    nu_obj_allocate_spec_attr(obj);
    if (obj->spec_attr->scrollbar_mode == (mode & 3)) return;
    obj->spec_attr->scrollbar_mode = mode & 3;
    nu_obj_invalidate(obj);
}
void nu_obj_set_scroll_dir(nu_obj_t *obj, uint32_t dir) {
    nu_obj_allocate_spec_attr(obj);
    obj->spec_attr->scroll_dir = dir & NU_DIR_ALL;
}
void nu_obj_set_scroll_snap_x(nu_obj_t *obj, uint32_t align) {
    nu_obj_allocate_spec_attr(obj);
    obj->spec_attr->scroll_snap_x = align & 3;
}
void nu_obj_set_scroll_snap_y(nu_obj_t *obj, uint32_t align) {
    nu_obj_allocate_spec_attr(obj);
    obj->spec_attr->scroll_snap_y = align & 3;
}
// Like the other getters here it works without the special attributes and then gives the default,
// so reading a setting never allocates.
uint32_t nu_obj_get_scrollbar_mode(const nu_obj_t *obj) {
    return obj->spec_attr != NULL ? obj->spec_attr->scrollbar_mode : NU_SCROLLBAR_MODE_AUTO;
}
uint32_t nu_obj_get_scroll_dir(const nu_obj_t *obj) {
    return obj->spec_attr != NULL ? obj->spec_attr->scroll_dir : NU_DIR_ALL;
}
uint32_t nu_obj_get_scroll_snap_x(const nu_obj_t *obj) {
    return obj->spec_attr != NULL ? obj->spec_attr->scroll_snap_x : NU_SCROLL_SNAP_NONE;
}
uint32_t nu_obj_get_scroll_snap_y(const nu_obj_t *obj) {
    return obj->spec_attr != NULL ? obj->spec_attr->scroll_snap_y : NU_SCROLL_SNAP_NONE;
}

// ---- Positions and extents ----

int32_t nu_obj_get_scroll_x(const nu_obj_t *obj) { return obj->spec_attr != NULL ? -obj->spec_attr->scroll.x : 0; }
int32_t nu_obj_get_scroll_y(const nu_obj_t *obj) { return obj->spec_attr != NULL ? -obj->spec_attr->scroll.y : 0; }
int32_t nu_obj_get_scroll_top(nu_obj_t *obj) { return nu_obj_get_scroll_y(obj); }

enum { EDGE_BOTTOM, EDGE_RIGHT, EDGE_LEFT };

// The farthest edge of the counted children on one side, margins included;
// -NO_LIMIT without such children.
static int32_t farthest_child_edge(nu_obj_t *obj, int side) {
    int32_t c = -NO_LIMIT;
    bool any = false;
    uint32_t n = nu_obj_get_child_count(obj);
    for (uint32_t i = 0; i < n; i++) {
        nu_obj_t *ch = obj->spec_attr->children[i];
        if (!counted(ch)) continue;
        int32_t e = side == EDGE_BOTTOM  ? ch->coords.y2 + nu_obj_get_style_margin_bottom(ch, NU_PART_MAIN)
                    : side == EDGE_RIGHT ? ch->coords.x2 + nu_obj_get_style_margin_right(ch, NU_PART_MAIN)
                                         : ch->coords.x1 - nu_obj_get_style_margin_left(ch, NU_PART_MAIN);
        // The first counted child is taken without comparing: on the left side the smallest edge
        // is wanted, and nothing would come below the starting value.
        if (!any || (side == EDGE_LEFT ? e < c : e > c)) c = e;
        any = true;
    }
    return c;
}

// Gives how much content lies below the view, the larger of what the children and the object's own
// content reach. With the object's bottom at 99, a bottom space of 10 and the lowest child ending
// at 149, that is 149 - 99 + 10 = 60. A negative result means the content ends above the view's
// lower edge.
int32_t nu_obj_get_scroll_bottom(nu_obj_t *obj) {
    int32_t c = farthest_child_edge(obj, EDGE_BOTTOM);
    if (c != -NO_LIMIT) c = c - obj->coords.y2 + space_b(obj);
    int32_t s = nu_obj_get_self_height(obj) + space_t(obj) + space_b(obj) - nu_obj_get_height(obj) -
                nu_obj_get_scroll_y(obj);
    // Without counted children c is still -NO_LIMIT, so the object's own content decides.
    return imax(c, s);
}

// The content reaching past the far side of a left-to-right object (right)
// or the near side of a right-to-left one (left).
static int32_t beyond_side(nu_obj_t *obj, bool right) {
    int32_t c = farthest_child_edge(obj, right ? EDGE_RIGHT : EDGE_LEFT);
    bool any = c != -NO_LIMIT;
    int32_t self = nu_obj_get_self_width(obj) + space_r(obj) + space_l(obj) - nu_obj_get_width(obj);
    if (right) {
        if (any) c = c - obj->coords.x2 + space_r(obj);
        return imax(c, self - nu_obj_get_scroll_x(obj));
    }
    if (any) c = obj->coords.x1 + space_l(obj) - c;
    return imax(c, self + nu_obj_get_scroll_x(obj));
}

// Left to right, the content hidden on the left is simply the distance scrolled. Right to left,
// scrolling starts at the right end and the left side has to be measured. nu_obj_get_scroll_right
// is the mirror image.
int32_t nu_obj_get_scroll_left(nu_obj_t *obj) {
    if (!is_rtl(obj, NU_PART_MAIN)) return nu_obj_get_scroll_x(obj);
    return beyond_side(obj, false);
}

int32_t nu_obj_get_scroll_right(nu_obj_t *obj) {
    if (is_rtl(obj, NU_PART_MAIN)) return obj->spec_attr != NULL ? obj->spec_attr->scroll.x : 0;
    return beyond_side(obj, true);
}

// Gives the position a running animation will reach, or the current one on an axis without
// animation. Animations run on the stored offset, hence the change of sign.
void nu_obj_get_scroll_end(nu_obj_t *obj, nu_point_t *end) {
    nu_anim_t *ax = nu_anim_get(obj, nu_obj_scroll_anim_x_cb);
    nu_anim_t *ay = nu_anim_get(obj, nu_obj_scroll_anim_y_cb);
    end->x = ax != NULL ? -ax->end_value : nu_obj_get_scroll_x(obj);
    end->y = ay != NULL ? -ay->end_value : nu_obj_get_scroll_y(obj);
}

// ---- Scrolling by program ----

nu_result_t nu_obj_shift_scroll(nu_obj_t *obj, int32_t dx, int32_t dy) {
    if (dx == 0 && dy == 0) return NU_RESULT_OK;
    nu_obj_allocate_spec_attr(obj);
    obj->spec_attr->scroll.x += dx;
    obj->spec_attr->scroll.y += dy;
    nu_obj_move_children_by(obj, dx, dy, true);
    nu_result_t res = nu_obj_send_event(obj, NU_EVENT_SCROLL, NULL);
    // After a result other than OK the object may be gone, so it is not touched again.
    if (res != NU_RESULT_OK) return res;
    nu_obj_invalidate(obj);
    return NU_RESULT_OK;
}

void nu_obj_scroll_anim_x_cb(void *var, int32_t v) {
    nu_obj_t *obj = static_cast<nu_obj_t *>(var);
    // v is the absolute offset, so only its difference from the current one is applied. A shift
    // made between two animation steps is thus absorbed instead of being added to the end.
    nu_obj_shift_scroll(obj, v - (obj->spec_attr != NULL ? obj->spec_attr->scroll.x : 0), 0);
}
void nu_obj_scroll_anim_y_cb(void *var, int32_t v) {
    nu_obj_t *obj = static_cast<nu_obj_t *>(var);
    nu_obj_shift_scroll(obj, 0, v - (obj->spec_attr != NULL ? obj->spec_attr->scroll.y : 0));
}
void nu_obj_scroll_anim_ready_cb(nu_anim_t *a) {
    nu_obj_send_event(static_cast<nu_obj_t *>(a->var), NU_EVENT_SCROLL_END, NULL);
}

// Deletes both scroll animations of obj; true when one ran.
static bool stop_scroll_anims(nu_obj_t *obj) {
    // Both deletions are done before the results are combined; inside the || the second would be
    // skipped whenever the first succeeded.
    bool x = nu_anim_delete(obj, nu_obj_scroll_anim_x_cb);
    bool y = nu_anim_delete(obj, nu_obj_scroll_anim_y_cb);
    return x || y;
}

// Animated scrolls cover half the display's width (or height) a second,
// taking 200 to 400 ms.
static uint32_t scroll_time(const nu_obj_t *obj, bool hor) {
    nu_display_t *d = nu_obj_get_display(obj);
    int32_t size = d == NULL ? 0 : hor ? nu_display_get_horizontal_resolution(d) : nu_display_get_vertical_resolution(d);
    // On a display 320 pixels wide the speed is 160 pixels a second: 48 pixels take 300 ms, while
    // 10 are held at 200 ms and 160 at 400 ms.
    return nu_anim_speed_clamped((uint32_t)(size > 0 ? size : 0) / 2, 200, 400);
}

// Starts the animation of one axis; not OK when SCROLL_BEGIN said stop.
static nu_result_t start_axis_anim(nu_obj_t *obj, nu_anim_t *a, int32_t d, bool hor) {
    int32_t cur = hor ? -nu_obj_get_scroll_x(obj) : -nu_obj_get_scroll_y(obj);
    nu_anim_set_duration(a, scroll_time(obj, hor));
    nu_anim_set_values(a, cur, cur + d);
    nu_anim_set_exec_cb(a, hor ? nu_obj_scroll_anim_x_cb : nu_obj_scroll_anim_y_cb);
    // The handler receives the animation before it starts and can still change it, for example its
    // duration.
    nu_result_t res = nu_obj_send_event(obj, NU_EVENT_SCROLL_BEGIN, a);
    if (res != NU_RESULT_OK) return res;
    nu_anim_start(a);
    return NU_RESULT_OK;
}

// An instant scroll sends BEGIN, SCROLL and END within the call. An animated one sends BEGIN for
// each moving axis and END as each axis completes, so a diagonal scroll sends both twice.
static nu_result_t scroll_by(nu_obj_t *obj, int32_t dx, int32_t dy, bool anim) {
    if (dx == 0 && dy == 0) return NU_RESULT_OK;
    if (!anim) {
        // A running animation would set its own offset at its next step and undo the instant
        // scroll.
        stop_scroll_anims(obj);
        nu_result_t res = nu_obj_send_event(obj, NU_EVENT_SCROLL_BEGIN, NULL);
        if (res == NU_RESULT_OK) res = nu_obj_shift_scroll(obj, dx, dy);
        if (res == NU_RESULT_OK) res = nu_obj_send_event(obj, NU_EVENT_SCROLL_END, NULL);
        return res;
    }
    nu_anim_t a;
    nu_anim_init(&a);
    nu_anim_set_var(&a, obj);
    nu_anim_set_completed_cb(&a, nu_obj_scroll_anim_ready_cb);
    nu_anim_set_path_cb(&a, nu_anim_path_ease_out);
    if (dx != 0 && start_axis_anim(obj, &a, dx, true) != NU_RESULT_OK) return NU_RESULT_INVALID;
    if (dy != 0 && start_axis_anim(obj, &a, dy, false) != NU_RESULT_OK) return NU_RESULT_INVALID;
    return NU_RESULT_OK;
}

void nu_obj_scroll_by(nu_obj_t *obj, int32_t dx, int32_t dy, bool anim) { scroll_by(obj, dx, dy, anim); }

// The target offset is held between -hr and 0, or between 0 and hr for right to left. At position
// 40 with a range of 100, a dx of -90 aims at -130, is held at -100 and moves the content by -60.
// If nothing is left to move, no event is sent.
void nu_obj_scroll_by_bounded(nu_obj_t *obj, int32_t dx, int32_t dy, bool anim) {
    // The ranges come from the children's coordinates, so these must be current first.
    nu_obj_update_layout(obj);
    int32_t sx = nu_obj_get_scroll_x(obj), sy = nu_obj_get_scroll_y(obj);
    int32_t hr = imax(nu_obj_get_scroll_left(obj) + nu_obj_get_scroll_right(obj), 0);
    int32_t vr = imax(nu_obj_get_scroll_top(obj) + nu_obj_get_scroll_bottom(obj), 0);
    int32_t x = -sx + dx, y = -sy + dy;
    if (is_rtl(obj, NU_PART_MAIN)) x = imin(imax(x, 0), hr);
    else x = imin(imax(x, -hr), 0);
    y = imin(imax(y, -vr), 0);
    if (x + sx != 0 || y + sy != 0) scroll_by(obj, x + sx, y + sy, anim);
}

// The shift is the current position less the wanted one: from 20 to 50 the content moves by -30.
// The running animation of this axis is removed first so that it does not pull against the new
// one.
void nu_obj_scroll_to_x(nu_obj_t *obj, int32_t x, bool anim) {
    nu_anim_delete(obj, nu_obj_scroll_anim_x_cb);
    nu_obj_scroll_by_bounded(obj, nu_obj_get_scroll_x(obj) - x, 0, anim);
}
void nu_obj_scroll_to_y(nu_obj_t *obj, int32_t y, bool anim) {
    nu_anim_delete(obj, nu_obj_scroll_anim_y_cb);
    nu_obj_scroll_by_bounded(obj, 0, nu_obj_get_scroll_y(obj) - y, anim);
}
void nu_obj_scroll_to(nu_obj_t *obj, int32_t x, int32_t y, bool anim) {
    nu_obj_watch_t w;
    nu_obj_watch_begin(&w, obj);
    nu_obj_scroll_to_x(obj, x, anim);
    // Handlers of the first scroll may have deleted the object, which the watch records.
    if (!w.e.deleted) nu_obj_scroll_to_y(obj, y, anim);
    nu_obj_watch_end(&w);
}

// How far a view of the range [lo, hi] (the parent's padded area) must move
// to show [a1, a2], with s the animated shift not yet applied; 0 when it
// shows already or the content cannot move that far.
static int32_t into_view(int32_t lo, int32_t hi, int32_t a1, int32_t a2, int32_t s, int32_t before, int32_t after) {
    int32_t t = lo - a1 - s;
    int32_t b = s - (hi - a2);
    // The target reaches both edges or past them, so moving would only uncover one side by hiding
    // the other.
    if (t >= 0 && b >= 0) return 0;
    if (t > 0) return before < t ? 0 : t;
    if (b > 0) return after - b < 0 ? 0 : -b;
    return 0;
}

// The shift that puts [a1, a2] at the snap place of the view [lo, hi].
static int32_t snap_shift(uint32_t snap, int32_t lo, int32_t hi, int32_t a1, int32_t a2) {
    switch (snap) {
    case NU_SCROLL_SNAP_START: return lo - a1;
    case NU_SCROLL_SNAP_END: return hi - a2;
    // A view from 0 to 99 and a child at 120 to 139 give 50 - 120 - 10 = -80, which puts the child
    // at 40 to 59.
    case NU_SCROLL_SNAP_CENTER: return lo + (hi - lo + 1) / 2 - a1 - (a2 - a1 + 1) / 2;
    default: return 0;
    }
}

// Scrolls child's parent so that area shows; s adds up the animated scrolls
// still to come. Not OK when a handler stopped it or deleted things.
static nu_result_t area_into_view(const nu_area_t *area, nu_obj_t *child, nu_point_t *s, bool anim) {
    nu_obj_t *p = child->parent;
    if (p == NULL || !(p->flags & NU_OBJ_FLAG_SCROLLABLE)) return NU_RESULT_OK;
    int32_t st = space_t(p), sb = space_b(p), sl = space_l(p), sr = space_r(p);
    int32_t top = p->coords.y1 + st, bottom = p->coords.y2 - sb;
    int32_t left = p->coords.x1 + sl, right = p->coords.x2 - sr;
    uint32_t snap_y = nu_obj_get_scroll_snap_y(p), snap_x = nu_obj_get_scroll_snap_x(p);
    // With snapping it is the parent's direct child that is aligned, not the area asked for, which
    // may belong to an object deeper inside.
    const nu_area_t *ay = snap_y != NU_SCROLL_SNAP_NONE ? &child->coords : area;
    const nu_area_t *ax = snap_x != NU_SCROLL_SNAP_NONE ? &child->coords : area;
    int32_t dy = snap_y != NU_SCROLL_SNAP_NONE
                     ? snap_shift(snap_y, top, bottom, ay->y1, ay->y2)
                     : into_view(top, bottom, ay->y1, ay->y2, s->y, nu_obj_get_scroll_top(p), nu_obj_get_scroll_bottom(p));
    int32_t dx = snap_x != NU_SCROLL_SNAP_NONE
                     ? snap_shift(snap_x, left, right, ax->x1, ax->x2)
                     : into_view(left, right, ax->x1, ax->x2, s->x, nu_obj_get_scroll_left(p), nu_obj_get_scroll_right(p));
    // The stopped animations can no longer report their end, so SCROLL_END is sent for them here,
    // before the new scroll begins.
    if (stop_scroll_anims(p) && nu_obj_send_event(p, NU_EVENT_SCROLL_END, NULL) != NU_RESULT_OK)
        return NU_RESULT_INVALID;
    uint32_t dir = nu_obj_get_scroll_dir(p);
    if ((dx < 0 && !(dir & NU_DIR_LEFT)) || (dx > 0 && !(dir & NU_DIR_RIGHT))) dx = 0;
    if ((dy < 0 && !(dir & NU_DIR_TOP)) || (dy > 0 && !(dir & NU_DIR_BOTTOM))) dy = 0;
    // An instant scroll has already moved the coordinates by the time the next ancestor reads
    // them; an animated one has not, so its distance is carried along in s.
    if (anim) {
        s->x += dx;
        s->y += dy;
    }
    return scroll_by(p, dx, dy, anim);
}

// Scrolls only the direct parent; the recursive form goes through every ancestor.
void nu_obj_scroll_to_view(nu_obj_t *obj, bool anim) {
    nu_obj_update_layout(obj);
    nu_point_t s = {0, 0};
    nu_area_t a = obj->coords;
    area_into_view(&a, obj, &s, anim);
}

void nu_obj_scroll_to_view_recursive(nu_obj_t *obj, bool anim) {
    nu_obj_update_layout(obj);
    nu_point_t s = {0, 0};
    nu_obj_watch_t w;
    nu_obj_watch_begin(&w, obj);
    // Each ancestor shows the object where the scrolls below left it.
    for (nu_obj_t *c = obj; c->parent != NULL; c = c->parent) {
        nu_obj_watch_t wc;
        nu_obj_watch_begin(&wc, c);
        // Read again at each level, because an instant scroll of the level below has moved the
        // object.
        nu_area_t a = obj->coords;
        bool ok = area_into_view(&a, c, &s, anim) == NU_RESULT_OK;
        // The watch must be ended whatever happened, so its call stands first in the expression.
        // The loop may step to c->parent only when c still exists.
        ok = nu_obj_watch_end(&wc) && ok;
        if (!ok || w.e.deleted) break;
    }
    nu_obj_watch_end(&w);
}

bool nu_obj_is_scrolling(const nu_obj_t *obj) {
    for (nu_indev_t *i = nu_indev_get_next(NULL); i != NULL; i = nu_indev_get_next(i))
        if (nu_indev_get_scroll_obj(i) == obj) return true;
    return false;
}

// Brings the snappable child nearest to the snap place onto it; without snapping both offsets are
// 0 and nothing is sent.
void nu_obj_update_snap(nu_obj_t *obj, bool anim) {
    nu_obj_update_layout(obj);
    nu_point_t p;
    nu_indev_snap_offsets(obj, &p);
    scroll_by(obj, p.x, p.y, anim);
}

// Closes the gap that appears when content shrinks while scrolled. With 50 pixels hidden above and
// the content ending 20 short of the bottom, it moves down by 20; with only 5 hidden, by 5. An
// axis with snapping is left alone.
void nu_obj_readjust_scroll(nu_obj_t *obj, bool anim) {
    nu_obj_watch_t w;
    nu_obj_watch_begin(&w, obj);
    if (nu_obj_get_scroll_snap_y(obj) == NU_SCROLL_SNAP_NONE) {
        int32_t st = nu_obj_get_scroll_top(obj), sb = nu_obj_get_scroll_bottom(obj);
        if (sb < 0 && st > 0) scroll_by(obj, 0, imin(st, -sb), anim);
    }
    if (!w.e.deleted && nu_obj_get_scroll_snap_x(obj) == NU_SCROLL_SNAP_NONE) {
        int32_t sl = nu_obj_get_scroll_left(obj), sr = nu_obj_get_scroll_right(obj);
        if (!is_rtl(obj, NU_PART_MAIN)) {
            if (sr < 0 && sl > 0) scroll_by(obj, imin(sl, -sr), 0, anim);
        } else if (sl < 0 && sr > 0) {
            scroll_by(obj, sl, 0, anim);
        }
    }
    nu_obj_watch_end(&w);
}

// ---- Snapping ----

// The snap point of obj itself on one axis (paddings only, no border) and
// of a child.
static int32_t own_snap_point(const nu_obj_t *o, uint32_t snap, bool hor) {
    int32_t lo = hor ? o->coords.x1 : o->coords.y1, hi = hor ? o->coords.x2 : o->coords.y2;
    int32_t p1 = hor ? nu_obj_get_style_pad_left(o, NU_PART_MAIN) : nu_obj_get_style_pad_top(o, NU_PART_MAIN);
    int32_t p2 = hor ? nu_obj_get_style_pad_right(o, NU_PART_MAIN) : nu_obj_get_style_pad_bottom(o, NU_PART_MAIN);
    if (snap == NU_SCROLL_SNAP_START) return lo + p1;
    if (snap == NU_SCROLL_SNAP_END) return hi - p2;
    return lo + p1 + (hi - lo - p1 - p2 + 1) / 2;
}
static int32_t child_snap_point(const nu_obj_t *c, uint32_t snap, bool hor) {
    int32_t lo = hor ? c->coords.x1 : c->coords.y1, hi = hor ? c->coords.x2 : c->coords.y2;
    if (snap == NU_SCROLL_SNAP_START) return lo;
    if (snap == NU_SCROLL_SNAP_END) return hi;
    return lo + (hi - lo + 1) / 2;
}

// Returns the extra shift that brings the nearest snappable child onto the object's snap point,
// given that the content has already moved by ofs. Only children whose shifted point lies in min
// to max count. With the snap point at 50 and children at 20 and 90, the result is 30. On a tie
// the earlier child wins.
static int32_t find_snap(nu_obj_t *obj, int32_t min, int32_t max, int32_t ofs, bool hor) {
    uint32_t snap = hor ? nu_obj_get_scroll_snap_x(obj) : nu_obj_get_scroll_snap_y(obj);
    if (snap == NU_SCROLL_SNAP_NONE) return 0;
    int32_t own = own_snap_point(obj, snap, hor);
    int64_t best = 0;
    bool found = false;
    uint32_t n = nu_obj_get_child_count(obj);
    for (uint32_t i = 0; i < n; i++) {
        nu_obj_t *c = obj->spec_attr->children[i];
        if (!counted(c) || !(c->flags & NU_OBJ_FLAG_SNAPPABLE)) continue;
        // Worked out in 64 bits so that a large offset cannot overflow the sum.
        int64_t pt = (int64_t)child_snap_point(c, snap, hor) + ofs;
        if (pt < min || pt > max) continue;
        int64_t d = pt - own;
        if (!found || llabs(d) < llabs(best)) best = d;
        found = true;
    }
    // 0 stands both for no child found and for a child already in place; callers cannot tell the
    // two apart.
    return found ? (int32_t)-best : 0;
}

int32_t nu_indev_find_snap_x(nu_obj_t *obj, int32_t min, int32_t max, int32_t ofs) {
    return find_snap(obj, min, max, ofs, true);
}
int32_t nu_indev_find_snap_y(nu_obj_t *obj, int32_t min, int32_t max, int32_t ofs) {
    return find_snap(obj, min, max, ofs, false);
}
// The range is the object's own extent, so only children whose snap point lies within it are
// considered.
void nu_indev_snap_offsets(nu_obj_t *obj, nu_point_t *p) {
    p->x = find_snap(obj, obj->coords.x1, obj->coords.x2, 0, true);
    p->y = find_snap(obj, obj->coords.y1, obj->coords.y2, 0, false);
}

// ---- Dragging ----

void nu_obj_point_to_local(const nu_obj_t *obj, nu_point_t *p) {
    int32_t rot = 0;
    int64_t sx = 256, sy = 256;
    for (const nu_obj_t *o = obj; o != NULL; o = o->parent) {
        rot += nu_obj_get_style_transform_rotation(o, NU_PART_MAIN);
        int32_t ox = (int16_t)nu_obj_get_style_transform_scale_x(o, NU_PART_MAIN);
        int32_t oy = (int16_t)nu_obj_get_style_transform_scale_y(o, NU_PART_MAIN);
        sx = sx * (ox != 0 ? ox : 1) / 256;
        sy = sy * (oy != 0 ? oy : 1) / 256;
        // A product that reached 0 counts as the smallest scale.
        if (sx == 0) sx = 1;
        if (sy == 0) sy = 1;
        // Keeps the product within 65536 on either side, so that the inverse 65536 / sx below is
        // never rounded to 0, which would swallow the movement.
        if (sx > 65536 || sx < -65536) sx = sx < 0 ? -65536 : 65536;
        if (sy > 65536 || sy < -65536) sy = sy < 0 ? -65536 : 65536;
    }
    if (rot == 0 && sx == 256 && sy == 256) return;
    // The point is a distance rather than a place, so it is turned about 0, 0 and not about the
    // object's pivot.
    nu_point_t pivot = {0, 0};
    nu_point_transform(p, -(rot % 3600), (int32_t)(65536 / sx), (int32_t)(65536 / sy), &pivot, false);
}

static void init_scroll_area(nu_indev_t *indev, nu_obj_t *o);

// The object a drag scrolls, from the pressed object up; its step limits
// are set as it is picked (also for wheels, which skip the drag step's start).
nu_obj_t *nu_indev_find_scroll_obj(nu_indev_t *indev) {
    nu_indev_pointer_t *p = &indev->pointer;
    int32_t limit = indev->scroll_limit;
    // Movements add up over the calls until they reach the limit: with a limit of 10, three steps
    // of 4 start a scroll at the third. The sum goes on growing while no object is found.
    p->scroll_sum.x += p->vect.x;
    p->scroll_sum.y += p->vect.y;
    bool hor = false, ver = false;
    nu_obj_t *cand = NULL;
    uint32_t cand_dir = NU_DIR_NONE;
    for (nu_obj_t *x = p->act_obj; x != NULL; x = x->parent) {
        nu_point_t sum = p->scroll_sum;
        nu_obj_point_to_local(x, &sum);
        // The flags are not cleared on the way up, so once an axis has been the main one, each
        // ancestor is tested for it too.
        if (abs(sum.x) > abs(sum.y)) hor = true;
        else ver = true;
        // An object without the chain flag for the drag's axis keeps the drag to itself: the
        // search does not go on to its parent.
        bool chain_stop = (!(x->flags & NU_OBJ_FLAG_SCROLL_CHAIN_HOR) && hor) ||
                          (!(x->flags & NU_OBJ_FLAG_SCROLL_CHAIN_VER) && ver);
        if (!(x->flags & NU_OBJ_FLAG_SCROLLABLE)) {
            if (chain_stop) break;
            continue;
        }
        uint32_t dir = nu_obj_get_scroll_dir(x);
        // Dragging down uncovers content above, so a positive sum needs the TOP direction;
        // likewise dragging right needs LEFT.
        bool up = ver && (dir & NU_DIR_TOP) && sum.y >= limit;
        bool down = ver && (dir & NU_DIR_BOTTOM) && sum.y <= -limit;
        bool left = hor && (dir & NU_DIR_LEFT) && sum.x >= limit;
        bool right = hor && (dir & NU_DIR_RIGHT) && sum.x <= -limit;
        int32_t st = nu_obj_get_scroll_top(x), sb = nu_obj_get_scroll_bottom(x);
        int32_t sl = nu_obj_get_scroll_left(x), sr = nu_obj_get_scroll_right(x);
        // An object with content to scroll on this axis is remembered even if it stands at its
        // end. The search goes on for an ancestor that still has room; if none has, the last one
        // remembered is taken and can be stretched elastically.
        if ((st > 0 || sb > 0) && (up || down)) {
            cand = x;
            cand_dir = NU_DIR_VER;
        }
        if ((sl > 0 || sr > 0) && (left || right)) {
            cand = x;
            cand_dir = NU_DIR_HOR;
        }
        if ((up && st > 0) || (down && sb > 0) || (left && sl > 0) || (right && sr > 0)) {
            p->scroll_dir = hor ? NU_DIR_HOR : NU_DIR_VER;
            break;
        }
        if (chain_stop) break;
    }
    if (cand != NULL) {
        init_scroll_area(indev, cand);
        p->scroll_obj = cand;
        p->scroll_dir = cand_dir;
        // From here on the sum counts what the scroll itself has moved, which is the measure that
        // scroll_area limits.
        p->scroll_sum = {0, 0};
    }
    return cand;
}

// The limits of one scroll step with SCROLL_ONE on one axis: the
// neighbouring snap points on either side of the place m (open when none).
static void one_step_limits(nu_obj_t *o, bool hor, int32_t *lo, int32_t *hi) {
    *lo = -NO_LIMIT;
    *hi = NO_LIMIT;
    uint32_t snap = hor ? nu_obj_get_scroll_snap_x(o) : nu_obj_get_scroll_snap_y(o);
    if (snap == NU_SCROLL_SNAP_NONE) return;
    int32_t a1 = hor ? o->coords.x1 : o->coords.y1, a2 = hor ? o->coords.x2 : o->coords.y2;
    int32_t below_min, above_max;
    if (snap == NU_SCROLL_SNAP_START) {
        below_min = hor ? a1 : a1 + 1;
        above_max = hor ? a1 : a1 - 1;
    } else if (snap == NU_SCROLL_SNAP_END) {
        below_min = above_max = a2;
    } else {
        // The centre itself is left out on both sides, so the child resting there is not taken for
        // its own neighbour. In an object from 0 to 99 without padding and with child centres at
        // -50, 50 and 150, the limits become -100 and 100.
        int32_t m = a1 + (a2 - a1 + 1) / 2;
        below_min = m + 1;
        above_max = m - 1;
    }
    *lo = find_snap(o, below_min, NO_LIMIT, 0, hor);
    *hi = find_snap(o, -NO_LIMIT, above_max, 0, hor);
    // A shift of 0 means that no neighbour was found on that side, so it is left open.
    if (*lo == 0) *lo = -NO_LIMIT;
    if (*hi == 0) *hi = NO_LIMIT;
}

static void init_scroll_area(nu_indev_t *indev, nu_obj_t *o) {
    nu_area_t *a = &indev->pointer.scroll_area;
    if (!(o->flags & NU_OBJ_FLAG_SCROLL_ONE)) {
        nu_area_set(a, -NO_LIMIT, -NO_LIMIT, NO_LIMIT, NO_LIMIT);
        return;
    }
    one_step_limits(o, false, &a->y1, &a->y2);
    one_step_limits(o, true, &a->x1, &a->x2);
}

// The snap points of obj and of the pressed object on one axis.
static bool pressed_passed_snap(nu_indev_t *indev, nu_obj_t *o, bool hor, bool end_side) {
    uint32_t snap = hor ? nu_obj_get_scroll_snap_x(o) : nu_obj_get_scroll_snap_y(o);
    nu_obj_t *act = indev != NULL ? indev->pointer.act_obj : NULL;
    if (snap == NU_SCROLL_SNAP_NONE || act == NULL) return true;
    int32_t own = own_snap_point(o, snap, hor), pt = child_snap_point(act, snap, hor);
    return end_side ? pt <= own : pt >= own;
}

// Turns a wanted movement into the one to apply, where start and end are the content left before
// and after the view. Without elasticity it stops at the ends: with 5 left after the view, -12
// becomes -5. With it, the movement is full inside the range and a quarter once the content is
// past an end.
int32_t nu_indev_elastic_diff(nu_indev_t *indev, nu_obj_t *o, int32_t d, int32_t start, int32_t end, uint32_t axis) {
    if (!(o->flags & NU_OBJ_FLAG_SCROLL_ELASTIC)) {
        if (d + end < 0) d = -end;
        return imin(d, start);
    }
    if (end >= 0 && start >= 0) return d;
    bool hor = axis == NU_DIR_HOR;
    // With snapping the content follows the finger until the pressed
    // object has reached the snap place.
    if (end < 0 && !pressed_passed_snap(indev, o, hor, true)) return d;
    if (start < 0 && !pressed_passed_snap(indev, o, hor, false)) return d;
    // Adding or taking 2 rounds to the nearest quarter: 10 gives 3, -10 gives -3, and 1 gives 0. A
    // throw past the end therefore loses its speed and stops.
    return d < 0 ? (d - 2) / ELASTIC_FACTOR : (d + 2) / ELASTIC_FACTOR;
}

// Keeps sum + d inside [lo, hi].
static int32_t clamp_step(int32_t d, int32_t sum, int32_t lo, int32_t hi) {
    if ((int64_t)sum + d < lo) return lo - sum;
    if ((int64_t)sum + d > hi) return hi - sum;
    return d;
}

// Called for each pointer movement. The first calls only look for an object to scroll; once it is
// found, the same call already moves it, but the distance travelled up to the limit is not made
// up. A drag keeps the one axis it was picked with.
void nu_indev_drive_scroll(nu_indev_t *indev) {
    nu_indev_pointer_t *p = &indev->pointer;
    if (p->vect.x == 0 && p->vect.y == 0) return;
    if (p->scroll_obj == NULL) {
        nu_obj_t *o = nu_indev_find_scroll_obj(indev);
        if (o == NULL) return;
        // The press has turned into a scroll, so the pressed look is taken off the object under
        // the finger.
        if (p->act_obj != NULL) nu_obj_remove_state(p->act_obj, NU_STATE_PRESSED);
        if (indev->reset_query) return;
        nu_obj_send_event(o, NU_EVENT_SCROLL_BEGIN, NULL);
        if (indev->reset_query || p->scroll_obj == NULL) return;
    }
    nu_obj_t *o = p->scroll_obj;
    // Rewrites the stored vector itself, so after this it is in the scrolled object's coordinates.
    nu_obj_point_to_local(o, &p->vect);
    int32_t dx = 0, dy = 0;
    if (p->scroll_dir == NU_DIR_HOR)
        dx = nu_indev_elastic_diff(indev, o, p->vect.x, nu_obj_get_scroll_left(o), nu_obj_get_scroll_right(o), NU_DIR_HOR);
    else
        dy = nu_indev_elastic_diff(indev, o, p->vect.y, nu_obj_get_scroll_top(o), nu_obj_get_scroll_bottom(o), NU_DIR_VER);
    uint32_t dir = nu_obj_get_scroll_dir(o);
    if ((dx > 0 && !(dir & NU_DIR_LEFT)) || (dx < 0 && !(dir & NU_DIR_RIGHT))) dx = 0;
    if ((dy > 0 && !(dir & NU_DIR_TOP)) || (dy < 0 && !(dir & NU_DIR_BOTTOM))) dy = 0;
    // Bounds the whole movement since the scroll began, not this step alone, which is what keeps
    // SCROLL_ONE from passing more than one neighbour.
    dx = clamp_step(dx, p->scroll_sum.x, p->scroll_area.x1, p->scroll_area.x2);
    dy = clamp_step(dy, p->scroll_sum.y, p->scroll_area.y1, p->scroll_area.y2);
    nu_obj_shift_scroll(o, dx, dy);
    if (indev->reset_query) return;
    // The distance is counted only after the shift, and only if no handler has reset the device,
    // whose pointer data then belongs to a new state.
    p->scroll_sum.x += dx;
    p->scroll_sum.y += dy;
}

// ---- Throwing ----

// One throw step on one axis; false when a handler reset the device.
static bool throw_axis(nu_indev_t *indev, nu_obj_t *o, bool hor) {
    nu_indev_pointer_t *p = &indev->pointer;
    int32_t *speed = hor ? &p->scroll_throw_vect.x : &p->scroll_throw_vect.y;
    if (hor) p->scroll_throw_vect.y = 0;
    else p->scroll_throw_vect.x = 0;
    uint32_t snap = hor ? nu_obj_get_scroll_snap_x(o) : nu_obj_get_scroll_snap_y(o);
    if (snap != NU_SCROLL_SNAP_NONE) {
        // Snapping: one animated scroll to the snap point nearest to where
        // the throw would carry.
        *speed = 0;
        int32_t d = nu_indev_throw_distance(indev, hor ? NU_DIR_HOR : NU_DIR_VER);
        // Limited before the snap search, so that with SCROLL_ONE even a fast throw comes to rest
        // at the neighbouring child.
        d = hor ? clamp_step(d, p->scroll_sum.x, p->scroll_area.x1, p->scroll_area.x2)
                : clamp_step(d, p->scroll_sum.y, p->scroll_area.y1, p->scroll_area.y2);
        // The search assumes the content has already gone the distance d and adds what is missing:
        // with d at -70 and the nearest child 20 short of the place, the scroll goes to -90.
        int32_t to = d + find_snap(o, -NO_LIMIT, NO_LIMIT, d, hor);
        scroll_by(o, hor ? to : 0, hor ? 0 : to, true);
    } else {
        // A friction above 100 % would turn the speed round for ever: it stops.
        int32_t friction = indev->scroll_throw > 100 ? 100 : indev->scroll_throw;
        *speed = (int32_t)((int64_t)*speed * (100 - friction) / 100);
        *speed = hor ? nu_indev_elastic_diff(indev, o, *speed, nu_obj_get_scroll_left(o), nu_obj_get_scroll_right(o),
                                             NU_DIR_HOR)
                     : nu_indev_elastic_diff(indev, o, *speed, nu_obj_get_scroll_top(o), nu_obj_get_scroll_bottom(o),
                                             NU_DIR_VER);
        // With a friction of 10 the speeds after 20 are 18, 16, 14 and so on. Integer division
        // cuts towards 0, so even a speed of 1 ends at 0 and the throw comes to a stop.
        nu_obj_shift_scroll(o, hor ? *speed : 0, hor ? 0 : *speed);
    }
    return !indev->reset_query;
}

// At the end of a throw, content left past one end goes back to it.
static bool throw_settle(nu_indev_t *indev, nu_obj_t *o, bool hor) {
    if ((hor ? nu_obj_get_scroll_snap_x(o) : nu_obj_get_scroll_snap_y(o)) != NU_SCROLL_SNAP_NONE) return true;
    int32_t a = hor ? nu_obj_get_scroll_left(o) : nu_obj_get_scroll_top(o);
    int32_t b = hor ? nu_obj_get_scroll_right(o) : nu_obj_get_scroll_bottom(o);
    // Content goes back only if the opposite side still has some hidden. With -15 above and 60
    // below it moves by -15, just closing the gap at the top.
    if ((a < 0 && b > 0) || (b < 0 && a > 0)) {
        int32_t d = a < 0 ? a : -b;
        scroll_by(o, hor ? d : 0, hor ? 0 : d, true);
        if (indev->reset_query) return false;
    }
    return true;
}

// Does one step per call and returns while any speed is left, so it has to be called repeatedly
// after release. Once the speed is 0 it settles both axes, sends SCROLL_END and only then forgets
// the object, so handlers can still ask what was being scrolled.
void nu_indev_scroll_momentum(nu_indev_t *indev) {
    nu_indev_pointer_t *p = &indev->pointer;
    nu_obj_t *o = p->scroll_obj;
    if (o == NULL || p->scroll_dir == NU_DIR_NONE) return;
    // Without momentum the content does not coast, but snapping and the return from past an end
    // still happen.
    if (!(o->flags & NU_OBJ_FLAG_SCROLL_MOMENTUM)) p->scroll_throw_vect = {0, 0};
    if (!throw_axis(indev, o, p->scroll_dir == NU_DIR_HOR)) return;
    if (p->scroll_throw_vect.x != 0 || p->scroll_throw_vect.y != 0) return;
    if (!throw_settle(indev, o, false) || !throw_settle(indev, o, true)) return;
    nu_obj_send_event(o, NU_EVENT_SCROLL_END, indev);
    if (indev->reset_query) return;
    p->scroll_dir = NU_DIR_NONE;
    p->scroll_obj = NULL;
}

// ---- Scrollbars ----

// The device scrolling obj, or null.
static nu_indev_t *scrolling_device(const nu_obj_t *obj) {
    for (nu_indev_t *i = nu_indev_get_next(NULL); i != NULL; i = nu_indev_get_next(i))
        if (nu_indev_get_scroll_obj(i) == obj) return i;
    return NULL;
}

// Places a bar of length len on a track from lo to hi (inclusive) at the
// scroll position: before is the content before the view, after beyond it.
static void place_bar(int32_t track, int32_t size, int32_t before, int32_t after, int32_t lo, int32_t hi,
                      int32_t *p1, int32_t *p2) {
    int32_t content = size + before + after;
    int32_t min_len = nu_dpx(10);
    int32_t len = (int32_t)((int64_t)track * size / content);
    // Long content would shrink the bar to nothing, so it keeps a minimum length; the remaining
    // track is then shared out by the scroll position.
    if (len < min_len) len = min_len;
    if (before + after == 0) {
        *p1 = lo;
        *p2 = hi - 1;
        return;
    }
    int32_t r = track - len;
    int32_t o = r - (int32_t)((int64_t)r * after / (before + after));
    *p1 = lo + o;
    *p2 = *p1 + len - 1;
    // Content pulled past the start makes before negative and the place too. The bar then stays at
    // the track's start and gets shorter, down to the minimum: -20 before and 120 after in the
    // example above give 0 to 39. The other end works the same way.
    if (o < 0) {
        *p1 = lo;
        if (*p2 < *p1 + min_len) *p2 = *p1 + min_len;
    }
    if (*p2 > hi) {
        *p2 = hi;
        if (*p1 > *p2 - min_len) *p1 = *p2 - min_len;
    }
}

// Both areas start out empty, with a size of 0, and stay so for a bar that is not shown; callers
// test the size instead of a return value. Drawing and invalidation both use this function, so
// they agree on the place.
void nu_obj_get_scrollbar_area(nu_obj_t *obj, nu_area_t *hor, nu_area_t *ver) {
    nu_area_set(hor, 0, 0, -1, -1);
    nu_area_set(ver, 0, 0, -1, -1);
    uint32_t mode = nu_obj_get_scrollbar_mode(obj);
    if (!(obj->flags & NU_OBJ_FLAG_SCROLLABLE) || mode == NU_SCROLLBAR_MODE_OFF) return;
    nu_indev_t *dev = scrolling_device(obj);
    if (mode == NU_SCROLLBAR_MODE_ACTIVE && dev == NULL) return;
    uint32_t dir = nu_obj_get_scroll_dir(obj);
    int32_t st = nu_obj_get_scroll_top(obj), sb = nu_obj_get_scroll_bottom(obj);
    int32_t sl = nu_obj_get_scroll_left(obj), sr = nu_obj_get_scroll_right(obj);
    bool ver_on = (dir & NU_DIR_VER) &&
                  (mode == NU_SCROLLBAR_MODE_ON || (mode == NU_SCROLLBAR_MODE_AUTO && (st > 0 || sb > 0)) ||
                   (mode == NU_SCROLLBAR_MODE_ACTIVE && nu_indev_get_scroll_dir(dev) == NU_DIR_VER));
    bool hor_on = (dir & NU_DIR_HOR) &&
                  (mode == NU_SCROLLBAR_MODE_ON || (mode == NU_SCROLLBAR_MODE_AUTO && (sl > 0 || sr > 0)) ||
                   (mode == NU_SCROLLBAR_MODE_ACTIVE && nu_indev_get_scroll_dir(dev) == NU_DIR_HOR));
    if (!ver_on && !hor_on) return;
    const uint32_t SB = NU_PART_SCROLLBAR;
    bool rtl = is_rtl(obj, SB);
    int32_t pt = nu_obj_get_style_space_top(obj, SB), pb = nu_obj_get_style_space_bottom(obj, SB);
    int32_t pl = nu_obj_get_style_space_left(obj, SB), pr = nu_obj_get_style_space_right(obj, SB);
    int32_t t = nu_obj_get_style_width(obj, SB);
    // Bars with neither background nor border count as not shown, even if a shadow is set.
    if (nu_obj_get_style_bg_opa(obj, SB) <= 1 && nu_obj_get_style_border_opa(obj, SB) <= 1) return;
    // When both bars show, each track is shortened by the other bar's thickness, which keeps the
    // corner where they meet free.
    int32_t hor_room = hor_on ? t : 0, ver_room = ver_on ? t : 0;
    const nu_area_t *c = &obj->coords;
    int32_t h = nu_obj_get_height(obj), w = nu_obj_get_width(obj);
    if (ver_on && h + st + sb != 0) {
        ver->x1 = rtl ? c->x1 + pl : c->x2 - pr - t + 1;
        ver->x2 = ver->x1 + t - 1;
        place_bar(h - pt - pb - hor_room, h, st, sb, c->y1 + pt, c->y2 - pb - hor_room, &ver->y1, &ver->y2);
    }
    if (hor_on && w + sl + sr != 0) {
        hor->y1 = c->y2 - pb - t + 1;
        hor->y2 = c->y2 - pb;
        // The vertical bar stands on the left for right to left and on the right otherwise, so its
        // room is taken off that end of the horizontal track.
        int32_t lo = c->x1 + pl + (rtl ? ver_room : 0), hi = c->x2 - pr - (rtl ? 0 : ver_room);
        place_bar(w - pl - pr - ver_room, w, sl, sr, lo, hi, &hor->x1, &hor->x2);
        if (rtl && sl + sr == 0) hor->x1 = lo - 1, hor->x2 = hi;
    }
}

// Works from the current scroll position, so it covers the bars where they stand now; after a
// scroll their former place is a different area.
void nu_obj_scrollbar_invalidate(nu_obj_t *obj) {
    nu_area_t hor, ver;
    nu_obj_get_scrollbar_area(obj, &hor, &ver);
    if (nu_area_get_size(&hor) > 0) nu_obj_invalidate_area(obj, &hor);
    if (nu_area_get_size(&ver) > 0) nu_obj_invalidate_area(obj, &ver);
}

void nu_obj_draw_scrollbars(nu_obj_t *obj, nu_layer_t *layer) {
    nu_area_t hor, ver;
    nu_obj_get_scrollbar_area(obj, &hor, &ver);
    bool draw_hor = nu_area_get_size(&hor) > 0, draw_ver = nu_area_get_size(&ver) > 0;
    if (!draw_hor && !draw_ver) return;
    const uint32_t SB = NU_PART_SCROLLBAR;
    nu_draw_rect_dsc_t d;
    nu_draw_rect_dsc_init(&d);
    d.base.obj = obj;
    d.base.part = SB;
    d.bg_opa = nu_obj_get_style_bg_opa(obj, SB);
    // Colours and sizes are looked up only for parts that will be visible, and a width of 0 sets
    // the opacity to 0 so that the test for nothing to draw can catch it.
    if (d.bg_opa > 2) d.bg_color = nu_obj_get_style_bg_color(obj, SB);
    d.border_opa = nu_obj_get_style_border_opa(obj, SB);
    if (d.border_opa > 2) {
        d.border_width = nu_obj_get_style_border_width(obj, SB);
        if (d.border_width > 0) d.border_color = nu_obj_get_style_border_color(obj, SB);
        else d.border_opa = 0;
    }
    d.shadow_opa = nu_obj_get_style_shadow_opa(obj, SB);
    if (d.shadow_opa > 2) {
        d.shadow_width = nu_obj_get_style_shadow_width(obj, SB);
        if (d.shadow_width > 0) {
            d.shadow_spread = nu_obj_get_style_shadow_spread(obj, SB);
            d.shadow_color = nu_obj_get_style_shadow_color(obj, SB);
        } else {
            d.shadow_opa = 0;
        }
    }
    nu_opa_t opa = nu_obj_get_style_opa_recursive(obj, SB);
    // Opacities multiply in 1/256: 255 under a total of 128 gives 127. Near full opacity the step
    // is skipped, because the shift alone would darken 255 to 254.
    if (opa < 253) {
        d.bg_opa = (nu_opa_t)((d.bg_opa * opa) >> 8);
        d.border_opa = (nu_opa_t)((d.border_opa * opa) >> 8);
        d.shadow_opa = (nu_opa_t)((d.shadow_opa * opa) >> 8);
    }
    if (d.bg_opa == 0 && d.border_opa == 0 && d.shadow_opa == 0) return;
    d.radius = nu_obj_get_style_radius(obj, SB);
    if (draw_hor) {
        // The id lets handlers of the draw task tell the bars apart: 0 is horizontal, 1 vertical.
        d.base.id1 = 0;
        nu_draw_rect(layer, &d, &hor);
    }
    if (draw_ver) {
        d.base.id1 = 1;
        nu_draw_rect(layer, &d, &ver);
    }
}
