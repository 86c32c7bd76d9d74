// Rectangle fill, border and box-shadow executors of the software unit.
#include "toolkit/draw/nu_draw_rect.h"
#include "toolkit/draw/nu_draw_sw_mask.h"

// Paints rectangles, frames and blurred shadows by cutting each shape into regions and sending
// them to nu_draw_unit_sw_blend. Straight parts go out as plain areas or unmasked rows where
// possible, while rounded parts go row by row through a coverage line that radius masks have
// shaped. Each executor keeps one blend request and changes its area, mask and opacity between
// calls, so the order in which those fields are set matters. The shadow also builds one blurred
// corner and reuses it, mirrored, for all four corners and the sides. Mask lines and radius
// records belong to the executor and are released at its end.
static inline int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }
static inline int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }
static inline bool row_in(const nu_area_t *clip, int32_t y) { return y >= clip->y1 && y <= clip->y2; }

// ---- fill ----

void nu_draw_unit_sw_fill(nu_draw_unit_t *unit, const nu_draw_fill_dsc_t *dsc, const nu_area_t *coords) {
    if (dsc->opa <= 2) return;
    nu_area_t clipped;
    if (!nu_area_get_overlap(&clipped, coords, unit->clip_area)) return;
    nu_draw_sw_blend_dsc_t blend;
    nu_memset(&blend, 0, sizeof blend);
    uint8_t dir = dsc->grad.dir;
    blend.color = dir == NU_GRAD_DIR_NONE ? dsc->color : dsc->grad.stops[0].color;
    // A plain square fill is one blend of the clipped area and needs no mask or gradient memory.
    if (dir == NU_GRAD_DIR_NONE && dsc->radius == 0) {
        blend.blend_area = &clipped;
        blend.opa = dsc->opa;
        nu_draw_unit_sw_blend(unit, &blend);
        return;
    }
    nu_opa_t opa = dsc->opa > 252 ? 255 : dsc->opa;
    int32_t cw = nu_area_get_width(&clipped);
    int32_t r = nu_draw_clamp_radius(dsc->radius, coords);
    uint8_t *mask_buf = NULL;
    nu_draw_sw_mask_radius_param_t rmask;
    void *masks[2] = {NULL, NULL};
    // The mask line and the radius record exist only when there are rounded rows; the release at
    // the end tests the same condition.
    if (r >= 1) {
        mask_buf = static_cast<uint8_t *>(nu_malloc(cw));
        nu_draw_sw_mask_radius_param_init(&rmask, coords, r, false);
        masks[0] = &rmask;
    }
    nu_grad_t *grad = nu_grad_dsc_gradient_get(&dsc->grad, nu_area_get_width(coords), nu_area_get_height(coords));
    const nu_opa_t *grad_opa_map = NULL;
    nu_area_t row = {clipped.x1, 0, clipped.x2, 0};
    if (grad != NULL && dir == NU_GRAD_DIR_HOR) {
        // The maps run over the full width of coords, so a clipped fill starts part way in. With
        // coords starting at 10 and the clip at 25, the first pixel takes entry 15.
        blend.src_buf = grad->color_map + (clipped.x1 - coords->x1);
        blend.src_color_format = NU_COLOR_FORMAT_RGB888;
        blend.src_area = &row;
        blend.src_stride = 3 * cw;
        // Stays null while all stops are opaque, which spares the corner rows the per-pixel
        // multiply.
        for (int32_t i = 0; i < nu_grad_dsc_stop_count(&dsc->grad); i++)
            if (dsc->grad.stops[i].opa != 255) grad_opa_map = grad->opa_map + (clipped.x1 - coords->x1);
    }
    blend.blend_area = &row;
    blend.mask_area = &row;
    // Row h from the top and row h from the bottom have the same outline, so one mask line serves
    // both. For rows 0 to 9 and radius 3 this loop paints 0 to 2 and 7 to 9, leaving 3 to 6 to the
    // band below.
    for (int32_t h = 0; h < r; h++) {
        int32_t top = coords->y1 + h, bottom = coords->y2 - h;
        if (!row_in(&clipped, top) && !row_in(&clipped, bottom)) continue;
        // The line starts at the fill opacity instead of 255, so the mask result already includes
        // it and the blend opacity can be 255 or the gradient's own value.
        nu_memset(mask_buf, opa, cw);
        nu_draw_sw_mask_res_t res = nu_draw_sw_mask_apply(masks, mask_buf, clipped.x1, top, cw);
        // Full cover means the mask changed nothing, but the line still holds the fill opacity.
        // Keeping that code would tell the blend that the coverage is full and lose the opacity.
        if (res == NU_DRAW_SW_MASK_RES_FULL_COVER) res = NU_DRAW_SW_MASK_RES_CHANGED;
        bool map_mixed = false;
        const int32_t ys[2] = {top, bottom};
        for (int32_t y : ys) {
            if (!row_in(&clipped, y)) continue;
            blend.mask_buf = mask_buf;
            blend.mask_res = res;
            blend.opa = 255;
            if (dir == NU_GRAD_DIR_VER) {
                blend.color = grad->color_map[y - coords->y1];
                blend.opa = grad->opa_map[y - coords->y1];
            } else if (grad_opa_map != NULL && !map_mixed) {
                for (int32_t i = 0; i < cw; i++)
                    if (grad_opa_map[i] <= 252) mask_buf[i] = (uint8_t)((grad_opa_map[i] * mask_buf[i]) >> 8);
                // Both rows share the buffer, so the gradient's opacity may be multiplied in once
                // only; a second pass would make the bottom row fainter than the top one.
                map_mixed = true;
                blend.mask_res = res = NU_DRAW_SW_MASK_RES_CHANGED;
            }
            row.y1 = row.y2 = y;
            nu_draw_unit_sw_blend(unit, &blend);
        }
    }
    int32_t mid1 = imax(coords->y1 + r, clipped.y1), mid2 = imin(coords->y2 - r, clipped.y2);
    if (mid1 <= mid2) {
        blend.mask_buf = NULL;
        blend.mask_res = NU_DRAW_SW_MASK_RES_FULL_COVER;
        if (grad == NULL) {
            // Without a gradient every remaining row looks the same, so the whole band is one
            // unmasked blend.
            nu_area_t band = {clipped.x1, mid1, clipped.x2, mid2};
            blend.blend_area = &band;
            blend.opa = opa;
            nu_draw_unit_sw_blend(unit, &blend);
        } else {
            for (int32_t y = mid1; y <= mid2; y++) {
                row.y1 = row.y2 = y;
                if (dir == NU_GRAD_DIR_VER) {
                    nu_opa_t m = grad->opa_map[y - coords->y1];
                    blend.color = grad->color_map[y - coords->y1];
                    // Here no mask line carries the fill opacity, so it is combined with the row's
                    // own: 255 at fill opacity 128 gives 32640 >> 8 = 127.
                    blend.opa = opa < 253 ? (nu_opa_t)((m * opa) >> 8) : m;
                } else {
                    // Opacity along a horizontal gradient is the same on every row, so its map can
                    // act as the mask line directly, without a copy.
                    blend.mask_buf = grad_opa_map;
                    blend.mask_res = NU_DRAW_SW_MASK_RES_CHANGED;
                    blend.opa = opa;
                }
                nu_draw_unit_sw_blend(unit, &blend);
            }
        }
    }
    if (r >= 1) {
        nu_draw_sw_mask_free_param(&rmask);
        nu_free(mask_buf);
    }
    // Has to follow the last blend, because src_buf and the mask may point into the gradient's
    // maps.
    if (grad != NULL) nu_grad_gradient_cleanup(grad);
}

