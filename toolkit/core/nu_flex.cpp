// The flex layout: children in tracks along a main axis, free space placed
// by alignment rules, grow children sharing what is left.
#include "toolkit/core/nu_scroll.h"
#include <string.h>

// Arranges a container's children in rows or columns by rewriting their coordinates directly.
// nu_flex_update_cb reads the styles into a flex_t, measures the tracks beforehand when their
// alignment needs the total, then walks them again: find_track gathers one track and returns where
// the next begins, and place_track sizes and moves its children. Both work on one nu_flex_track_t,
// whose list of growing children is built and freed per track. Resizing runs event handlers that
// may delete objects, so the container and the child concerned are watched around it. The setters
// at the end write styles or mark the parent for a new layout.
bool nu_obj_send_size_events(nu_obj_t *obj, nu_area_t *old);

// Settings of one layout run, with the gaps already mapped to the axes: item_gap lies along the
// main axis, track_gap across it. They stay fixed during the run except wrap, which find_track may
// clear.
typedef struct {
    bool row, wrap, rev, rtl;
    uint32_t main_place, cross_place, track_place;
    int32_t item_gap, track_gap, max_main;
} flex_t;

int32_t nu_flex_outer_width(const nu_obj_t *o) {
    return nu_obj_get_style_margin_left(o, 0) + nu_obj_get_width(o) + nu_obj_get_style_margin_right(o, 0);
}
int32_t nu_flex_outer_height(const nu_obj_t *o) {
    return nu_obj_get_style_margin_top(o, 0) + nu_obj_get_height(o) + nu_obj_get_style_margin_bottom(o, 0);
}

// One of these flags is enough to leave a child out. Measuring and placing must use the same test,
// or the track's sizes would not match the children placed in it.
static inline bool takes_part(const nu_obj_t *o) {
    return !(o->flags & (NU_OBJ_FLAG_HIDDEN | NU_OBJ_FLAG_IGNORE_LAYOUT | NU_OBJ_FLAG_FLOATING));
}

static inline int32_t main_of(const flex_t *f, const nu_obj_t *o) {
    return f->row ? nu_flex_outer_width(o) : nu_flex_outer_height(o);
}
static inline int32_t cross_of(const flex_t *f, const nu_obj_t *o) {
    return f->row ? nu_flex_outer_height(o) : nu_flex_outer_width(o);
}

// Child at index i of the container, or null past the ends.
static nu_obj_t *child_at(nu_obj_t *cont, int32_t i) {
    // The index is signed so that a reversed walk ends at -1. With no children each index fails
    // here, before spec_attr is read.
    if (i < 0 || i >= (int32_t)nu_obj_get_child_count(cont)) return NULL;
    return cont->spec_attr->children[i];
}

// Adds the start offset to *pos and writes the extra spacing to *gap, which callers pass in as 0.
// With max 100, content 60 and three items, 40 is free: EVENLY gives offset 10 and gap 10, AROUND
// 6 and 13, BETWEEN 0 and 20, CENTER offset 20.
void nu_flex_place_content(uint32_t place, int32_t max, int32_t content, int32_t count, int32_t *pos, int32_t *gap) {
    // A single item has no neighbour to be spaced from, and BETWEEN would divide by count - 1 = 0.
    if (count <= 1 && (place == NU_FLEX_ALIGN_SPACE_EVENLY || place == NU_FLEX_ALIGN_SPACE_AROUND ||
                       place == NU_FLEX_ALIGN_SPACE_BETWEEN))
        place = NU_FLEX_ALIGN_CENTER;
    // Negative when the content overflows: END with max 100 and content 130 then moves the start
    // to -30.
    int32_t free = max - content;
    switch (place) {
    case NU_FLEX_ALIGN_END: *gap = 0, *pos += free; break;
    case NU_FLEX_ALIGN_CENTER: *gap = 0, *pos += free / 2; break;
    case NU_FLEX_ALIGN_SPACE_EVENLY: *gap = free / (count + 1), *pos += *gap; break;
    case NU_FLEX_ALIGN_SPACE_AROUND: *gap += free / count, *pos += *gap / 2; break;
    case NU_FLEX_ALIGN_SPACE_BETWEEN: *gap = free / (count - 1); break;
    default: *gap = 0; break;
    }
}

