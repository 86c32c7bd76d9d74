// Position and size of objects from their styles, the layout pass over a
// screen, and the layout registry.
#include "toolkit/core/nu_scroll.h"
#include <string.h>

// Turns position, size and alignment styles into absolute coordinates, mostly in a deferred pass.
// nu_obj_mark_layout_as_dirty flags an object and its screen, and nu_obj_update_layout later
// repeats the pass until the screen's flag stays clear. Inside the pass children come before their
// parent, and an object gets its size, then its position, then runs its layout, because content
// size needs the children and alignment needs the size. Coordinates are inclusive, so a width is
// x2 - x1 + 1. Events sent on the way may delete objects, so watches guard the steps that follow
// them.
static inline int32_t space_l(const nu_obj_t *o) { return nu_obj_get_style_space_left(o, NU_PART_MAIN); }
static inline int32_t space_r(const nu_obj_t *o) { return nu_obj_get_style_space_right(o, NU_PART_MAIN); }
static inline int32_t space_t(const nu_obj_t *o) { return nu_obj_get_style_space_top(o, NU_PART_MAIN); }
static inline int32_t space_b(const nu_obj_t *o) { return nu_obj_get_style_space_bottom(o, NU_PART_MAIN); }
static inline bool is_rtl(const nu_obj_t *o) { return nu_obj_get_style_base_dir(o, NU_PART_MAIN) == 1; }
// Opposite sides' spaces in pairs, the border looked up once for both (the
// style code's rule for each side's space).
void nu_obj_style_space_pair(const nu_obj_t *obj, uint32_t part, int32_t pad_a, uint8_t side_a, int32_t pad_b,
                             uint8_t side_b, int32_t *a, int32_t *b);
static inline void space_lr(const nu_obj_t *o, int32_t *l, int32_t *r) {
    nu_obj_style_space_pair(o, NU_PART_MAIN, nu_obj_get_style_pad_left(o, NU_PART_MAIN), NU_BORDER_SIDE_LEFT,
                            nu_obj_get_style_pad_right(o, NU_PART_MAIN), NU_BORDER_SIDE_RIGHT, l, r);
}
static inline void space_tb(const nu_obj_t *o, int32_t *t, int32_t *b) {
    nu_obj_style_space_pair(o, NU_PART_MAIN, nu_obj_get_style_pad_top(o, NU_PART_MAIN), NU_BORDER_SIDE_TOP,
                            nu_obj_get_style_pad_bottom(o, NU_PART_MAIN), NU_BORDER_SIDE_BOTTOM, t, b);
}

// ---- Setters and getters ----

// In the object-style code: a local number set unless it is already there.
void nu_obj_set_local_style_num_if_changed(nu_obj_t *obj, uint8_t prop, int32_t v, uint32_t selector);
static inline void set_local_if_changed(nu_obj_t *obj, uint8_t prop, int32_t v) {
    nu_obj_set_local_style_num_if_changed(obj, prop, v, 0);
}

void nu_obj_set_x(nu_obj_t *obj, int32_t x) { set_local_if_changed(obj, NU_STYLE_X, x); }
void nu_obj_set_y(nu_obj_t *obj, int32_t y) { set_local_if_changed(obj, NU_STYLE_Y, y); }
void nu_obj_set_pos(nu_obj_t *obj, int32_t x, int32_t y) {
    nu_obj_set_x(obj, x);
    nu_obj_set_y(obj, y);
}
void nu_obj_set_width(nu_obj_t *obj, int32_t w) { set_local_if_changed(obj, NU_STYLE_WIDTH, w); }
void nu_obj_set_height(nu_obj_t *obj, int32_t h) { set_local_if_changed(obj, NU_STYLE_HEIGHT, h); }
void nu_obj_set_size(nu_obj_t *obj, int32_t w, int32_t h) {
    nu_obj_set_width(obj, w);
    nu_obj_set_height(obj, h);
}
// w has to be a plain pixel count, since the spaces are added to the number itself and would alter
// a percentage or NU_SIZE_CONTENT. The sum is fixed at this moment and does not follow later
// padding changes.
void nu_obj_set_content_width(nu_obj_t *obj, int32_t w) { nu_obj_set_width(obj, w + space_l(obj) + space_r(obj)); }
void nu_obj_set_content_height(nu_obj_t *obj, int32_t h) { nu_obj_set_height(obj, h + space_t(obj) + space_b(obj)); }
void nu_obj_set_layout(nu_obj_t *obj, uint32_t layout) {
    nu_obj_set_style_layout(obj, (uint16_t)layout, 0);
    nu_obj_mark_layout_as_dirty(obj);
}
void nu_obj_set_align(nu_obj_t *obj, uint8_t align) { nu_obj_set_style_align(obj, align, 0); }
void nu_obj_align(nu_obj_t *obj, uint8_t align, int32_t x, int32_t y) {
    nu_obj_set_align(obj, align);
    nu_obj_set_pos(obj, x, y);
}
void nu_obj_center(nu_obj_t *obj) { nu_obj_align(obj, NU_ALIGN_CENTER, 0, 0); }