// ---- border ----

static void blend_rect(nu_draw_unit_t *unit, nu_draw_sw_blend_dsc_t *blend, int32_t x1, int32_t y1, int32_t x2,
                       int32_t y2) {
    // Empty strips are dropped here, so callers need not test their edges. Afterwards blend_area
    // points to a local that is gone; the next user of the request must set it again.
    if (x1 > x2 || y1 > y2) return;
    nu_area_t a = {x1, y1, x2, y2};
    blend->blend_area = &a;
    nu_draw_unit_sw_blend(unit, blend);
}

// Rows y1 .. y2 of columns x1 .. x2 through the mask list, one row at a time.
static void blend_masked_rows(nu_draw_unit_t *unit, nu_draw_sw_blend_dsc_t *blend, void **masks, uint8_t *mask_buf,
                              int32_t x1, int32_t x2, int32_t y1, int32_t y2) {
    // mask_buf must hold x2 - x1 + 1 bytes. The request keeps this mask buffer afterwards, so
    // unmasked strips have to be blended before this is called.
    if (x1 > x2) return;
    int32_t len = x2 - x1 + 1;
    nu_area_t row = {x1, 0, x2, 0};
    blend->blend_area = &row;
    blend->mask_area = &row;
    blend->mask_buf = mask_buf;
    for (int32_t y = y1; y <= y2; y++) {
        nu_memset(mask_buf, 255, len);
        blend->mask_res = nu_draw_sw_mask_apply(masks, mask_buf, x1, y, len);
        row.y1 = row.y2 = y;
        nu_draw_unit_sw_blend(unit, blend);
    }
}

