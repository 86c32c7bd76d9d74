// The grid layout: column and row tracks from templates (fixed, content
// sized or shares of the free space), cells placed by alignment.
#include "toolkit/core/nu_scroll.h"
#include <string.h>

// Called below after a child's coordinates have changed, with the area it had before.
bool nu_obj_send_size_events(nu_obj_t *obj, nu_area_t *old);

// Shares are coded as the values strictly between the two markers; anything else but
// NU_GRID_CONTENT is taken as a fixed size.
static inline bool is_share(int32_t v) { return v > NU_GRID_CONTENT && v < NU_GRID_TEMPLATE_LAST; }
// NU_GRID_CONTENT + 1 is a share of 0, and NU_GRID_CONTENT + 3 is a share of 2.
static inline int32_t share_of(int32_t v) { return v - (NU_GRID_CONTENT + 1); }

// Children left out here neither widen a content track nor get placed.
static inline bool takes_part(const nu_obj_t *o) {
    return !(o->flags & (NU_OBJ_FLAG_HIDDEN | NU_OBJ_FLAG_IGNORE_LAYOUT | NU_OBJ_FLAG_FLOATING));
}

// The array must end with NU_GRID_TEMPLATE_LAST, as nothing else stops the count.
static uint32_t template_len(const int32_t *t) {
    uint32_t n = 0;
    while (t[n] != NU_GRID_TEMPLATE_LAST) n++;
    return n;
}

// The template of one axis: the container's own, else the slice of the
// parent's that the container's own cell covers. Null when there is none or
// the slice reaches outside the parent's tracks.
static const int32_t *axis_template(nu_obj_t *cont, bool cols, uint32_t *count) {
    const int32_t *t = static_cast<const int32_t *>(cols ? nu_obj_get_style_grid_column_dsc_array(cont, 0)
                                                         : nu_obj_get_style_grid_row_dsc_array(cont, 0));
    if (t != NULL) {
        *count = template_len(t);
        return t;
    }
    nu_obj_t *p = cont->parent;
    if (p == NULL) return NULL;
    const int32_t *pt = static_cast<const int32_t *>(cols ? nu_obj_get_style_grid_column_dsc_array(p, 0)
                                                          : nu_obj_get_style_grid_row_dsc_array(p, 0));
    if (pt == NULL) return NULL;
    int32_t pos = cols ? nu_obj_get_style_grid_cell_column_pos(cont, 0) : nu_obj_get_style_grid_cell_row_pos(cont, 0);
    int32_t span = cols ? nu_obj_get_style_grid_cell_column_span(cont, 0) : nu_obj_get_style_grid_cell_row_span(cont, 0);
    int32_t n = (int32_t)template_len(pt);
    // Comparing span with n - pos avoids the overflow that pos + span could have.
    if (pos < 0 || span <= 0 || pos >= n || span > n - pos) return NULL;
    *count = (uint32_t)span;
    // The slice has no end marker of its own, so callers must go by *count. With four parent
    // tracks, position 1 and span 2, it starts at the second track and counts 2.
    return pt + pos;
}