void nu_obj_get_coords(const nu_obj_t *obj, nu_area_t *area) { *area = obj->coords; }
// Reads the coordinates, not the width style, so a change still waiting for layout shows only
// after nu_obj_update_layout.
int32_t nu_obj_get_width(const nu_obj_t *obj) { return nu_area_get_width(&obj->coords); }
int32_t nu_obj_get_height(const nu_obj_t *obj) { return nu_area_get_height(&obj->coords); }
int32_t nu_obj_get_content_width(const nu_obj_t *obj) { return nu_obj_get_width(obj) - space_l(obj) - space_r(obj); }
int32_t nu_obj_get_content_height(const nu_obj_t *obj) { return nu_obj_get_height(obj) - space_t(obj) - space_b(obj); }
void nu_obj_get_content_coords(const nu_obj_t *obj, nu_area_t *area) {
    int32_t l, r, t, b;
    space_lr(obj, &l, &r);
    space_tb(obj, &t, &b);
    *area = obj->coords;
    // Nothing is clamped: an object covering 0 to 9 with 8 of space on each side yields x1 = 8 and
    // x2 = 1, an inverted area that callers must be able to take.
    area->x1 += l;
    area->x2 -= r;
    area->y1 += t;
    area->y2 -= b;
}

int32_t nu_obj_get_x(const nu_obj_t *obj) {
    const nu_obj_t *p = obj->parent;
    if (p == NULL) return obj->coords.x1;
    // Reverses the sum in nu_obj_move_to for a child that scrolls with its parent, so scrolling
    // does not change the result. With the parent at 100, a left space of 10, scroll 30 and the
    // child at 90 this gives 90 - 100 - 10 + 30 = 10.
    return obj->coords.x1 - p->coords.x1 - space_l(p) + nu_obj_get_scroll_x(p);
}
int32_t nu_obj_get_y(const nu_obj_t *obj) {
    const nu_obj_t *p = obj->parent;
    if (p == NULL) return obj->coords.y1;
    return obj->coords.y1 - p->coords.y1 - space_t(p) + nu_obj_get_scroll_y(p);
}
// An exclusive end, unlike coords.x2: x 10 and width 5 give 15, one past the last column.
int32_t nu_obj_get_x2(const nu_obj_t *obj) { return nu_obj_get_x(obj) + nu_obj_get_width(obj); }
int32_t nu_obj_get_y2(const nu_obj_t *obj) { return nu_obj_get_y(obj) + nu_obj_get_height(obj); }
// The raw style value, meaning the offset from the alignment point; a percentage comes back
// unresolved.
int32_t nu_obj_get_x_aligned(const nu_obj_t *obj) { return nu_obj_get_style_x(obj, NU_PART_MAIN); }
int32_t nu_obj_get_y_aligned(const nu_obj_t *obj) { return nu_obj_get_style_y(obj, NU_PART_MAIN); }

int32_t nu_obj_get_self_width(nu_obj_t *obj) {
    // The same event serves both axes, so the one not wanted is preset to NU_COORD_MIN. If no
    // handler writes to the point, the object's own size is 0.
    nu_point_t p = {0, NU_COORD_MIN};
    nu_obj_send_event(obj, NU_EVENT_GET_SELF_SIZE, &p);
    return p.x;
}
int32_t nu_obj_get_self_height(nu_obj_t *obj) {
    nu_point_t p = {NU_COORD_MIN, 0};
    nu_obj_send_event(obj, NU_EVENT_GET_SELF_SIZE, &p);
    return p.y;
}

// The object's own size matters only where an axis is sized by content; with both axes set
// otherwise no layout is requested and the answer is false.
bool nu_obj_refresh_self_size(nu_obj_t *obj) {
    if (nu_obj_get_style_width(obj, NU_PART_MAIN) != NU_SIZE_CONTENT &&
        nu_obj_get_style_height(obj, NU_PART_MAIN) != NU_SIZE_CONTENT)
        return false;
    nu_obj_mark_layout_as_dirty(obj);
    return true;
}

// True means that the parent's layout decides the place, and nu_obj_refr_pos then leaves the
// object alone. The three flags take a child out of its parent's layout.
bool nu_obj_is_layout_positioned(const nu_obj_t *obj) {
    if (obj->flags & (NU_OBJ_FLAG_HIDDEN | NU_OBJ_FLAG_IGNORE_LAYOUT | NU_OBJ_FLAG_FLOATING)) return false;
    return obj->parent != NULL && nu_obj_get_style_layout(obj->parent, NU_PART_MAIN) != 0;
}

static void move_area(nu_obj_t *obj, int32_t dx, int32_t dy) {
    obj->coords.x1 += dx;
    obj->coords.x2 += dx;
    obj->coords.y1 += dy;
    obj->coords.y2 += dy;
}

// Coordinates are absolute, so moving an object means shifting its whole subtree by the same
// amount. skip_floating applies to the direct children only: a floating object deeper down still
// has to follow its own parent when that one moves. No events are sent from here.
void nu_obj_move_children_by(nu_obj_t *obj, int32_t dx, int32_t dy, bool skip_floating) {
    uint32_t n = nu_obj_get_child_count(obj);
    for (uint32_t i = 0; i < n; i++) {
        nu_obj_t *c = obj->spec_attr->children[i];
        if (skip_floating && (c->flags & NU_OBJ_FLAG_FLOATING)) continue;
        move_area(c, dx, dy);
        nu_obj_move_children_by(c, dx, dy, false);
    }
}