void nu_draw_unit_sw_border(nu_draw_unit_t *unit, const nu_draw_border_dsc_t *dsc, const nu_area_t *coords) {
    if (dsc->opa <= 2 || dsc->width == 0 || (dsc->side & 0x1F) == 0) return;
    const nu_area_t outer = *coords;
    int32_t rout = nu_draw_clamp_radius(dsc->radius, &outer), w = dsc->width;
    // The hole is the outer area moved in by the width on each drawn side. On an undrawn side it
    // is pushed out past the edge by width plus radius, so its rounded corner cannot cut into what
    // is painted. With outer.x1 at 10, width 2 and radius 5, inner.x1 is 12 when left is drawn and
    // 3 when not. Later comparisons of inner with outer use this to tell which sides are drawn.
    nu_area_t inner = outer;
    inner.y1 += (dsc->side & NU_BORDER_SIDE_TOP) ? w : -(w + rout);
    inner.y2 -= (dsc->side & NU_BORDER_SIDE_BOTTOM) ? w : -(w + rout);
    inner.x1 += (dsc->side & NU_BORDER_SIDE_LEFT) ? w : -(w + rout);
    inner.x2 -= (dsc->side & NU_BORDER_SIDE_RIGHT) ? w : -(w + rout);
    // Both arcs share a centre: outer radius 5 and width 2 give inner radius 3. A border wider
    // than the radius gets a square hole.
    int32_t rin = imax(rout - w, 0);
    nu_draw_sw_blend_dsc_t blend;
    nu_memset(&blend, 0, sizeof blend);
    blend.color = dsc->color;
    blend.opa = dsc->opa;
    if (rout == 0) {
        if (inner.y1 >= outer.y1) blend_rect(unit, &blend, outer.x1, outer.y1, outer.x2, inner.y1 - 1);
        if (outer.y2 >= inner.y2) blend_rect(unit, &blend, outer.x1, inner.y2 + 1, outer.x2, outer.y2);
        // The side strips stop where the drawn top and bottom strips begin, so a translucent
        // border does not blend its corners twice.
        int32_t ry1 = imax(inner.y1, outer.y1), ry2 = imin(inner.y2, outer.y2);
        if (inner.x1 >= outer.x1) blend_rect(unit, &blend, outer.x1, ry1, inner.x1 - 1, ry2);
        if (outer.x2 >= inner.x2) blend_rect(unit, &blend, inner.x2 + 1, ry1, outer.x2, ry2);
        return;
    }
    nu_area_t clipped;
    if (!nu_area_get_overlap(&clipped, &outer, unit->clip_area)) return;
    int32_t cw = nu_area_get_width(&clipped);
    uint8_t *mask_buf = static_cast<uint8_t *>(nu_malloc(cw));
    nu_draw_sw_mask_radius_param_t in_mask, out_mask;
    nu_draw_sw_mask_radius_param_init(&in_mask, &inner, rin, true);
    nu_draw_sw_mask_radius_param_init(&out_mask, &outer, rout, false);
    // One mask keeps what is outside the hole, the other what is inside the outer edge; multiplied
    // together they leave the ring.
    void *masks[3] = {&in_mask, &out_mask, NULL};
    // The core lies clear of the rounded corners and of the border itself. With outer.x1 at 0 and
    // radius 10, a width of 4 puts core.x1 at 10, a width of 15 puts it at 15.
    nu_area_t core = {imax(outer.x1 + rout, inner.x1), imax(outer.y1 + rout, inner.y1), imin(outer.x2 - rout, inner.x2),
                      imin(outer.y2 - rout, inner.y2)};
    bool top = inner.y1 >= outer.y1, bottom = outer.y2 >= inner.y2;
    bool left = inner.x1 >= outer.x1, right = outer.x2 >= inner.x2;
    // Unsplit drawing needs all four sides, because it mirrors top rows to the bottom, and a core
    // at most 49 columns wide. Otherwise the straight middles are plain rectangles and just the
    // corners are masked.
    bool split = !(top && bottom && left && right && core.x2 - core.x1 <= 48);
    blend.mask_res = NU_DRAW_SW_MASK_RES_FULL_COVER;
    if (split) {
        if (top) blend_rect(unit, &blend, core.x1, outer.y1, core.x2, inner.y1 - 1);
        if (bottom) blend_rect(unit, &blend, core.x1, inner.y2 + 1, core.x2, outer.y2);
    }
    // Thick sides can cross. Columns 0 to 9 with width 6 give inner.x1 = 6 and inner.x2 = 3, and
    // two separate strips would blend columns 4 and 5 twice.
    if (inner.x1 >= inner.x2 && left && right) {
        blend_rect(unit, &blend, outer.x1, core.y1, outer.x2, core.y2);
    } else {
        if (left) blend_rect(unit, &blend, outer.x1, core.y1, inner.x1 - 1, core.y2);
        if (right) blend_rect(unit, &blend, inner.x2 + 1, core.y1, outer.x2, core.y2);
    }
    if (split) {
        // Corner columns end where the core begins, so they never overlap the strips already
        // blended. A corner is painted when either of its two sides is drawn, and the masks decide
        // which of its pixels remain.
        int32_t lx2 = imin(clipped.x2, core.x1 - 1), rx1 = imax(clipped.x1, core.x2 + 1);
        if (top || left) blend_masked_rows(unit, &blend, masks, mask_buf, clipped.x1, lx2, clipped.y1, core.y1 - 1);
        if (bottom || left) blend_masked_rows(unit, &blend, masks, mask_buf, clipped.x1, lx2, core.y2 + 1, clipped.y2);
        if (top || right) blend_masked_rows(unit, &blend, masks, mask_buf, rx1, clipped.x2, clipped.y1, core.y1 - 1);
        if (bottom || right) blend_masked_rows(unit, &blend, masks, mask_buf, rx1, clipped.x2, core.y2 + 1, clipped.y2);
    } else {
        nu_area_t row = {clipped.x1, 0, clipped.x2, 0};
        blend.blend_area = &row;
        blend.mask_area = &row;
        blend.mask_buf = mask_buf;
        // With all sides drawn the frame is symmetric from top to bottom, so the mask of the upper
        // row is also right for its mirror row.
        for (int32_t j = 0; j < core.y1 - outer.y1; j++) {
            int32_t ty = outer.y1 + j, by = outer.y2 - j;
            if (!row_in(&clipped, ty) && !row_in(&clipped, by)) continue;
            nu_memset(mask_buf, 255, cw);
            blend.mask_res = nu_draw_sw_mask_apply(masks, mask_buf, clipped.x1, ty, cw);
            if (row_in(&clipped, ty)) row.y1 = row.y2 = ty, nu_draw_unit_sw_blend(unit, &blend);
            // The two rows can meet in the middle of a low frame; that row must be blended once.
            if (row_in(&clipped, by) && by != ty) row.y1 = row.y2 = by, nu_draw_unit_sw_blend(unit, &blend);
        }
    }
    nu_draw_sw_mask_free_param(&in_mask);
    nu_draw_sw_mask_free_param(&out_mask);
    nu_free(mask_buf);
}