// Sizes of one axis' tracks; false when the axis has no track.
static bool calc_tracks(nu_obj_t *cont, bool cols, int32_t **sizes_out, uint32_t *count_out) {
    // On success the caller owns the size array. On false nothing is allocated and the outputs are
    // untouched, so the caller has to start them at NULL and 0.
    uint32_t n = 0;
    const int32_t *t = axis_template(cont, cols, &n);
    if (t == NULL || n == 0) return false;
    int32_t *sizes = static_cast<int32_t *>(nu_malloc(n * sizeof(int32_t)));
    int32_t fixed = 0, shares = 0;
    uint32_t nc = nu_obj_get_child_count(cont);
    for (uint32_t i = 0; i < n; i++) {
        int32_t v = t[i];
        if (v == NU_GRID_CONTENT) {
            int32_t m = 0;
            for (uint32_t k = 0; k < nc; k++) {
                nu_obj_t *c = cont->spec_attr->children[k];
                if (!takes_part(c)) continue;
                int32_t span = cols ? nu_obj_get_style_grid_cell_column_span(c, 0) : nu_obj_get_style_grid_cell_row_span(c, 0);
                int32_t pos = cols ? nu_obj_get_style_grid_cell_column_pos(c, 0) : nu_obj_get_style_grid_cell_row_pos(c, 0);
                // Only children covering this single track set its size; a child that spans
                // several is ignored.
                if (span != 1 || pos != (int32_t)i) continue;
                // The child's current size is used, without its margins. A content track with no
                // such child gets 0.
                int32_t s = cols ? nu_obj_get_width(c) : nu_obj_get_height(c);
                if (s > m) m = s;
            }
            sizes[i] = m;
            fixed += m;
        } else if (is_share(v)) {
            shares += share_of(v);
            sizes[i] = 0;
        } else {
            sizes[i] = v;
            fixed += v;
        }
    }
    int32_t gap = cols ? nu_obj_get_style_pad_column(cont, 0) : nu_obj_get_style_pad_row(cont, 0);
    int32_t avail = cols ? nu_obj_get_content_width(cont) : nu_obj_get_content_height(cont);
    // The gaps and all fixed and content tracks come off first, and only what is left is shared
    // out. When they already exceed the container, the shares get 0.
    int32_t free = avail - gap * (int32_t)(n - 1) - fixed;
    if (free < 0) free = 0;
    // Shares of 0 only: every share track gets 0.
    if (shares > 0) {
        int32_t last = -1;
        for (uint32_t i = 0; i < n; i++)
            if (is_share(t[i])) last = (int32_t)i;
        for (uint32_t i = 0; i < n; i++) {
            if (!is_share(t[i])) continue;
            int32_t s = share_of(t[i]);
            // The last share track takes what rounding left over, so the shares fill the free
            // space exactly. With 100 free and three shares of 1, the sizes are 33, 33 and 100 -
            // 66 = 34.
            sizes[i] = (int32_t)i == last ? free - (free * (shares - s)) / shares : (free * s) / shares;
        }
    }
    *sizes_out = sizes;
    *count_out = n;
    return true;
}

// Fills pos with each track's start relative to the content area and returns the extent from the
// first track to the end of the last. With no tracks it returns 0 and writes nothing.
int32_t nu_grid_place_tracks(int32_t cont_size, bool auto_size, uint32_t align, int32_t gap, uint32_t count,
                             const int32_t *sizes, int32_t *pos, bool reverse) {
    if (count == 0) return 0;
    // A container sized by its content has no free space to distribute, so alignment is skipped
    // and the tracks follow each other with the plain gap.
    if (auto_size) {
        pos[0] = 0;
    } else {
        if (align == NU_GRID_ALIGN_SPACE_EVENLY || align == NU_GRID_ALIGN_SPACE_AROUND ||
            align == NU_GRID_ALIGN_SPACE_BETWEEN) {
            // The spaced alignments work out their own gap and ignore the given one. A single
            // track is centred instead, which also keeps SPACE_BETWEEN from dividing by zero.
            gap = 0;
            if (count == 1) align = NU_GRID_ALIGN_CENTER;
        }
        int32_t grid = gap * (int32_t)(count - 1);
        for (uint32_t i = 0; i < count; i++) grid += sizes[i];
        int32_t free = cont_size - grid;
        switch (align) {
        case NU_GRID_ALIGN_CENTER: pos[0] = free / 2; break;
        case NU_GRID_ALIGN_END: pos[0] = free; break;
        // For three tracks of 20 in 100, free is 40. EVENLY starts at 10 with gap 10, AROUND at 6
        // with gap 13, and BETWEEN at 0 with gap 20.
        case NU_GRID_ALIGN_SPACE_EVENLY: gap = free / (int32_t)(count + 1), pos[0] = gap; break;
        case NU_GRID_ALIGN_SPACE_AROUND: gap = free / (int32_t)count, pos[0] = gap / 2; break;
        case NU_GRID_ALIGN_SPACE_BETWEEN: pos[0] = 0, gap = free / (int32_t)(count - 1); break;
        default: pos[0] = 0; break;
        }
    }
    for (uint32_t i = 1; i < count; i++) pos[i] = pos[i - 1] + sizes[i - 1] + gap;
    // Taken before mirroring, while the last track still has the highest position.
    int32_t total = pos[count - 1] + sizes[count - 1] - pos[0];
    // Mirrors each track within the container: in 100, a track at 10 of size 20 moves to 70.
    if (reverse)
        for (uint32_t i = 0; i < count; i++) pos[i] = cont_size - pos[i] - sizes[i];
    return total;
}