static int32_t clamp_size(int32_t v, int32_t min, int32_t max, int32_t ref) {
    // The limits may be percentages of ref; v must already be in pixels.
    min = nu_pct_to_px(min, ref);
    max = nu_pct_to_px(max, ref);
    if (v > max) v = max;
    // The minimum is applied last and so wins a conflict: v = 50 with min 40 and max 30 goes to 30
    // and then back up to 40.
    if (v < min) v = min;
    return v;
}
int32_t nu_clamp_width(int32_t w, int32_t min, int32_t max, int32_t ref) { return clamp_size(w, min, max, ref); }
int32_t nu_clamp_height(int32_t h, int32_t min, int32_t max, int32_t ref) { return clamp_size(h, min, max, ref); }

// ---- Size ----

// The content is measured with the scroll offset of its axis at 0.
static int32_t *scroll_of(nu_obj_t *obj, bool hor) {
    // Objects without spec_attr have no scroll offset to set aside, so content_size skips both the
    // reset and the restore.
    if (obj->spec_attr == NULL) return NULL;
    return hor ? &obj->spec_attr->scroll.x : &obj->spec_attr->scroll.y;
}

static int32_t content_width(nu_obj_t *obj);
static int32_t content_height(nu_obj_t *obj);

static int32_t content_size(nu_obj_t *obj, bool hor) {
    int32_t *scroll = scroll_of(obj, hor);
    int32_t saved = scroll != NULL ? *scroll : 0;
    if (scroll != NULL) *scroll = 0;
    int32_t s = hor ? content_width(obj) : content_height(obj);
    if (scroll != NULL) *scroll = saved;
    return s;
}

// Finds the farthest child edge measured from the side where content starts, left or, for right to
// left, right. It then adds the space on the other side and returns at least the object's own size
// with both spaces. Hidden and floating children do not count.
static int32_t content_width(nu_obj_t *obj) {
    int32_t sl, sr;
    space_lr(obj, &sl, &sr);
    int32_t self = nu_obj_get_self_width(obj) + sl + sr;
    bool rtl = is_rtl(obj);
    // NU_COORD_MIN stands for no child counted yet. It cannot be 0, because a child lying before
    // the object's starting edge gives a real negative value.
    int32_t r = NU_COORD_MIN;
    uint32_t n = nu_obj_get_child_count(obj);
    for (uint32_t i = 0; i < n; i++) {
        nu_obj_t *c = obj->spec_attr->children[i];
        if (c->flags & (NU_OBJ_FLAG_HIDDEN | NU_OBJ_FLAG_FLOATING)) continue;
        uint8_t al = nu_obj_get_style_align(c, NU_PART_MAIN);
        bool pos = nu_obj_is_layout_positioned(c);
        // t stays NU_COORD_MIN for a centred or far-aligned child with a nonzero x. Its place
        // depends on the very width being worked out, so it is left out.
        int32_t t = NU_COORD_MIN, far;
        if (rtl) {
            far = nu_obj_get_style_margin_left(c, NU_PART_MAIN);
            if (pos || al == NU_ALIGN_DEFAULT || al == NU_ALIGN_TOP_RIGHT || al == NU_ALIGN_BOTTOM_RIGHT ||
                al == NU_ALIGN_RIGHT_MID)
                t = obj->coords.x2 - c->coords.x1 + 1;
            else if (nu_obj_get_style_x(c, NU_PART_MAIN) == 0)
                t = nu_obj_get_width(c) + sr + far;
        } else {
            far = nu_obj_get_style_margin_right(c, NU_PART_MAIN);
            // These children keep their distance from the left edge when the parent grows, so
            // their real coordinates can be used. With the parent at 0 and a child ending at 59, t
            // is 60.
            if (pos || al == NU_ALIGN_DEFAULT || al == NU_ALIGN_TOP_LEFT || al == NU_ALIGN_BOTTOM_LEFT ||
                al == NU_ALIGN_LEFT_MID)
                t = c->coords.x2 - obj->coords.x1 + 1;
            else if (nu_obj_get_style_x(c, NU_PART_MAIN) == 0)
                t = nu_obj_get_width(c) + sl + far;
        }
        if (t != NU_COORD_MIN && t + far > r) r = t + far;
    }
    if (r == NU_COORD_MIN) return self;
    // The space on the starting side is already in r, through the child's coordinates or by the
    // explicit sum, so only the opposite one is missing.
    r += rtl ? sl : sr;
    return r > self ? r : self;
}