// ---- box shadow ----

void nu_draw_sw_shadow_blur_corner(int32_t size, int32_t sw, uint16_t *buf) {
    // Box blur by running sums, first along rows, then down columns, over a window of sw entries:
    // s_left + s_right + 1 equals sw for odd and even widths. Entries must come in as coverage x
    // 64 / sw. For full coverage and sw = 4, each entry is 4080, the row sum 16320, divided by 4
    // it is 4080 again, the column sum 16320, and >> 6 gives 255. This scale also keeps the sums
    // within 16 bits.
    int32_t s_right = sw / 2, s_left = (sw & 1) ? s_right : s_right - 1;
    uint16_t *tmp = static_cast<uint16_t *>(nu_malloc(sizeof(uint16_t) * size));
    for (int32_t y = 0; y < size; y++) {
        uint16_t *row = buf + y * size;
        int32_t v = sw * row[size - 1];
        for (int32_t x = size - 1; x >= 0; x--) {
            tmp[x] = (uint16_t)v;
            // Beyond the right end nothing is taken out of the sum, while beyond the left end the
            // first entry is repeated.
            if (x + s_right < size) v -= row[x + s_right];
            v += x - s_left - 1 < 0 ? row[0] : row[x - s_left - 1];
        }
        nu_memcpy(row, tmp, sizeof(uint16_t) * size);
    }
    for (int32_t i = 0; i < size * size; i++)
        if (buf[i] != 0) buf[i] = (uint16_t)(buf[i] / sw);
    for (int32_t x = 0; x < size; x++) {
        uint16_t *col = buf + x;
        int32_t v = sw * col[0];
        for (int32_t y = 0; y < size; y++) {
            // A negative sum is cut to zero, since the cast to 16 bits would turn it into a large
            // value. Results wait in tmp because later steps still read the unblurred column.
            tmp[y] = (uint16_t)(v < 0 ? 0 : v >> 6);
            v -= y - s_right <= 0 ? col[y * size] : col[(y - s_right) * size];
            v += y + s_left + 1 < size ? col[(y + s_left + 1) * size] : col[(size - 1) * size];
        }
        for (int32_t y = 0; y < size; y++) col[y * size] = tmp[y];
    }
    nu_free(tmp);
}