// Collects children from first on and returns the index that starts the next track. With wrapping,
// max_main 200, gap 10 and three items of 80, the sum goes 90, 180, and the third would reach 260,
// so two items form the track with a size of 170.
static int32_t find_track(nu_obj_t *cont, flex_t *f, int32_t first, nu_flex_track_t *t) {
    // A main axis sized by its content sets no limit to wrap against. Clearing the flag in f keeps
    // it off for the later tracks too.
    if (f->wrap && (f->row ? nu_obj_get_style_width(cont, 0) : nu_obj_get_style_height(cont, 0)) == NU_SIZE_CONTENT)
        f->wrap = false;
    // The memset also drops the grow_dscs pointer, so a list from an earlier track must be freed
    // before this call.
    bool collect = t->collect_grow;
    memset(t, 0, sizeof *t);
    t->collect_grow = collect;
    int32_t step = f->rev ? -1 : 1;
    int32_t i = first;
    for (nu_obj_t *c; (c = child_at(cont, i)) != NULL; i += step) {
        // The first child is exempt, or a track starting with this flag would end empty. The test
        // comes before takes_part, so a hidden child with the flag still breaks the track.
        if (i != first && (c->flags & NU_OBJ_FLAG_FLEX_IN_NEW_TRACK)) break;
        if (!takes_part(c)) continue;
        uint8_t grow = nu_obj_get_style_flex_grow(c, 0);
        if (grow > 0) {
            // A growing child adds just its gap, since its size comes from what the others leave;
            // it therefore never causes a wrap.
            t->grow_count++;
            t->fixed_main_size += f->item_gap;
            if (t->collect_grow) {
                t->grow_dscs = static_cast<nu_flex_grow_dsc_t *>(
                    nu_realloc(t->grow_dscs, t->grow_count * sizeof(nu_flex_grow_dsc_t)));
                nu_flex_grow_dsc_t *g = &t->grow_dscs[t->grow_count - 1];
                g->item = c;
                g->min_size = f->row ? nu_obj_get_style_min_width(c, 0) : nu_obj_get_style_min_height(c, 0);
                g->max_size = f->row ? nu_obj_get_style_max_width(c, 0) : nu_obj_get_style_max_height(c, 0);
                g->final_size = 0;
                g->grow = grow;
                g->clamped = 0;
            }
        } else {
            int32_t m = main_of(f, c);
            if (f->wrap && t->fixed_main_size + m > f->max_main) break;
            t->fixed_main_size += m + f->item_gap;
        }
        int32_t cs = cross_of(f, c);
        if (cs > t->cross_size) t->cross_size = cs;
        t->item_count++;
    }
    // Each counted child added a gap after itself; the last one is taken off again.
    if (t->fixed_main_size > 0) t->fixed_main_size -= f->item_gap;
    t->main_size = t->grow_count > 0 ? f->max_main : t->fixed_main_size;
    nu_obj_t *fc = child_at(cont, first);
    if (i == first && fc != NULL) {
        // The first child did not fit: it forms the track alone.
        t->cross_size = cross_of(f, fc);
        t->main_size = main_of(f, fc);
        t->item_count = 1;
        // Step past it, or the caller would get the same index back and loop forever.
        i += step;
    }
    return i;
}

// Shares the free space by grow weight and repeats whenever a limit cuts in. For 300 pixels and
// three weights of 1, the last limited to 50: the first pass gives 100, 100, 50, the second shares
// the remaining 250 as 125 and 125. It ends because clamped is never cleared, so each repeat has
// fewer children left to size.
static void grow_sizes(nu_flex_track_t *t) {
    bool again = true;
    while (again) {
        again = false;
        int32_t free = t->main_size - t->fixed_main_size;
        int32_t sum = 0;
        for (uint32_t k = 0; k < t->grow_count; k++) {
            if (t->grow_dscs[k].clamped) free -= t->grow_dscs[k].final_size;
            else sum += t->grow_dscs[k].grow;
        }
        for (uint32_t k = 0; k < t->grow_count; k++) {
            nu_flex_grow_dsc_t *g = &t->grow_dscs[k];
            if (g->clamped) continue;
            NU_CHECK(sum > 0, "flex grow sum is 0");
            // free and sum shrink after each child, which hands the rounding remainder on: 100
            // over three equal weights gives 33, 33, 34.
            int32_t size = g->grow * (free / sum);
            int32_t c = size;
            if (c > g->max_size) c = g->max_size;
            // Applied after the maximum, so the minimum wins when the two conflict.
            if (c < g->min_size) c = g->min_size;
            if (c != size) {
                g->clamped = 1;
                again = true;
            }
            g->final_size = c;
            sum -= g->grow;
            free -= c;
        }
    }
}