// Works like content_width, except that text direction plays no part: content always starts at the
// top.
static int32_t content_height(nu_obj_t *obj) {
    int32_t st, sb;
    space_tb(obj, &st, &sb);
    int32_t self = nu_obj_get_self_height(obj) + st + sb;
    int32_t r = NU_COORD_MIN;
    uint32_t n = nu_obj_get_child_count(obj);
    for (uint32_t i = 0; i < n; i++) {
        nu_obj_t *c = obj->spec_attr->children[i];
        if (c->flags & (NU_OBJ_FLAG_HIDDEN | NU_OBJ_FLAG_FLOATING)) continue;
        uint8_t al = nu_obj_get_style_align(c, NU_PART_MAIN);
        int32_t t = NU_COORD_MIN;
        // The top middle alignment belongs here as well, since its vertical place does not depend
        // on the parent's height. Centred and bottom-aligned children count by their own height,
        // and only when their y is 0.
        if (nu_obj_is_layout_positioned(c) || al == NU_ALIGN_DEFAULT || al == NU_ALIGN_TOP_LEFT ||
            al == NU_ALIGN_TOP_MID || al == NU_ALIGN_TOP_RIGHT)
            t = c->coords.y2 - obj->coords.y1 + 1;
        else if (nu_obj_get_style_y(c, NU_PART_MAIN) == 0)
            t = nu_obj_get_height(c) + st + nu_obj_get_style_margin_top(c, NU_PART_MAIN);
        if (t == NU_COORD_MIN) continue;
        t += nu_obj_get_style_margin_bottom(c, NU_PART_MAIN);
        if (t > r) r = t;
    }
    if (r == NU_COORD_MIN) return self;
    // Example: a child ending 60 below the object's top, with a bottom margin of 5 and a bottom
    // space of 10, asks for 60 + 5 + 10 = 75.
    r += sb;
    return r > self ? r : self;
}

// Works out one axis in pixels from its style. The parent must exist, as it is read without a
// test; nu_obj_refr_size turns away objects that have none.
static int32_t axis_size(nu_obj_t *obj, bool hor) {
    nu_obj_t *p = obj->parent;
    int32_t v = hor ? nu_obj_get_style_width(obj, 0) : nu_obj_get_style_height(obj, 0);
    int32_t pc = hor ? nu_obj_get_content_width(p) : nu_obj_get_content_height(p);
    int32_t s;
    if (v == NU_SIZE_CONTENT) {
        s = content_size(obj, hor);
    } else if (nu_coord_is_pct(v)) {
        // A percentage of a parent that is itself sized by its content would be circular. A size
        // given to the parent by its own layout counts as fixed, whatever its style says;
        // otherwise the object falls back to just its own spaces.
        bool parent_fixed = hor ? (p->width_by_layout || nu_obj_get_style_width(p, 0) != NU_SIZE_CONTENT)
                                : (p->height_by_layout || nu_obj_get_style_height(p, 0) != NU_SIZE_CONTENT);
        // The margins come out of the percentage, so that object and margins together fill the
        // share: 50% of 200 with margins of 5 on both sides gives 90.
        if (parent_fixed)
            s = nu_pct_to_px(v, pc) - (hor ? nu_obj_get_style_margin_left(obj, 0) + nu_obj_get_style_margin_right(obj, 0)
                                           : nu_obj_get_style_margin_top(obj, 0) + nu_obj_get_style_margin_bottom(obj, 0));
        else
            s = hor ? space_l(obj) + space_r(obj) : space_t(obj) + space_b(obj);
    } else {
        s = v;
    }
    // The limits apply to all three kinds of size, and percentage limits refer to the parent's
    // content size just as the size itself does.
    if (hor) return nu_clamp_width(s, nu_obj_get_style_min_width(obj, 0), nu_obj_get_style_max_width(obj, 0), pc);
    return nu_clamp_height(s, nu_obj_get_style_min_height(obj, 0), nu_obj_get_style_max_height(obj, 0), pc);
}

// Sends SIZE_CHANGED to obj and CHILD_CHANGED to its parent; false when a
// handler deleted obj.
bool nu_obj_send_size_events(nu_obj_t *obj, nu_area_t *old);
bool nu_obj_send_size_events(nu_obj_t *obj, nu_area_t *old) {
    nu_obj_watch_t w;
    nu_obj_watch_begin(&w, obj);
    nu_obj_send_event(obj, NU_EVENT_SIZE_CHANGED, old);
    // obj->parent may be read only while obj still exists, so the watch is asked before the second
    // event.
    if (!w.e.deleted) nu_obj_send_event(obj->parent, NU_EVENT_CHILD_CHANGED, obj);
    return nu_obj_watch_end(&w);
}

// True means that the size changed, also when a handler then deleted obj. The result does not tell
// whether obj is still there, so a caller that goes on using it needs its own watch, as
// layout_pass has.
bool nu_obj_refr_size(nu_obj_t *obj) {
    // An axis set by the parent's layout keeps its present size; with both set that way, or
    // without a parent, nothing is left to compute.
    if ((obj->width_by_layout && obj->height_by_layout) || obj->parent == NULL) return false;
    int32_t w = obj->width_by_layout ? nu_obj_get_width(obj) : axis_size(obj, true);
    int32_t h = obj->height_by_layout ? nu_obj_get_height(obj) : axis_size(obj, false);
    if (w == nu_obj_get_width(obj) && h == nu_obj_get_height(obj)) return false;
    // Invalidated before and after the change, so that both the area given up and the area gained
    // are redrawn.
    nu_obj_invalidate(obj);
    nu_area_t old = obj->coords;
    nu_area_t pc;
    nu_obj_get_content_coords(obj->parent, &pc);
    bool was_in = nu_area_is_inside(&old, &pc, 0);
    if (!was_in) nu_obj_scrollbar_invalidate(obj->parent);
    // Ends are inclusive: y1 = 100 with h = 50 gives y2 = 149.
    obj->coords.y2 = obj->coords.y1 + h - 1;
    // A right to left object keeps its right edge and grows to the left.
    if (is_rtl(obj)) obj->coords.x1 = obj->coords.x2 - w + 1;
    else obj->coords.x2 = obj->coords.x1 + w - 1;
    if (!nu_obj_send_size_events(obj, &old)) return true;
    nu_obj_invalidate(obj);
    // Only noted here; layout_pass readjusts the scroll once the object's own layout has placed
    // the children.
    obj->readjust_scroll = 1;
    if (was_in || nu_area_is_inside(&obj->coords, &pc, 0)) nu_obj_scrollbar_invalidate(obj->parent);
    nu_obj_refresh_ext_draw_size(obj);
    return true;
}