// The blurred top-right corner of the core, n x n bytes.
static uint8_t *shadow_corner(int32_t w, int32_t r_sh, int32_t n, const nu_area_t *core) {
    uint16_t *buf = static_cast<uint16_t *>(nu_malloc(sizeof(uint16_t) * n * n));
    nu_area_t rect;
    // Leaves w / 2 + 1 columns to the right of the rectangle and as many rows above it, matching
    // how far the shadow area grows around the core. For w = 10 and radius 5, n is 15 and x2 is 8,
    // so columns 9 to 14 lie outside; y1 is 6, so rows 0 to 5 do.
    rect.x2 = w / 2 + r_sh - 1 - ((w & 1) ? 0 : 1);
    rect.x1 = rect.x2 - nu_area_get_width(core);
    rect.y1 = w / 2 + 1;
    rect.y2 = rect.y1 + nu_area_get_height(core);
    nu_draw_sw_mask_radius_param_t m;
    nu_draw_sw_mask_radius_param_init(&m, &rect, r_sh, false);
    void *masks[2] = {&m, NULL};
    // The blur is split into two passes of about half the width each. Widths 1 to 3 give sw = 1,
    // which needs no blur, just the factor of 64 shifted out again.
    int32_t sw = w == 1 ? 1 : w / 2;
    uint8_t *line = static_cast<uint8_t *>(nu_malloc(n));
    for (int32_t y = 0; y < n; y++) {
        uint16_t *row = buf + y * n;
        nu_memset(line, 255, n);
        if (nu_draw_sw_mask_apply(masks, line, 0, y, n) == NU_DRAW_SW_MASK_RES_TRANSP) {
            nu_memset(row, 0, sizeof(uint16_t) * n);
            continue;
        }
        for (int32_t x = 0; x < n; x++)
            row[x] = x > 0 && line[x] == line[x - 1] ? row[x - 1] : (uint16_t)((line[x] * 64) / sw);
    }
    nu_free(line);
    nu_draw_sw_mask_free_param(&m);
    if (sw == 1) {
        for (int32_t i = 0; i < n * n; i++) buf[i] >>= 6;
    } else {
        nu_draw_sw_shadow_blur_corner(n, sw, buf);
        // An odd width makes the second pass one wider, so both add up to w: 11 is blurred by 5
        // and then by 6.
        if (w & 1) sw++;
        if (sw > 1) {
            // The first pass left values of 0 to 255, so they are scaled by 64 / sw again, as the
            // second pass expects. 16320 is 255 x 64.
            for (int32_t i = 0; i < n * n; i++)
                if (buf[i] != 0) buf[i] = buf[i] == 255 ? (uint16_t)(16320 / sw) : (uint16_t)((buf[i] * 64) / sw);
            nu_draw_sw_shadow_blur_corner(n, sw, buf);
        }
    }
    // Low bytes, in place: byte i never overtakes entry i.
    uint8_t *bytes = reinterpret_cast<uint8_t *>(buf);
    for (int32_t i = 0; i < n * n; i++) bytes[i] = (uint8_t)buf[i];
    // This is the start of the allocation made above, so the caller owns it and frees it with
    // nu_free.
    return bytes;
}