// Places one track's children; false when the container went away.
static bool place_track(nu_obj_t *cont, flex_t *f, int32_t first, int32_t next, nu_flex_track_t *t,
                        int32_t sx, int32_t sy, nu_obj_watch_t *w) {
    if (t->grow_count > 0) grow_sizes(t);
    int32_t mpos = 0, spacing = 0;
    // main_size already contains the item gaps, so spacing comes on top of them. For 200 pixels,
    // items of 50 and 40, gap 10 and EVENLY, 100 is free and spacing is 33: the items start at 33
    // and 126.
    nu_flex_place_content(f->main_place, f->max_main, t->main_size, (int32_t)t->item_count, &mpos, &spacing);
    // Right-to-left rows count down from the right edge. With START, width 200, gap 10 and items
    // of 50 and 60, they land at 150 and 80.
    if (f->rtl && f->row) mpos += nu_obj_get_content_width(cont);
    int32_t step = f->rev ? -1 : 1;
    for (int32_t i = first; i != next; i += step) {
        nu_obj_t *c = child_at(cont, i);
        if (c == NULL) break;    // a handler shrank the children array
        if (!takes_part(c)) continue;
        uint8_t grow = nu_obj_get_style_flex_grow(c, 0);
        if (grow > 0) {
            int32_t fs = 0;
            for (uint32_t k = 0; k < t->grow_count; k++)
                if (t->grow_dscs[k].item == c) fs = t->grow_dscs[k].final_size;
            // Records which dimension the layout now controls; the branch below uses these flags
            // to restore the child once it stops growing.
            c->width_by_layout = f->row;
            c->height_by_layout = !f->row;
            int32_t cur = f->row ? nu_obj_get_width(c) : nu_obj_get_height(c);
            if (fs != cur) {
                // Invalidated before and after the change, so that both the old and the new area
                // are redrawn.
                nu_obj_invalidate(c);
                nu_area_t old = c->coords;
                // Coordinates are inclusive: x1 = 10 and a size of 50 give x2 = 59.
                if (f->row) c->coords.x2 = c->coords.x1 + fs - 1;
                else c->coords.y2 = c->coords.y1 + fs - 1;
                nu_obj_watch_t wc;
                nu_obj_watch_begin(&wc, c);
                nu_obj_send_size_events(c, &old);
                // The child's watch ends before either test returns or continues, because watches
                // are stacked and must come off in reverse order.
                bool alive = nu_obj_watch_end(&wc);
                if (w->e.deleted) return false;
                if (!alive) continue;
                nu_obj_invalidate(c);
            }
        } else if (c->width_by_layout || c->height_by_layout) {
            // No longer grown: the item's own size again (the next pass
            // places the track by it).
            c->width_by_layout = 0;
            c->height_by_layout = 0;
            nu_obj_watch_t wc;
            nu_obj_watch_begin(&wc, c);
            nu_obj_refr_size(c);
            bool alive = nu_obj_watch_end(&wc);
            if (w->e.deleted) return false;
            if (!alive) continue;
        }
        int32_t area_cross = f->row ? nu_obj_get_height(c) : nu_obj_get_width(c);
        int32_t m_cs = f->row ? nu_obj_get_style_margin_top(c, 0) : nu_obj_get_style_margin_left(c, 0);
        int32_t m_ce = f->row ? nu_obj_get_style_margin_bottom(c, 0) : nu_obj_get_style_margin_right(c, 0);
        int32_t cofs;
        // CENTER rounds the track up to an even size and shifts by half the margin difference:
        // track 41, item 20, margins 4 and 0 give 11 + 2 = 13. END gives 21 here, and the last
        // case just the leading margin, 4.
        if (f->cross_place == NU_FLEX_ALIGN_CENTER)
            cofs = (((t->cross_size + 1) & ~1) - area_cross) / 2 + (m_cs - m_ce) / 2;
        else if (f->cross_place == NU_FLEX_ALIGN_END)
            cofs = t->cross_size - area_cross - m_ce;
        else
            cofs = m_cs;
        if (f->rtl && f->row) mpos -= nu_obj_get_width(c);
        // Percentages refer to the child's own size. The shift goes into x and y but not into
        // mpos, so the siblings do not move with it.
        int32_t tx = nu_pct_to_px(nu_obj_get_style_translate_x(c, 0), nu_obj_get_width(c));
        int32_t ty = nu_pct_to_px(nu_obj_get_style_translate_y(c, 0), nu_obj_get_height(c));
        int32_t x, y;
        if (f->row) {
            x = sx + tx + mpos + nu_obj_get_style_margin_left(c, 0);
            y = sy + ty + cofs;
        } else {
            x = sx + tx + cofs;
            y = sy + ty + mpos + nu_obj_get_style_margin_top(c, 0);
        }
        if (x != c->coords.x1 || y != c->coords.y1) {
            nu_obj_invalidate(c);
            int32_t dx = x - c->coords.x1, dy = y - c->coords.y1;
            c->coords.x1 += dx, c->coords.x2 += dx, c->coords.y1 += dy, c->coords.y2 += dy;
            // Descendants hold absolute coordinates too, so they have to move by the same
            // distance.
            nu_obj_move_children_by(c, dx, dy, false);
            nu_obj_invalidate(c);
        }
        if (f->rtl && f->row) {
            mpos -= f->item_gap + spacing;
        } else {
            int32_t ms = f->row ? nu_obj_get_width(c) + nu_obj_get_style_margin_left(c, 0) +
                                      nu_obj_get_style_margin_right(c, 0)
                                : nu_obj_get_height(c) + nu_obj_get_style_margin_top(c, 0) +
                                      nu_obj_get_style_margin_bottom(c, 0);
            mpos += ms + f->item_gap + spacing;
        }
    }
    return true;
}