// ---- Position ----

void nu_obj_refr_pos(nu_obj_t *obj) {
    if (nu_obj_is_layout_positioned(obj)) return;
    int32_t x = nu_obj_get_style_x(obj, 0), y = nu_obj_get_style_y(obj, 0);
    nu_obj_t *p = obj->parent;
    if (p == NULL) {
        // Without a parent there is nothing to align to, so the style's x and y are taken as
        // absolute coordinates.
        nu_obj_move_to(obj, x, y);
        return;
    }
    int32_t W = nu_obj_get_content_width(p), H = nu_obj_get_content_height(p);
    // Alignment needs the final size, which is why layout_pass calls nu_obj_refr_size first.
    int32_t w = nu_obj_get_width(obj), h = nu_obj_get_height(obj);
    // The two percentages have different bases: x refers to the parent's content width, the
    // translation to the object's own. With W = 200 and w = 40, an x of 10% and a translation of
    // 50% give 20 + 20 = 40.
    x = nu_pct_to_px(x, W) + nu_pct_to_px(nu_obj_get_style_translate_x(obj, 0), w);
    y = nu_pct_to_px(y, H) + nu_pct_to_px(nu_obj_get_style_translate_y(obj, 0), h);
    uint8_t al = nu_obj_get_style_align(obj, 0);
    // The default alignment follows the parent's text direction, not the object's.
    // NU_ALIGN_TOP_LEFT then needs no case in the switch, since x and y already count from that
    // corner.
    if (al == NU_ALIGN_DEFAULT) al = is_rtl(p) ? NU_ALIGN_TOP_RIGHT : NU_ALIGN_TOP_LEFT;
    switch (al) {
    case NU_ALIGN_TOP_MID: x += W / 2 - w / 2; break;
    case NU_ALIGN_TOP_RIGHT: x += W - w; break;
    case NU_ALIGN_BOTTOM_LEFT: y += H - h; break;
    case NU_ALIGN_BOTTOM_MID: x += W / 2 - w / 2, y += H - h; break;
    case NU_ALIGN_BOTTOM_RIGHT: x += W - w, y += H - h; break;
    case NU_ALIGN_LEFT_MID: y += H / 2 - h / 2; break;
    case NU_ALIGN_RIGHT_MID: x += W - w, y += H / 2 - h / 2; break;
    case NU_ALIGN_CENTER: x += W / 2 - w / 2, y += H / 2 - h / 2; break;
    default: break;
    }
    nu_obj_move_to(obj, x, y);
}

// False when a handler deleted obj; nu_obj_move_to must not touch it after that.
static bool send_child_changed(nu_obj_t *parent, nu_obj_t *obj) {
    nu_obj_watch_t w;
    nu_obj_watch_begin(&w, obj);
    nu_obj_send_event(parent, NU_EVENT_CHILD_CHANGED, obj);
    return nu_obj_watch_end(&w);
}

// Takes a position inside the parent's content area and turns it into absolute coordinates.
// Without a parent x and y are absolute already.
void nu_obj_move_to(nu_obj_t *obj, int32_t x, int32_t y) {
    nu_obj_t *p = obj->parent;
    if (p != NULL) {
        x += p->coords.x1 + space_l(p);
        y += p->coords.y1 + space_t(p);
        // Floating objects stay put while the parent scrolls, so its offset is not taken off for
        // them.
        if (!(obj->flags & NU_OBJ_FLAG_FLOATING)) {
            x -= nu_obj_get_scroll_x(p);
            y -= nu_obj_get_scroll_y(p);
        }
    }
    int32_t dx = x - obj->coords.x1, dy = y - obj->coords.y1;
    // An unmoved object sends no event, so a pass that changes nothing does not wake the parent's
    // handlers.
    if (dx == 0 && dy == 0) return;
    nu_obj_invalidate(obj);
    nu_area_t pc;
    bool was_in = false;
    if (p != NULL) {
        nu_obj_get_content_coords(p, &pc);
        was_in = nu_area_is_inside(&obj->coords, &pc, 0);
        if (!was_in) nu_obj_scrollbar_invalidate(p);
    }
    move_area(obj, dx, dy);
    // The whole subtree shifts along before the event goes out, so handlers see children that
    // match their parent.
    nu_obj_move_children_by(obj, dx, dy, false);
    if (p != NULL && !send_child_changed(p, obj)) return;
    nu_obj_invalidate(obj);
    if (p != NULL && (was_in || nu_area_is_inside(&obj->coords, &pc, 0))) nu_obj_scrollbar_invalidate(p);
}