typedef struct {
    nu_draw_unit_t *unit;
    nu_draw_sw_blend_dsc_t *blend;
    void **masks;  // NULL with bg_cover
    uint8_t *mask_buf;
    const nu_area_t *bg;
    int32_t r_bg;
} shadow_ctx_t;

// Clips a region; false when nothing is left or it lies inside the background.
static bool shadow_region(const shadow_ctx_t *c, nu_area_t *a) {
    if (a->x1 > a->x2 || a->y1 > a->y2) return false;
    // The area is clipped in place, so callers must work out buffer offsets from the shadow's
    // edges and not from the region's intended start.
    if (!nu_area_get_overlap(a, a, c->unit->clip_area)) return false;
    return !nu_area_is_inside(a, c->bg, c->r_bg);
}

// The pixels of row y that lie inside the background: with the background
// covering, the shadow leaves them alone. False when there are none.
static bool bg_span(const shadow_ctx_t *c, int32_t y, int32_t *ix1, int32_t *ix2) {
    const nu_area_t *bg = c->bg;
    if (y < bg->y1 || y > bg->y2 || bg->x2 < bg->x1) return false;
    // Rows between the corner arcs span the full width and need no search.
    if (y >= bg->y1 + c->r_bg && y <= bg->y2 - c->r_bg) {
        *ix1 = bg->x1, *ix2 = bg->x2;
        return true;
    }
    int32_t x1 = bg->x1, x2 = bg->x2;
    // On corner rows the ends are found pixel by pixel from both sides. The second search needs no
    // bound, because it stops at the pixel found here at the latest.
    for (;; x1++) {
        if (x1 > x2) return false;
        nu_area_t px = {x1, y, x1, y};
        if (nu_area_is_inside(&px, bg, c->r_bg)) break;
    }
    for (;; x2--) {
        nu_area_t px = {x2, y, x2, y};
        if (nu_area_is_inside(&px, bg, c->r_bg)) break;
    }
    *ix1 = x1, *ix2 = x2;
    return true;
}

// Blends row y over x1 .. x2 with the request as set up, leaving out the
// background's pixels when it covers.
static void shadow_blend_row(const shadow_ctx_t *c, int32_t x1, int32_t x2, int32_t y) {
    int32_t ix1, ix2;
    nu_area_t row = {x1, y, x2, y};
    c->blend->blend_area = &row;
    c->blend->mask_area = &row;
    // With masks the background is already cleared from the line, so the row goes out whole. ix1
    // and ix2 are set only when bg_span returns true, so it has to come before the tests that read
    // them.
    if (c->masks != NULL || !bg_span(c, y, &ix1, &ix2) || ix2 < x1 || ix1 > x2) {
        nu_draw_unit_sw_blend(c->unit, c->blend);
        return;
    }
    const uint8_t *mask = c->blend->mask_buf;
    // mask_area still covers the full row, so each part finds its own bytes in the line. A row 0
    // to 99 over background 10 to 89 is blended as 0 to 9 and 90 to 99.
    nu_area_t part = {x1, y, ix1 - 1, y};
    if (part.x1 <= part.x2) {
        c->blend->blend_area = &part;
        nu_draw_unit_sw_blend(c->unit, c->blend);
    }
    part = {ix2 + 1, y, x2, y};
    if (part.x1 <= part.x2) {
        c->blend->blend_area = &part;
        nu_draw_unit_sw_blend(c->unit, c->blend);
    }
    c->blend->mask_buf = mask;
}

// One row of a region from a run of corner-buffer bytes.
static void shadow_row(const shadow_ctx_t *c, int32_t x1, int32_t x2, int32_t y, const uint8_t *src) {
    int32_t len = x2 - x1 + 1;
    // Works on a copy because masks multiply in place and the same corner bytes are used again for
    // other rows.
    nu_memcpy(c->mask_buf, src, len);
    nu_draw_sw_mask_res_t res = NU_DRAW_SW_MASK_RES_CHANGED;
    if (c->masks != NULL) {
        res = nu_draw_sw_mask_apply(c->masks, c->mask_buf, x1, y, len);
        // An unchanged line still holds shadow values below 255, so it must not be blended as full
        // cover.
        if (res == NU_DRAW_SW_MASK_RES_FULL_COVER) res = NU_DRAW_SW_MASK_RES_CHANGED;
    }
    c->blend->mask_buf = c->mask_buf;
    c->blend->mask_res = res;
    shadow_blend_row(c, x1, x2, y);
}