// Places a child on one axis: its start and size within the cell.
static void align_in_cell(uint32_t align, int32_t cell_x, int32_t cell_w, int32_t size, int32_t m1, int32_t m2,
                          int32_t *x, int32_t *new_size, bool *by_layout) {
    *new_size = size;
    *by_layout = false;
    // Stretch is the one case that replaces the child's size, by the cell less both margins.
    // Centring shifts by half the margin difference: a size of 40 in a 100-wide cell with margins
    // 10 and 0 starts at 30 + 5 = 35.
    switch (align) {
    case NU_GRID_ALIGN_STRETCH:
        *x = cell_x + m1;
        *new_size = cell_w - m1 - m2;
        *by_layout = true;
        break;
    case NU_GRID_ALIGN_CENTER: *x = cell_x + (cell_w - size) / 2 + (m1 - m2) / 2; break;
    case NU_GRID_ALIGN_END: *x = cell_x + cell_w - size - m2; break;
    default: *x = cell_x + m1; break;
    }
}

// Sizes the tracks of both axes, positions them, then resizes and moves each child into its cell.
// Size events run handlers in the middle of this, so the container and the child in hand are
// watched for deletion.
void nu_grid_update_cb(nu_obj_t *cont, void *) {
    if (nu_obj_get_child_count(cont) == 0) return;
    int32_t *rh = NULL, *cw = NULL;
    uint32_t rn = 0, cn = 0;
    bool has_rows = calc_tracks(cont, false, &rh, &rn);
    bool has_cols = calc_tracks(cont, true, &cw, &cn);
    if (!has_rows || !has_cols) {
        // No track on an axis: nothing is placed.
        nu_free(rh);
        nu_free(cw);
        return;
    }
    bool rtl = nu_obj_get_style_base_dir(cont, 0) == 1;
    int32_t *cx = static_cast<int32_t *>(nu_malloc(cn * sizeof(int32_t)));
    int32_t *ry = static_cast<int32_t *>(nu_malloc(rn * sizeof(int32_t)));
    // A content-sized container counts as automatic only while its parent's layout has not
    // stretched it; a stretched one has a real width to align in.
    bool auto_w = nu_obj_get_style_width(cont, 0) == NU_SIZE_CONTENT && !cont->width_by_layout;
    bool auto_h = nu_obj_get_style_height(cont, 0) == NU_SIZE_CONTENT && !cont->height_by_layout;
    // Only columns are mirrored for right-to-left text; rows always run downwards.
    nu_grid_place_tracks(nu_obj_get_content_width(cont), auto_w, (uint32_t)nu_obj_get_style_grid_column_align(cont, 0),
                         nu_obj_get_style_pad_column(cont, 0), cn, cw, cx, rtl);
    nu_grid_place_tracks(nu_obj_get_content_height(cont), auto_h, (uint32_t)nu_obj_get_style_grid_row_align(cont, 0),
                         nu_obj_get_style_pad_row(cont, 0), rn, rh, ry, false);
    // Track positions are relative to the content area, while object coordinates are absolute.
    // This origin joins the two and includes the scroll offset.
    int32_t ox = cont->coords.x1 + nu_obj_get_style_space_left(cont, 0) - nu_obj_get_scroll_x(cont);
    int32_t oy = cont->coords.y1 + nu_obj_get_style_space_top(cont, 0) - nu_obj_get_scroll_y(cont);
    nu_obj_watch_t w;
    nu_obj_watch_begin(&w, cont);
    // The child count is read again on each pass because handlers may add or remove children.
    for (uint32_t i = 0; !w.e.deleted && i < nu_obj_get_child_count(cont); i++) {
        nu_obj_t *c = cont->spec_attr->children[i];
        if (!takes_part(c)) continue;
        int32_t cp = nu_obj_get_style_grid_cell_column_pos(c, 0), cs = nu_obj_get_style_grid_cell_column_span(c, 0);
        int32_t rp = nu_obj_get_style_grid_cell_row_pos(c, 0), rs = nu_obj_get_style_grid_cell_row_span(c, 0);
        // Cells reaching outside the tracks are not placed.
        if (cs <= 0 || rs <= 0 || cp < 0 || rp < 0 || cp >= (int32_t)cn || rp >= (int32_t)rn ||
            cs > (int32_t)cn - cp || rs > (int32_t)rn - rp)
            continue;
        int32_t c_last = cp + cs - 1, r_last = rp + rs - 1;
        // Mirrored columns run from right to left, so the left edge of a span is its last column.
        // Two columns of 50 in 100 stand at 50 and 0, and a span of both starts at 0 and is 50 +
        // 50 - 0 = 100 wide.
        int32_t col_x = rtl ? cx[c_last] : cx[cp];
        int32_t col_w = rtl ? cx[cp] + cw[cp] - cx[c_last] : cx[c_last] + cw[c_last] - cx[cp];
        // Measured from the first row's start to the last row's end, so the gaps inside a span
        // belong to the cell.
        int32_t row_y = ry[rp], row_h = ry[r_last] + rh[r_last] - ry[rp];
        uint32_t xa = (uint32_t)nu_obj_get_style_grid_cell_x_align(c, 0);
        // Start and end are swapped by the child's own direction, not by the container's.
        if (nu_obj_get_style_base_dir(c, 0) == 1) {
            if (xa == NU_GRID_ALIGN_START) xa = NU_GRID_ALIGN_END;
            else if (xa == NU_GRID_ALIGN_END) xa = NU_GRID_ALIGN_START;
        }
        uint32_t ya = (uint32_t)nu_obj_get_style_grid_cell_y_align(c, 0);
        int32_t x, y, nw, nh;
        bool wl, hl;
        align_in_cell(xa, col_x, col_w, nu_obj_get_width(c), nu_obj_get_style_margin_left(c, 0),
                      nu_obj_get_style_margin_right(c, 0), &x, &nw, &wl);
        align_in_cell(ya, row_y, row_h, nu_obj_get_height(c), nu_obj_get_style_margin_top(c, 0),
                      nu_obj_get_style_margin_bottom(c, 0), &y, &nh, &hl);
        // Written on every pass, so a child that is no longer stretched loses the mark. A nested
        // grid reads these flags for its own automatic size.
        c->width_by_layout = wl;
        c->height_by_layout = hl;
        if (nw != nu_obj_get_width(c) || nh != nu_obj_get_height(c)) {
            // Invalidated both before and after the change, so that the old and the new area are
            // redrawn.
            nu_obj_invalidate(c);
            nu_area_t old = c->coords;
            // Coordinates include their last pixel: x1 = 10 with width 20 gives x2 = 29.
            c->coords.x2 = c->coords.x1 + nw - 1;
            c->coords.y2 = c->coords.y1 + nh - 1;
            nu_obj_invalidate(c);
            nu_obj_watch_t wc;
            nu_obj_watch_begin(&wc, c);
            nu_obj_send_size_events(c, &old);
            // The handlers may have deleted the child, so c must not be used again unless it is
            // still alive.
            bool alive = nu_obj_watch_end(&wc);
            if (!alive) {
                // At i = 0 this wraps, and the loop's i++ brings it back to 0. If the container
                // went too, the loop condition stops before reading it.
                i--;    // the next child moved down to i
                continue;
            }
            // Leaves by way of the frees below instead of returning, so the four arrays are
            // released.
            if (w.e.deleted) break;
        }
        // Read after the resize, so a percentage refers to the child's new size.
        int32_t tx = nu_pct_to_px(nu_obj_get_style_translate_x(c, 0), nu_obj_get_width(c));
        int32_t ty = nu_pct_to_px(nu_obj_get_style_translate_y(c, 0), nu_obj_get_height(c));
        int32_t dx = ox + x + tx - c->coords.x1, dy = oy + y + ty - c->coords.y1;
        // A child already in place is not redrawn.
        if (dx != 0 || dy != 0) {
            nu_obj_invalidate(c);
            c->coords.x1 += dx, c->coords.x2 += dx, c->coords.y1 += dy, c->coords.y2 += dy;
            // Descendants hold absolute coordinates too and have to move by the same distance.
            nu_obj_move_children_by(c, dx, dy, false);
            nu_obj_invalidate(c);
        }
    }
    nu_free(cx);
    nu_free(ry);
    nu_free(cw);
    nu_free(rh);
    // A deleted container must not be touched any more, which is why the arrays are freed before
    // this exit.
    if (!nu_obj_watch_end(&w)) return;
    // The content size depends on where the children ended up, so it is refreshed only after they
    // are placed and before the change is announced.
    if (nu_obj_get_style_width(cont, 0) == NU_SIZE_CONTENT || nu_obj_get_style_height(cont, 0) == NU_SIZE_CONTENT)
        nu_obj_refr_size(cont);
    nu_obj_send_event(cont, NU_EVENT_LAYOUT_CHANGED, NULL);
}