void nu_flex_update_cb(nu_obj_t *cont, void *) {
    flex_t f;
    uint32_t flow = (uint32_t)nu_obj_get_style_flex_flow(cont, 0);
    f.row = !(flow & NU_FLEX_FLOW_COLUMN);
    f.wrap = (flow & 4) != 0;
    f.rev = (flow & 8) != 0;
    f.rtl = nu_obj_get_style_base_dir(cont, 0) == 1;
    f.main_place = (uint32_t)nu_obj_get_style_flex_main_place(cont, 0);
    f.cross_place = (uint32_t)nu_obj_get_style_flex_cross_place(cont, 0);
    f.track_place = (uint32_t)nu_obj_get_style_flex_track_place(cont, 0);
    int32_t pc = nu_obj_get_style_pad_column(cont, 0), pr = nu_obj_get_style_pad_row(cont, 0);
    // Column padding separates neighbours in a row, so it is the item gap there; in a column flow
    // the two swap.
    f.item_gap = f.row ? pc : pr;
    f.track_gap = f.row ? pr : pc;
    f.max_main = f.row ? nu_obj_get_content_width(cont) : nu_obj_get_content_height(cont);
    int32_t sx = cont->coords.x1 + nu_obj_get_style_space_left(cont, 0) - nu_obj_get_scroll_x(cont);
    int32_t sy = cont->coords.y1 + nu_obj_get_style_space_top(cont, 0) - nu_obj_get_scroll_y(cont);
    // Points at whichever origin runs across the tracks, so advancing it moves the sx or sy handed
    // to place_track.
    int32_t *cross_pos = f.row ? &sy : &sx;
    // A cross size taken from the content leaves no free space to distribute, unless a parent
    // layout has set that size.
    if ((f.row && nu_obj_get_style_height(cont, 0) == NU_SIZE_CONTENT && !cont->height_by_layout) ||
        (!f.row && nu_obj_get_style_width(cont, 0) == NU_SIZE_CONTENT && !cont->width_by_layout))
        f.track_place = NU_FLEX_ALIGN_START;
    // Offsets are counted from the left, while START means the right side here. Turning it into
    // END also brings on the measuring pass, whose total the right-to-left walk below starts from.
    if (f.rtl && !f.row) {
        if (f.track_place == NU_FLEX_ALIGN_START) f.track_place = NU_FLEX_ALIGN_END;
        else if (f.track_place == NU_FLEX_ALIGN_END) f.track_place = NU_FLEX_ALIGN_START;
    }
    int32_t n = (int32_t)nu_obj_get_child_count(cont);
    int32_t start = f.rev ? n - 1 : 0;
    int32_t track_spacing = 0, total = 0;
    nu_flex_track_t t;
    memset(&t, 0, sizeof t);
    // Adds up the cross sizes without placing anything; collect_grow is still 0, so no list is
    // allocated. Tracks of 30 and 50 with gap 10 total 90, and CENTER in 190 shifts the origin by
    // 50.
    if (f.track_place != NU_FLEX_ALIGN_START) {
        int32_t count = 0;
        for (int32_t i = start; child_at(cont, i) != NULL;) {
            i = find_track(cont, &f, i, &t);
            total += t.cross_size + f.track_gap;
            count++;
        }
        if (count > 0) total -= f.track_gap;
        int32_t avail = f.row ? nu_obj_get_content_height(cont) : nu_obj_get_content_width(cont);
        nu_flex_place_content(f.track_place, avail, total, count, cross_pos, &track_spacing);
    }
    // Start at the right end of the group and subtract each track before placing it: from 90,
    // tracks of 30 and 50 with gap 10 begin at 60 and 0.
    if (f.rtl && !f.row) *cross_pos += total;
    nu_obj_watch_t w;
    nu_obj_watch_begin(&w, cont);
    // deleted is tested first, because the container must not be read once a handler has removed
    // it.
    for (int32_t i = start; !w.e.deleted && child_at(cont, i) != NULL;) {
        t.collect_grow = true;
        int32_t next = find_track(cont, &f, i, &t);
        if (f.rtl && !f.row) *cross_pos -= t.cross_size;
        bool ok = place_track(cont, &f, i, next, &t, sx, sy, &w);
        // Freed before ok is looked at, so the list is released on the early exit as well.
        nu_free(t.grow_dscs);
        t.grow_dscs = NULL;
        if (!ok) break;
        if (f.rtl && !f.row) *cross_pos -= track_spacing + f.track_gap;
        else *cross_pos += t.cross_size + track_spacing + f.track_gap;
        i = next;
    }
    // Refitting to the content waits until the children have their final places, and is skipped if
    // the container is gone.
    if (nu_obj_watch_end(&w)) {
        if (nu_obj_get_style_width(cont, 0) == NU_SIZE_CONTENT || nu_obj_get_style_height(cont, 0) == NU_SIZE_CONTENT)
            nu_obj_refr_size(cont);
        nu_obj_send_event(cont, NU_EVENT_LAYOUT_CHANGED, NULL);
    }
}