// A side row of one coverage value: a mask line of that value, or with the
// background covering, no mask and the value as the opacity.
static void shadow_flat_row(const shadow_ctx_t *c, int32_t x1, int32_t x2, int32_t y, uint8_t v, nu_opa_t eff_opa,
                            nu_opa_t opa) {
    if (c->masks != NULL) {
        int32_t len = x2 - x1 + 1;
        nu_memset(c->mask_buf, v, len);
        nu_draw_sw_mask_res_t res = nu_draw_sw_mask_apply(c->masks, c->mask_buf, x1, y, len);
        if (res == NU_DRAW_SW_MASK_RES_FULL_COVER) res = NU_DRAW_SW_MASK_RES_CHANGED;
        c->blend->mask_buf = c->mask_buf;
        c->blend->mask_res = res;
        c->blend->opa = opa;
    } else {
        c->blend->mask_buf = NULL;
        c->blend->mask_res = NU_DRAW_SW_MASK_RES_FULL_COVER;
        // One value for the whole row can travel as opacity: 128 at shadow opacity 128 becomes 64.
        c->blend->opa = eff_opa == 255 ? v : (nu_opa_t)((v * opa) >> 8);
    }
    shadow_blend_row(c, x1, x2, y);
    // Put back because shadow_row relies on the request carrying the plain shadow opacity.
    c->blend->opa = opa;
}