// Enters the callback in the shared layout table, which must be done before a grid can be laid
// out.
void nu_grid_init(void) { NU_STATE->layout_list[NU_LAYOUT_GRID] = {nu_grid_update_cb, NULL}; }

// Both arrays must end with NU_GRID_TEMPLATE_LAST, since template_len counts up to it. The call
// also makes the object a grid container.
void nu_obj_set_grid_dsc_array(nu_obj_t *obj, const int32_t *col_dsc, const int32_t *row_dsc) {
    nu_obj_set_style_grid_column_dsc_array(obj, col_dsc, 0);
    nu_obj_set_style_grid_row_dsc_array(obj, row_dsc, 0);
    nu_obj_set_style_layout(obj, NU_LAYOUT_GRID, 0);
}

// Aligns the tracks as a group within the container; the place of a child inside its cell is set
// by nu_obj_set_grid_cell.
void nu_obj_set_grid_align(nu_obj_t *obj, uint32_t column_align, uint32_t row_align) {
    nu_obj_set_style_grid_column_align(obj, (int32_t)column_align, 0);
    nu_obj_set_style_grid_row_align(obj, (int32_t)row_align, 0);
}

// Positions count from 0 and spans must be at least 1; a cell reaching outside the tracks leaves
// the child where it was.
void nu_obj_set_grid_cell(nu_obj_t *obj, uint32_t x_align, int32_t col_pos, int32_t col_span, uint32_t y_align,
                          int32_t row_pos, int32_t row_span) {
    nu_obj_set_style_grid_cell_column_pos(obj, col_pos, 0);
    nu_obj_set_style_grid_cell_row_pos(obj, row_pos, 0);
    nu_obj_set_style_grid_cell_x_align(obj, (int32_t)x_align, 0);
    nu_obj_set_style_grid_cell_column_span(obj, col_span, 0);
    nu_obj_set_style_grid_cell_row_span(obj, row_span, 0);
    nu_obj_set_style_grid_cell_y_align(obj, (int32_t)y_align, 0);
    // The parent runs the grid, so it is the one that needs a new layout. An object without a
    // parent just keeps the values.
    if (obj->parent != NULL) nu_obj_mark_layout_as_dirty(obj->parent);
}