// Places obj once and stores the result as an ordinary position; it does not follow base when that
// moves later. base may be any object, and NULL means the parent.
void nu_obj_align_to(nu_obj_t *obj, const nu_obj_t *base, uint8_t align, int32_t x_ofs, int32_t y_ofs) {
    // Coordinates of both objects are read below, so pending changes have to be laid out first.
    nu_obj_update_layout(obj);
    nu_obj_t *p = obj->parent;
    if (base == NULL) base = p;
    NU_CHECK_NULL(base);
    int32_t bl = space_l(base), bt = space_t(base);
    int32_t pl = p ? space_l(p) : 0, pt = p ? space_t(p) : 0;
    if (align == NU_ALIGN_DEFAULT) align = is_rtl(base) ? NU_ALIGN_TOP_RIGHT : NU_ALIGN_TOP_LEFT;
    int32_t Wc = nu_obj_get_content_width(base), Hc = nu_obj_get_content_height(base);
    int32_t Wb = nu_obj_get_width(base), Hb = nu_obj_get_height(base);
    int32_t w = nu_obj_get_width(obj), h = nu_obj_get_height(obj);
    int32_t x = 0, y = 0;
    // Alignments up to NU_ALIGN_CENTER place obj inside the content area of base, hence the start
    // at its left and top spaces. Those beyond work from its full box.
    if (align <= NU_ALIGN_CENTER) {
        x = bl;
        y = bt;
        if (align == NU_ALIGN_TOP_MID || align == NU_ALIGN_BOTTOM_MID || align == NU_ALIGN_CENTER) x += Wc / 2 - w / 2;
        if (align == NU_ALIGN_TOP_RIGHT || align == NU_ALIGN_BOTTOM_RIGHT || align == NU_ALIGN_RIGHT_MID) x += Wc - w;
        if (align == NU_ALIGN_BOTTOM_LEFT || align == NU_ALIGN_BOTTOM_MID || align == NU_ALIGN_BOTTOM_RIGHT) y += Hc - h;
        if (align == NU_ALIGN_LEFT_MID || align == NU_ALIGN_RIGHT_MID || align == NU_ALIGN_CENTER) y += Hc / 2 - h / 2;
    } else {
        // Both tables are indexed by the distance from NU_ALIGN_OUT_TOP_LEFT. A negative entry
        // puts obj fully before the edge of base, others pick a value from xs or ys. For k = 0
        // this gives x = 0 and y = -h: above base with the left edges level.
        static const int8_t mx[12] = {0, 1, 2, 0, 1, 2, -1, -1, -1, 3, 3, 3};
        static const int8_t my[12] = {-1, -1, -1, 3, 3, 3, 0, 1, 2, 0, 1, 2};
        uint32_t k = align - NU_ALIGN_OUT_TOP_LEFT;
        // k is unsigned, so one test covers the whole range; any other value leaves x and y at 0.
        if (k < 12) {
            int32_t xs[4] = {0, Wb / 2 - w / 2, Wb - w, Wb};
            int32_t ys[4] = {0, Hb / 2 - h / 2, Hb - h, Hb};
            x = mx[k] < 0 ? -w : xs[mx[k]];
            y = my[k] < 0 ? -h : ys[my[k]];
        }
    }
    // Moves the result from coordinates relative to base to ones relative to the parent's content
    // area, which the position styles use. A percentage offset refers to the full size of base.
    x += nu_pct_to_px(x_ofs, Wb) + base->coords.x1 - (p ? p->coords.x1 : 0) - pl;
    y += nu_pct_to_px(y_ofs, Hb) + base->coords.y1 - (p ? p->coords.y1 : 0) - pt;
    // nu_obj_move_to takes the parent's scroll off again, so it is added here to end up where base
    // is seen now.
    if (p != NULL) {
        x += is_rtl(p) ? nu_obj_get_scroll_right(p) : nu_obj_get_scroll_left(p);
        y += nu_obj_get_scroll_top(p);
    }
    // x and y are now counted from the top left corner; any other alignment would shift them a
    // second time.
    nu_obj_set_align(obj, NU_ALIGN_TOP_LEFT);
    nu_obj_set_pos(obj, x, y);
}

// ---- Layout pass ----

void nu_obj_mark_layout_as_dirty(nu_obj_t *obj) {
    // Both flags are needed: the screen's keeps nu_obj_update_layout looping, the object's makes
    // layout_pass do work when it gets there. The event asks the display for a refresh.
    obj->layout_invalid = 1;
    nu_obj_t *scr = nu_obj_get_screen(obj);
    scr->screen_layout_invalid = 1;
    nu_display_send_event(nu_obj_get_display(scr), NU_EVENT_REFR_REQUEST, NULL);
}