void nu_draw_unit_sw_box_shadow(nu_draw_unit_t *unit, const nu_draw_box_shadow_dsc_t *dsc, const nu_area_t *coords) {
    nu_area_t core = *coords;
    nu_area_move(&core, dsc->ofs_x, dsc->ofs_y);
    nu_area_increase(&core, dsc->spread, dsc->spread);
    // A negative spread can empty the core: then there is no shadow.
    if (core.x2 < core.x1 || core.y2 < core.y1) return;
    int32_t w = dsc->width;
    if (w < 1) return;
    nu_area_t sh = core;
    // The blur reaches w / 2 + 1 pixels beyond the core on each side, the same margin that
    // shadow_corner leaves.
    nu_area_increase(&sh, w / 2 + 1, w / 2 + 1);
    nu_opa_t opa = dsc->opa, eff_opa = opa > 253 ? 255 : opa;
    nu_area_t clipped;
    if (!nu_area_get_overlap(&clipped, &sh, unit->clip_area)) return;
    nu_area_t bg = *coords;
    // The excluded area is one pixel smaller on each side, so the shadow runs under the outermost
    // pixels of the shape. A shape up to two pixels wide leaves it empty, and its radius is then
    // 0.
    nu_area_increase(&bg, -1, -1);
    int32_t r_bg = bg.x2 >= bg.x1 && bg.y2 >= bg.y1 ? nu_draw_clamp_radius(dsc->radius, &bg) : 0;
    int32_t r_sh = nu_draw_clamp_radius(dsc->radius, &core);
    int32_t n = w + r_sh;
    uint8_t *corner = shadow_corner(w, r_sh, n, &core);

    nu_draw_sw_mask_radius_param_t bg_mask;
    void *masks[2] = {NULL, NULL};
    if (!dsc->bg_cover) {
        nu_draw_sw_mask_radius_param_init(&bg_mask, &bg, r_bg, true);
        masks[0] = &bg_mask;
    }
    int32_t shw = nu_area_get_width(&sh), shh = nu_area_get_height(&sh);
    uint8_t *mask_buf = static_cast<uint8_t *>(nu_malloc(shw));
    nu_draw_sw_blend_dsc_t blend;
    nu_memset(&blend, 0, sizeof blend);
    blend.color = dsc->color;
    blend.opa = opa;
    shadow_ctx_t c = {unit, &blend, dsc->bg_cover ? NULL : masks, mask_buf, &bg, r_bg};
    // Corner tiles are n wide and may be larger than half the shadow, so they are cut at the
    // middle. For columns 0 to 39 and n = 15, the parts are 0 to 14, 15 to 24 and 25 to 39; with n
    // = 25 they are 0 to 19 and 20 to 39, and the centre is empty. Rows are divided the same way.
    int32_t w_half = sh.x1 + shw / 2, h_half = sh.y1 + shh / 2;
    int32_t right_x1 = imax(sh.x2 - n + 1, w_half), corner_x0 = sh.x2 - n + 1;
    int32_t top_y2 = imin(sh.y1 + n - 1, h_half), bottom_y1 = imax(sh.y2 - n + 1, h_half + 1);
    int32_t side_y1 = imin(sh.y1 + n, h_half + 1), side_y2 = imax(sh.y2 - n, h_half);
    nu_area_t a;

    // Right half: corners and side from the buffer as it is.
    a = {right_x1, sh.y1, sh.x2, top_y2};
    if (shadow_region(&c, &a))
        for (int32_t y = a.y1; y <= a.y2; y++) shadow_row(&c, a.x1, a.x2, y, corner + (y - sh.y1) * n + (a.x1 - corner_x0));
    // The bottom is the top upside down: the last shadow row reads buffer row 0, and y counts
    // upwards from there.
    a = {right_x1, bottom_y1, sh.x2, sh.y2};
    if (shadow_region(&c, &a))
        for (int32_t y = a.y2; y >= a.y1; y--) shadow_row(&c, a.x1, a.x2, y, corner + (sh.y2 - y) * n + (a.x1 - corner_x0));
    // Column 0 is the innermost one of the tile, and its value holds along the whole straight
    // edge. This must run before the mirroring, which moves the outermost column there.
    a = {sh.x1 + n, sh.y1, sh.x2 - n, top_y2};
    if (shadow_region(&c, &a))
        for (int32_t y = a.y1; y <= a.y2; y++) shadow_flat_row(&c, a.x1, a.x2, y, corner[(y - sh.y1) * n], eff_opa, opa);
    a = {sh.x1 + n, bottom_y1, sh.x2 - n, sh.y2};
    if (shadow_region(&c, &a))
        for (int32_t y = a.y2; y >= a.y1; y--) shadow_flat_row(&c, a.x1, a.x2, y, corner[(sh.y2 - y) * n], eff_opa, opa);
    // Side rows all repeat the tile's last row, the one farthest from the top edge.
    a = {right_x1, side_y1, sh.x2, side_y2};
    if (shadow_region(&c, &a))
        for (int32_t y = a.y1; y <= a.y2; y++) shadow_row(&c, a.x1, a.x2, y, corner + (n - 1) * n + (a.x1 - corner_x0));

    // The left half from the buffer mirrored left to right.
    for (int32_t y = 0; y < n; y++) {
        // Mirrored in place, so nothing after this may read the tile as a right-hand corner.
        uint8_t *row = corner + y * n;
        for (int32_t i = 0, j = n - 1; i < j; i++, j--) {
            uint8_t t = row[i];
            row[i] = row[j];
            row[j] = t;
        }
    }
    // Ends one column before w_half, where the right half may begin, so no column is blended
    // twice.
    int32_t left_x2 = imin(w_half - 1, sh.x1 + n - 1);
    a = {sh.x1, side_y1, left_x2, side_y2};
    if (shadow_region(&c, &a))
        for (int32_t y = a.y1; y <= a.y2; y++) shadow_row(&c, a.x1, a.x2, y, corner + (n - 1) * n + (a.x1 - sh.x1));
    a = {sh.x1, sh.y1, left_x2, top_y2};
    if (shadow_region(&c, &a))
        for (int32_t y = a.y1; y <= a.y2; y++) shadow_row(&c, a.x1, a.x2, y, corner + (y - sh.y1) * n + (a.x1 - sh.x1));
    a = {sh.x1, bottom_y1, left_x2, sh.y2};
    if (shadow_region(&c, &a))
        for (int32_t y = a.y2; y >= a.y1; y--) shadow_row(&c, a.x1, a.x2, y, corner + (sh.y2 - y) * n + (a.x1 - sh.x1));

    // Centre: the mask list alone decides.
    a = {sh.x1 + n, side_y1, sh.x2 - n, side_y2};
    if (shadow_region(&c, &a)) {
        int32_t len = a.x2 - a.x1 + 1;
        // Set again because flat rows with a covering background leave the request without a mask.
        blend.mask_buf = mask_buf;
        blend.opa = opa;
        for (int32_t y = a.y1; y <= a.y2; y++) {
            nu_memset(mask_buf, 255, len);
            blend.mask_res = nu_draw_sw_mask_apply(masks, mask_buf, a.x1, y, len);
            shadow_blend_row(&c, a.x1, a.x2, y);
        }
    }
    if (!dsc->bg_cover) nu_draw_sw_mask_free_param(&bg_mask);
    nu_free(corner);
    nu_free(mask_buf);
}