void nu_flex_init(void) { NU_STATE->layout_list[NU_LAYOUT_FLEX] = {nu_flex_update_cb, NULL}; }

// Also selects the flex layout, so no separate call is needed to turn it on.
void nu_obj_set_flex_flow(nu_obj_t *obj, uint32_t flow) {
    nu_obj_set_style_flex_flow(obj, (int32_t)flow, 0);
    nu_obj_set_style_layout(obj, NU_LAYOUT_FLEX, 0);
}

void nu_obj_set_flex_align(nu_obj_t *obj, uint32_t main_place, uint32_t cross_place, uint32_t track_place) {
    nu_obj_set_style_flex_main_place(obj, (int32_t)main_place, 0);
    nu_obj_set_style_flex_cross_place(obj, (int32_t)cross_place, 0);
    nu_obj_set_style_flex_track_place(obj, (int32_t)track_place, 0);
    nu_obj_set_style_layout(obj, NU_LAYOUT_FLEX, 0);
}

void nu_obj_set_flex_grow(nu_obj_t *obj, uint8_t grow) {
    nu_obj_set_style_flex_grow(obj, grow, 0);
    // The parent's layout does the sharing, so the parent is marked; an object without one has
    // nothing to update.
    if (obj->parent != NULL) nu_obj_mark_layout_as_dirty(obj->parent);
}