// Runs the pass children first; false when obj was deleted meanwhile.
static bool layout_pass(nu_obj_t *obj) {
    nu_obj_watch_t w;
    nu_obj_watch_begin(&w, obj);
    uint32_t n = nu_obj_get_child_count(obj);
    // Handlers may delete children: the count is re-checked at each step.
    for (uint32_t i = 0; i < n && !w.e.deleted && i < nu_obj_get_child_count(obj); i++) {
        nu_obj_t *c = obj->spec_attr->children[i];
        // At i = 0 the decrement wraps round, and the loop's increment brings it back to 0, which
        // is well defined for an unsigned counter.
        if (!layout_pass(c)) i--;    // the next child moved down to i
    }
    if (!w.e.deleted && obj->layout_invalid) {
        // Cleared before the work, so that a handler marking obj again during it is not lost: the
        // mark also sets the screen's flag, and the next round picks it up.
        obj->layout_invalid = 0;
        nu_obj_refr_size(obj);
        if (!w.e.deleted) nu_obj_refr_pos(obj);
        // Runs last, when the object has the size that its layout has to divide among the
        // children.
        if (!w.e.deleted && nu_obj_get_child_count(obj) > 0) nu_layout_run(obj);
    }
    if (!w.e.deleted && obj->readjust_scroll) {
        obj->readjust_scroll = 0;
        nu_obj_readjust_scroll(obj, false);
    }
    return nu_obj_watch_end(&w);
}

// Lives on the stack of nu_obj_update_layout, so its hook has to be popped before that function
// returns.
struct layout_frame_t {
    kl_unwind_hook_t hook;
};
// Releases the guard when control leaves nu_obj_update_layout by unwinding. Without it every later
// call would return at once and layout would stop for good. The state is tested because it may be
// gone by then.
static void layout_unwound(kl_unwind_hook_t *) {
    if (NU_STATE != NULL) NU_STATE->layout_update_guard = false;
}

void nu_obj_update_layout(const nu_obj_t *obj) {
    // A handler running inside the pass may call this again; the nested call returns at once,
    // possibly with coordinates not yet final. Whatever it marks on the same screen is handled by
    // the outer loop.
    if (NU_STATE->layout_update_guard) return;
    NU_STATE->layout_update_guard = true;
    layout_frame_t f;
    kl_unwind_hook_push(&f.hook, layout_unwound);
    nu_obj_t *scr = nu_obj_get_screen(obj);
    nu_obj_watch_t w;
    nu_obj_watch_begin(&w, scr);
    // Ends only after a pass in which nothing on the screen was marked again, so handlers have to
    // settle on a layout instead of changing it each round.
    while (!w.e.deleted && scr->screen_layout_invalid) {
        scr->screen_layout_invalid = 0;
        layout_pass(scr);
    }
    nu_obj_watch_end(&w);
    kl_unwind_hook_pop(false);
    NU_STATE->layout_update_guard = false;
}

// ---- Transforms ----

// One object's rotation and scales; false when it does not transform.
static bool own_transform(const nu_obj_t *obj, int32_t *r, int32_t *sx, int32_t *sy) {
    // Returns with r, sx and sy unset, so callers may read them only after a true result.
    if (nu_obj_stored_layer_type(obj) != NU_LAYER_TYPE_TRANSFORM) return false;
    *r = nu_obj_get_style_transform_rotation(obj, NU_PART_MAIN);
    *sx = (int16_t)nu_obj_get_style_transform_scale_x(obj, NU_PART_MAIN);
    *sy = (int16_t)nu_obj_get_style_transform_scale_y(obj, NU_PART_MAIN);
    // A scale of 0 becomes 1, because the inverse in transform_by divides by it.
    if (*sx == 0) *sx = 1;
    if (*sy == 0) *sy = 1;
    // A scale of 256 means full size; with no rotation as well there is nothing to apply.
    return !(*r == 0 && *sx == 256 && *sy == 256);
}

// Transforms by one object's own rotation and scale about its pivot.
static void transform_by(const nu_obj_t *obj, nu_point_t *points, size_t count, bool inverse) {
    int32_t r, sx, sy;
    if (!own_transform(obj, &r, &sx, &sy)) return;
    // The pivot is made absolute, like the points; percentages refer to the object's own width and
    // height.
    nu_point_t pivot = {obj->coords.x1 + nu_pct_to_px(nu_obj_get_style_transform_pivot_x(obj, NU_PART_MAIN),
                                                       nu_obj_get_width(obj)),
                        obj->coords.y1 + nu_pct_to_px(nu_obj_get_style_transform_pivot_y(obj, NU_PART_MAIN),
                                                       nu_obj_get_height(obj))};
    if (inverse) {
        r = -r;
        // The reciprocal with 256 as one, that is 65536 / sx rounded up for a positive sx: 512
        // gives 128, and 300 gives 219.
        sx = (65535 + sx) / sx;
        sy = (65535 + sy) / sy;
    }
    nu_point_array_transform(points, count, r % 3600, sx, sy, &pivot, !inverse);
}

// The inverse runs from the outermost ancestor down to obj.
static void transform_inverse_down(const nu_obj_t *obj, nu_point_t *points, size_t count, bool recursive) {
    // The forward direction applies obj first and the outermost ancestor last, so undoing it has
    // to begin with the outermost.
    if (recursive && obj->parent != NULL) transform_inverse_down(obj->parent, points, count, true);
    transform_by(obj, points, count, true);
}

void nu_obj_transform_point_array(const nu_obj_t *obj, nu_point_t *points, size_t count, uint32_t flags) {
    bool recursive = flags & NU_OBJ_POINT_TRANSFORM_FLAG_RECURSIVE;
    if (flags & NU_OBJ_POINT_TRANSFORM_FLAG_INVERSE) {
        transform_inverse_down(obj, points, count, recursive);
        return;
    }
    // Without the recursive flag the loop ends after obj itself.
    for (const nu_obj_t *o = obj; o != NULL; o = recursive ? o->parent : NULL) transform_by(o, points, count, false);
}

void nu_obj_transform_point(const nu_obj_t *obj, nu_point_t *point, uint32_t flags) {
    nu_obj_transform_point_array(obj, point, 1, flags);
}

void nu_obj_get_transformed_area(const nu_obj_t *obj, nu_area_t *area, uint32_t flags) {
    // Untransformed areas stay exactly as they are.
    bool any = false;
    for (const nu_obj_t *o = obj; o != NULL && !any; o = (flags & NU_OBJ_POINT_TRANSFORM_FLAG_RECURSIVE) ? o->parent : NULL) {
        int32_t r, sx, sy;
        any = own_transform(o, &r, &sx, &sy);
    }
    if (!any) return;
    // The far corners lie one past the inclusive ends, so an area 10 pixels wide is transformed as
    // 10 wide and not as 9.
    nu_point_t p[4] = {{area->x1, area->y1}, {area->x1, area->y2 + 1}, {area->x2 + 1, area->y1},
                       {area->x2 + 1, area->y2 + 1}};
    nu_obj_transform_point_array(obj, p, 4, flags);
    area->x1 = area->x2 = p[0].x;
    area->y1 = area->y2 = p[0].y;
    // A rotation can bring any corner to any side, so the box around all four is taken.
    for (const nu_point_t &q : p) {
        if (q.x < area->x1) area->x1 = q.x;
        if (q.x > area->x2) area->x2 = q.x;
        if (q.y < area->y1) area->y1 = q.y;
        if (q.y > area->y2) area->y2 = q.y;
    }
}

// ---- Clicking ----

void nu_obj_set_ext_click_area(nu_obj_t *obj, int32_t size) {
    // The value lives in the optional spec_attr, which is allocated here even for a size of 0.
    nu_obj_allocate_spec_attr(obj);
    obj->spec_attr->ext_click_area = size;
}

void nu_obj_get_click_area(const nu_obj_t *obj, nu_area_t *area) {
    *area = obj->coords;
    if (obj->spec_attr != NULL) nu_area_increase(area, obj->spec_attr->ext_click_area, obj->spec_attr->ext_click_area);
}

// Compares the point with the untransformed click area; for a transformed object the caller has to
// convert the point beforehand. Both ends of the area count as inside.
bool nu_obj_hit_test(nu_obj_t *obj, const nu_point_t *point) {
    if (!(obj->flags & NU_OBJ_FLAG_CLICKABLE)) return false;
    nu_area_t a;
    nu_obj_get_click_area(obj, &a);
    if (point->x < a.x1 || point->x > a.x2 || point->y < a.y1 || point->y > a.y2) return false;
    if (!(obj->flags & NU_OBJ_FLAG_ADV_HITTEST)) return true;
    // Starts as a hit, so an object with NU_OBJ_FLAG_ADV_HITTEST is still hit unless a handler
    // clears res.
    nu_hit_test_info_t info = {point, true};
    nu_obj_send_event(obj, NU_EVENT_HIT_TEST, &info);
    return info.res;
}

// ---- Registry ----

void nu_layout_module_init(void) {
    // Slot 0 stays empty, as id 0 means no layout, and the count already includes the slots
    // present before the flex and grid setup. The first nu_layout_register call after that gets
    // the next id, 3.
    NU_STATE->layout_list = static_cast<nu_layout_dsc_t *>(nu_malloc_zeroed(3 * sizeof(nu_layout_dsc_t)));
    NU_STATE->layout_count = 3;
    nu_flex_init();
    nu_grid_init();
}

void nu_layout_module_deinit(void) {
    nu_free(NU_STATE->layout_list);
    NU_STATE->layout_list = NULL;
    // With the count at 0 nu_layout_run turns away every id and does not reach the freed list.
    NU_STATE->layout_count = 0;
}

// Returns the new layout's id for use with nu_obj_set_layout. The list may move when it grows, so
// ids stay valid but pointers into it do not.
uint32_t nu_layout_register(nu_layout_update_cb_t cb, void *user_data) {
    nu_toolkit_state_t *st = NU_STATE;
    st->layout_list = static_cast<nu_layout_dsc_t *>(
        nu_realloc(st->layout_list, (st->layout_count + 1) * sizeof(nu_layout_dsc_t)));
    st->layout_list[st->layout_count] = {cb, user_data};
    return st->layout_count++;
}

void nu_layout_run(nu_obj_t *obj) {
    uint32_t id = nu_obj_get_style_layout(obj, NU_PART_MAIN);
    nu_toolkit_state_t *st = NU_STATE;
    // Id 0, ids never registered and slots without a callback are passed over silently, and the
    // children stay where they are.
    if (id == 0 || id >= st->layout_count || st->layout_list[id].cb == NULL) return;
    st->layout_list[id].cb(obj, st->layout_list[id].user_data);
}
