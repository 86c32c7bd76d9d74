// Software masks and the quarter-circle cache of the radius masks.
#include "toolkit/draw/nu_draw_sw_mask.h"
#include "toolkit/core/nu_state.h"
#include <string.h>

typedef nu_draw_sw_mask_res_t res_t;
#define RES_TRANSP NU_DRAW_SW_MASK_RES_TRANSP
#define RES_FULL NU_DRAW_SW_MASK_RES_FULL_COVER
#define RES_CHANGED NU_DRAW_SW_MASK_RES_CHANGED
#define RES_UNKNOWN NU_DRAW_SW_MASK_RES_UNKNOWN

// Callers may pass a length that came out zero or negative, which memset would take as a huge
// unsigned count. The end of the buffer is not checked here, so callers must keep p + n inside the
// span.
static inline void zero(uint8_t *p, int32_t n) {
    if (n > 0) memset(p, 0, n);  // the C library's wide stores: masks clear long runs
}
// Combines m with the coverage already at k, so several masks can stack in one buffer. The bounds
// test lets the line code walk an edge that begins left of the span or runs past its end. m must
// lie in 0..255, as the cast keeps only its low byte.
static inline void mix_at(uint8_t *buf, int32_t k, int32_t len, int32_t m) {
    if (k >= 0 && k < len) buf[k] = nu_sw_mask_opa_mix(buf[k], (uint8_t)m);
}

// Must run before the first radius mask with a radius above zero is set up, since that locks this
// mutex.
void nu_draw_sw_mask_init(void) { nu_mutex_init(&NU_STATE->draw_info.circle_cache_mutex); }
void nu_draw_sw_mask_deinit(void) { nu_mutex_delete(&NU_STATE->draw_info.circle_cache_mutex); }

// Runs the NULL-terminated list in order over one buffer, which the caller has to fill with
// starting coverage first. Each parameter struct must begin with the common descriptor, because
// the callback is reached through that cast. The first TRANSP ends the walk and leaves the buffer
// half processed, so on that result its contents mean nothing.
res_t nu_draw_sw_mask_apply(void *masks[], uint8_t *mask_buf, int32_t abs_x, int32_t abs_y, int32_t len) {
    bool changed = false;
    for (int i = 0; masks[i] != NULL; i++) {
        _nu_draw_sw_mask_common_dsc_t *d = static_cast<_nu_draw_sw_mask_common_dsc_t *>(masks[i]);
        res_t r = d->cb(mask_buf, abs_x, abs_y, len, masks[i]);
        if (r == RES_TRANSP) return RES_TRANSP;
        if (r == RES_CHANGED) changed = true;
    }
    return changed ? RES_CHANGED : RES_FULL;
}

// ---- line ----

static res_t line_flat(uint8_t *buf, int32_t x, int32_t y, int32_t len, nu_draw_sw_mask_line_param_t *p) {
    // x and y are relative to the line's origin and yx_steep is dy/dx times 1024. If a falling
    // line is already below this row at the span's left end, it crossed the row earlier and the
    // whole span lies to its right. With steep 512, x = 10 and y = 3, y_at is 5, while the
    // crossing was at x = 6.
    int32_t y_at = (p->yx_steep * x) >> 10;
    if (p->yx_steep > 0 ? y_at > y : y_at < y) return p->inv ? RES_FULL : RES_TRANSP;
    // The same test at the right end: the line has not reached this row yet, so the whole span
    // lies to its left.
    y_at = (p->yx_steep * (x + len)) >> 10;
    if (p->yx_steep > 0 ? y_at < y : y_at > y) return p->inv ? RES_TRANSP : RES_FULL;
    // Finds the leftmost x at which the line enters the row, with 8 fraction bits. A line that
    // goes down to the right enters through the row's top edge at y, one that goes up enters
    // through the bottom edge at y + 1.
    int32_t yy = p->yx_steep > 0 ? y : y + 1;
    int32_t xe = ((yy * 256) * p->xy_steep) >> 10;
    int32_t xei = xe >> 8, xef = xe & 0xFF;
    int32_t spx = p->spx;
    // px_h is the height of coverage left at the right border of the first pixel. The line drops
    // spx per column, and only 255 - xef of this column is crossed. With xef = 128 and spx = 128
    // it becomes 192, and the pixel loses the triangle (127 * 63) >> 9 = 15, giving 240.
    int32_t px_h = xef == 0 ? 255 : 255 - (((255 - xef) * spx) >> 8);
    int32_t k = xei - x;
    if (xef != 0) {
        int32_t m = 255 - (((255 - xef) * (255 - px_h)) >> 9);
        mix_at(buf, k, len, p->inv ? 255 - m : m);
        k++;
    }
    // Each full column takes the mean height across it, then px_h falls by spx. For a slope of 1/2
    // that starts on a column border, the loop writes 255 - 64 = 191 and leaves px_h at 127; the
    // closing triangle below then gives (254 * 127) >> 9 = 63.
    while (px_h > spx) {
        int32_t m = px_h - (spx >> 1);
        mix_at(buf, k, len, p->inv ? 255 - m : m);
        px_h -= spx;
        k++;
        if (k >= len) break;
    }
    if (k >= 0 && k < len) {
        int32_t x_inters = (px_h * p->xy_steep) >> 10;
        int32_t m = (x_inters * px_h) >> 9;
        if (p->yx_steep < 0) m = 255 - m;
        if (p->inv) m = 255 - m;
        mix_at(buf, k, len, m);
    }
    // The edge pixels are mixed by now and the rest is cleared outright. Keeping the right side
    // clears what lies before the first edge pixel, keeping the left side clears what follows the
    // last one. An edge that lies wholly outside on the kept side makes the span transparent.
    if (p->inv) {
        k = xei - x;
        if (k > len) return RES_TRANSP;
        if (k >= 0) zero(buf, k);
    } else {
        k++;
        if (k < 0) return RES_TRANSP;
        if (k <= len) zero(buf + k, len - k);
    }
    return RES_CHANGED;
}

static res_t line_steep(uint8_t *buf, int32_t x, int32_t y, int32_t len, nu_draw_sw_mask_line_param_t *p) {
    // This path gets lines with |dx| <= |dy|, the exact diagonal included, so one row touches at
    // most two columns. For a positive slope x_at is rounded up before the test, so a crossing
    // partway through the pixel just before the span does not count as short of it by more than it
    // is.
    int32_t x_at = (p->xy_steep * y) >> 10;
    if (p->xy_steep > 0) x_at++;
    if (x_at < x) return p->inv ? RES_FULL : RES_TRANSP;
    x_at = (p->xy_steep * y) >> 10;
    if (x_at > x + len) return p->inv ? RES_TRANSP : RES_FULL;
    // x where the line meets the top and the bottom edge of the row, each split into a column and
    // 8 fraction bits. With xy_steep = 512, row 0 runs from 0 to 128 in one column and gets (0 +
    // 128) >> 1 = 64. Row 1 runs from 128 to 256 and so ends in the next column.
    int32_t xs = ((y * 256) * p->xy_steep) >> 10, xsi = xs >> 8, xsf = xs & 0xFF;
    int32_t xe = (((y + 1) * 256) * p->xy_steep) >> 10, xei = xe >> 8, xef = xe & 0xFF;
    int32_t k = xsi - x;
    // A line leaning left that starts exactly on a column border never enters column xsi. It is
    // treated as starting at the right end of the column before, which turns it into the
    // one-column case. With xy_steep = -512 on row 0 the ends become 255 and 128, so the mean is
    // 191.
    if (xsi != xei && p->xy_steep < 0 && xsf == 0) {
        xsf = 0xFF;
        xsi = xei;
        k--;
    }
    if (xsi == xei) {
        int32_t m = (xsf + xef) >> 1;
        mix_at(buf, k, len, p->inv ? 255 - m : m);
        if (p->inv) {
            k = xsi - x;
            if (k >= len) return RES_TRANSP;
            if (k >= 0) zero(buf, k);
        } else {
            k++;
            if (k > len) k = len;
            if (k == 0) return RES_TRANSP;
            if (k > 0) zero(buf + k, len - k);
        }
    } else if (p->xy_steep < 0) {
        // The line leaves column xsi through its left border at height y_inters. Above that height
        // it cuts a triangle from this pixel, and below it cuts one from the pixel to the left; a
        // product shifted by 9 is half of base times height in 8-bit units.
        int32_t y_inters = (xsf * (-p->yx_steep)) >> 10;
        int32_t m = (y_inters * xsf) >> 9;
        mix_at(buf, k, len, p->inv ? 255 - m : m);
        int32_t x_inters = ((255 - y_inters) * (-p->xy_steep)) >> 10;
        m = 255 - (((255 - y_inters) * x_inters) >> 9);
        mix_at(buf, k - 1, len, p->inv ? 255 - m : m);
        if (p->inv) {
            k = xsi - x - 1;
            if (k > 0 && k <= len) zero(buf, k);
        } else {
            k = k + 1;
            if (k > len) return RES_FULL;
            if (k >= 0) zero(buf + k, len - k);
        }
    } else {
        // Mirror of the case above: the line leaves through the right border, so the second pixel
        // is k + 1 and clearing for the left side starts at k + 2. With xy_steep = 512 on row 1,
        // y_inters is 254 and the two pixels get 192 and 0.
        int32_t y_inters = ((255 - xsf) * p->yx_steep) >> 10;
        int32_t m = 255 - ((y_inters * (255 - xsf)) >> 9);
        mix_at(buf, k, len, p->inv ? 255 - m : m);
        int32_t x_inters = ((255 - y_inters) * p->xy_steep) >> 10;
        m = ((255 - y_inters) * x_inters) >> 9;
        mix_at(buf, k + 1, len, p->inv ? 255 - m : m);
        if (p->inv) {
            k = xsi - x;
            if (k > len) return RES_TRANSP;
            if (k >= 0) zero(buf, k);
        } else {
            k += 2;
            if (k > len) k = len;
            if (k == 0) return RES_TRANSP;
            if (k > 0) zero(buf + k, len - k);
        }
    }
    return RES_CHANGED;
}

static res_t line_cb(uint8_t *buf, int32_t abs_x, int32_t abs_y, int32_t len, void *vp) {
    nu_draw_sw_mask_line_param_t *p = static_cast<nu_draw_sw_mask_line_param_t *>(vp);
    int32_t x = abs_x - p->origo.x, y = abs_y - p->origo.y;
    uint8_t side = p->cfg.side;
    // A slope of zero covers lines parallel to an axis, slopes too small for 10 fraction bits, and
    // two equal points, which count as vertical because flat is false. The sloped routines are not
    // used for them.
    if (p->steep == 0) {
        if (p->flat) {
            if (side == NU_DRAW_SW_MASK_LINE_SIDE_LEFT || side == NU_DRAW_SW_MASK_LINE_SIDE_RIGHT) return RES_FULL;
            if (side == NU_DRAW_SW_MASK_LINE_SIDE_TOP && y < 0) return RES_FULL;
            if (side == NU_DRAW_SW_MASK_LINE_SIDE_BOTTOM && y > 0) return RES_FULL;
            return RES_TRANSP;
        }
        if (side == NU_DRAW_SW_MASK_LINE_SIDE_TOP || side == NU_DRAW_SW_MASK_LINE_SIDE_BOTTOM) return RES_FULL;
        if (side == NU_DRAW_SW_MASK_LINE_SIDE_RIGHT && x > 0) return RES_FULL;
        if (side == NU_DRAW_SW_MASK_LINE_SIDE_LEFT) {
            if (x + len < 0) return RES_FULL;
            // k is the line's own column within the span. The left side clears from that column
            // on, while the right side below clears only up to it, so the column belongs to the
            // right side.
            int32_t k = -x;
            if (k < 0) return RES_TRANSP;
            if (k < len) zero(buf + k, len - k);
            return RES_CHANGED;
        }
        if (x + len < 0) return RES_TRANSP;
        int32_t k = -x;
        if (k < 0) k = 0;
        if (k >= len) return RES_TRANSP;
        zero(buf, k);
        return RES_CHANGED;
    }
    return p->flat ? line_flat(buf, x, y, len, p) : line_steep(buf, x, y, len, p);
}

void nu_draw_sw_mask_line_points_init(nu_draw_sw_mask_line_param_t *p, int32_t p1x, int32_t p1y, int32_t p2x,
                                      int32_t p2y, nu_draw_sw_mask_line_side_t side) {
    nu_memset(p, 0, sizeof *p);
    // line_cb passes only rows strictly below the origin for the bottom side. Moving a horizontal
    // line up by one keeps the given row: for y = 10 the origin becomes 9, so row 10 passes and
    // row 9 does not. The top side of the same line ends at row 9, so the two sides meet without
    // overlap.
    if (p1y == p2y && side == NU_DRAW_SW_MASK_LINE_SIDE_BOTTOM) p1y--, p2y--;
    // Puts the upper point first. dy is then never negative, and the sign of both slopes comes
    // from dx alone, which the inversion rules below depend on.
    if (p1y > p2y) {
        int32_t t = p2x;
        p2x = p1x, p1x = t;
        t = p2y;
        p2y = p1y, p1y = t;
    }
    p->cfg.p1 = {p1x, p1y};
    p->cfg.p2 = {p2x, p2y};
    p->cfg.side = side;
    p->origo = p->cfg.p1;
    p->dsc.cb = line_cb;
    p->dsc.type = NU_DRAW_SW_MASK_TYPE_LINE;
    int32_t dx = p2x - p1x, dy = p2y - p1y;
    p->flat = (dx < 0 ? -dx : dx) > (dy < 0 ? -dy : dy);
    // Slopes carry 10 fraction bits: dx = 4 and dy = 3 give (262144 * 3) >> 10 = 768, which is
    // 0.75 * 1024. A slope that would divide by zero stays 0 from the memset.
    if (dx != 0) p->yx_steep = ((1048576 / dx) * dy) >> 10;
    if (dy != 0) p->xy_steep = ((1048576 / dy) * dx) >> 10;
    p->steep = p->flat ? p->yx_steep : p->xy_steep;
    // Change of coverage per pixel along the line, always positive. A steepness of 1024 is one
    // whole pixel, or 256 coverage steps, hence the quarter.
    p->spx = p->steep >> 2;
    if (p->steep < 0) p->spx = -p->spx;
    // The line routines work out the coverage left of the line, and inv turns it into the right
    // side. Above a line that falls to the right is its right side, above one that rises is its
    // left side, so top and bottom depend on the sign of the slope.
    switch (side) {
    case NU_DRAW_SW_MASK_LINE_SIDE_LEFT: p->inv = 0; break;
    case NU_DRAW_SW_MASK_LINE_SIDE_RIGHT: p->inv = 1; break;
    case NU_DRAW_SW_MASK_LINE_SIDE_TOP: p->inv = p->steep > 0 ? 1 : 0; break;
    default: p->inv = p->steep > 0 ? 0 : 1; break;
    }
}

void nu_draw_sw_mask_line_param_angle_init(nu_draw_sw_mask_line_param_t *p, int32_t px, int32_t py, int16_t angle,
                                           nu_draw_sw_mask_line_side_t side) {
    // A line through the point is the same in both directions, so 270 can be handled as 90. The
    // side argument, not the angle, tells which half is kept.
    if (angle > 180) angle -= 180;
    int32_t p2x = (nu_trigo_sin((int16_t)(angle + 90)) >> 5) + px;
    int32_t p2y = (nu_trigo_sin(angle) >> 5) + py;
    nu_draw_sw_mask_line_points_init(p, px, py, p2x, p2y, side);
}

// ---- angle ----

static res_t run_part(uint8_t *buf, int32_t abs_x, int32_t abs_y, int32_t len, nu_draw_sw_mask_line_param_t *l) {
    // line_cb may answer TRANSP without touching the buffer. Here only part of the span is handled
    // and the other part may still show, so the bytes themselves have to be cleared.
    res_t r = line_cb(buf, abs_x, abs_y, len, l);
    if (r == RES_TRANSP) zero(buf, len);
    return r;
}

static int32_t clamp_by_angle(int32_t v, int32_t angle, int32_t lo_neg, int32_t hi_neg) {
    // v is a column offset from the vertex. An angle that points right cannot have a negative
    // offset and one that points left cannot have a positive one, so such a value is pulled back
    // to the vertex column. The right-pointing range is passed in, as it differs between the lower
    // and the upper half.
    if (v < 0 && angle >= lo_neg && angle <= hi_neg) return 0;
    if (v > 0 && angle >= 91 && angle <= 269) return 0;
    return v;
}

static res_t angle_cb(uint8_t *buf, int32_t abs_x, int32_t abs_y, int32_t len, void *vp) {
    nu_draw_sw_mask_angle_param_t *p = static_cast<nu_draw_sw_mask_angle_param_t *>(vp);
    int32_t rel_y = abs_y - p->cfg.vertex_p.y, rel_x = abs_x - p->cfg.vertex_p.x;
    int32_t sa = p->cfg.start_angle, ea = p->cfg.end_angle;
    // Both angles lie in one half and the start comes after the end, so the sector goes the long
    // way round and leaves out just a wedge in that half. From 120 to 60 the gap is 60..120, below
    // the vertex. Running both lines over the full span would blank each other's side, so the span
    // is split inside the gap.
    bool lower = sa > 0 && sa < 180 && ea > 0 && ea < 180 && sa > ea;
    bool upper = sa > 180 && ea > 180 && sa > ea;
    if (lower || upper) {
        if (lower && abs_y < p->cfg.vertex_p.y) return RES_FULL;
        if (upper && abs_y > p->cfg.vertex_p.y) return RES_FULL;
        nu_draw_sw_mask_line_param_t *first_l = lower ? &p->start_line : &p->end_line;
        nu_draw_sw_mask_line_param_t *second_l = lower ? &p->end_line : &p->start_line;
        int32_t lo = lower ? 1 : 271, hi = lower ? 90 : 359;
        // The split is midway between the two borders on this row. Take xy_steep -512 for the
        // first line and 512 for the second, ten rows down, in a span starting 50 left of the
        // vertex: far is 5, near is -6 and is clamped to 0, so split is 0 + 2 + 50 = 52. Pixels
        // 0..51 go to the first line, the others to the second.
        int32_t far = (rel_y * second_l->xy_steep) >> 10;
        int32_t near = ((rel_y + 1) * first_l->xy_steep) >> 10;
        near = clamp_by_angle(near, sa, lo, hi);
        near = clamp_by_angle(near, ea, lo, hi);
        int32_t split = near + ((far - near) >> 1) - rel_x;
        if (split > len) split = len;
        res_t r1 = RES_FULL, r2 = RES_FULL;
        if (split >= 1) r1 = run_part(buf, abs_x, abs_y, split, first_l);
        if (split < 0) split = 0;
        if (split < len) r2 = run_part(buf + split, abs_x + split, abs_y, len - split, second_l);
        return r1 == r2 ? r1 : RES_CHANGED;
    }
    // Here each border acts only on the half its ray points into and is UNKNOWN on the other. Two
    // UNKNOWNs mean the sector does not reach this row: from 45 to 135, rows above the vertex are
    // transparent. Where both lines do act, they mix into the same buffer, which leaves what both
    // keep.
    bool above = abs_y < p->cfg.vertex_p.y;
    res_t r1, r2;
    if (sa == 180) r1 = above ? RES_FULL : RES_UNKNOWN;
    else if (sa == 0) r1 = above ? RES_UNKNOWN : RES_FULL;
    else if (sa < 180) r1 = above ? RES_UNKNOWN : line_cb(buf, abs_x, abs_y, len, &p->start_line);
    else r1 = !above ? RES_UNKNOWN : line_cb(buf, abs_x, abs_y, len, &p->start_line);
    if (ea == 180) r2 = above ? RES_UNKNOWN : RES_FULL;
    else if (ea == 0) r2 = above ? RES_FULL : RES_UNKNOWN;
    else if (ea < 180) r2 = above ? RES_UNKNOWN : line_cb(buf, abs_x, abs_y, len, &p->end_line);
    else r2 = !above ? RES_UNKNOWN : line_cb(buf, abs_x, abs_y, len, &p->end_line);
    if (r1 == RES_TRANSP || r2 == RES_TRANSP || (r1 == RES_UNKNOWN && r2 == RES_UNKNOWN)) return RES_TRANSP;
    if (r1 == RES_FULL && r2 == RES_FULL) return RES_FULL;
    return RES_CHANGED;
}

void nu_draw_sw_mask_angle_init(nu_draw_sw_mask_angle_param_t *p, int32_t vx, int32_t vy, int32_t start_angle,
                                int32_t end_angle) {
    // Angles are clamped, not wrapped, so 360 becomes 359 and a negative angle becomes 0.
    if (start_angle < 0) start_angle = 0;
    if (start_angle > 359) start_angle = 359;
    if (end_angle < 0) end_angle = 0;
    if (end_angle > 359) end_angle = 359;
    p->cfg.vertex_p = {vx, vy};
    p->cfg.start_angle = start_angle;
    p->cfg.end_angle = end_angle;
    p->dsc.cb = angle_cb;
    p->dsc.type = NU_DRAW_SW_MASK_TYPE_ANGLE;
    // A sector passing through 0 gets a full turn added: from 350 to 10 gives 20.
    p->delta_deg = (uint16_t)(end_angle >= start_angle ? end_angle - start_angle : end_angle - start_angle + 360);
    // Angles grow from right through down to left, then through up. Past a start ray in the lower
    // half the sector therefore lies to the left, and past one in the upper half to the right; the
    // end ray keeps the opposite side.
    nu_draw_sw_mask_line_param_angle_init(&p->start_line, vx, vy, (int16_t)start_angle,
                                          start_angle > 179 ? NU_DRAW_SW_MASK_LINE_SIDE_RIGHT
                                                            : NU_DRAW_SW_MASK_LINE_SIDE_LEFT);
    nu_draw_sw_mask_line_param_angle_init(&p->end_line, vx, vy, (int16_t)end_angle,
                                          end_angle <= 179 ? NU_DRAW_SW_MASK_LINE_SIDE_RIGHT
                                                           : NU_DRAW_SW_MASK_LINE_SIDE_LEFT);
}

// ---- radius and the circle cache ----

// Traces the quarter circle of radius r into the entry's buffer.
static void circle_calc(_nu_draw_sw_mask_radius_circle_dsc_t *c, int32_t r) {
    // One block of 6r + 6 bytes holds three tables: 2r + 2 coverage bytes, then two arrays of r +
    // 1 16-bit values. For r = 8 they start at 0, 18 and 36 and end at 54. The allocation in
    // nu_draw_sw_mask_radius_param_init must keep to this size.
    c->cir_opa = c->buf;
    c->opa_start_on_y = reinterpret_cast<uint16_t *>(c->buf + 2 * r + 2);
    c->x_start_on_y = reinterpret_cast<uint16_t *>(c->buf + 4 * r + 4);
    if (r == 1) {
        c->cir_opa[0] = 180;
        c->opa_start_on_y[0] = 0;
        c->opa_start_on_y[1] = 1;
        c->x_start_on_y[0] = 0;
        return;
    }
    // Points (x, y, coverage) on the collected heap while they are sorted out.
    int32_t cap = 4 * r + 8;
    int32_t *px = static_cast<int32_t *>(nu_malloc(sizeof(int32_t) * 2 * cap));
    int32_t *py = px + cap;
    uint8_t *po = static_cast<uint8_t *>(nu_malloc(cap));
    int32_t n = 0;
    auto add = [&](int32_t x, int32_t y, int32_t o) {
        if (n < cap) px[n] = x, py[n] = y, po[n] = (uint8_t)o, n++;
    };
    // Walks an eighth of a circle at four times the radius, so four steps of y make one pixel row.
    // The loop stops at the diagonal and drops an unfinished group of four.
    int32_t x = 4 * r, y = 0, t = 1 - 4 * r, row = 0;
    for (;;) {
        int32_t xv[4], got = 0;
        for (; got < 4 && y <= x; got++) {
            xv[got] = x;
            if (t <= 0) t += 2 * y + 3;
            else t += 2 * (y - x) + 5, x--;
            y++;
        }
        if (got < 4) break;
        int32_t xi[4], xf[4];
        for (int i = 0; i < 4; i++) xi[i] = xv[i] >> 2, xf[i] = xv[i] & 3;
        // Each step adds the quarters of a pixel it covers, 16 per quarter. For r = 8, row 1 has
        // the ends 32, 32, 31, 31: pixel 8 gets 0, and pixel 7 gets (8 + 3 + 3) * 16 = 224. The
        // branches differ in which step moves to the next column; the steps before it fill the
        // inner pixel by 4 quarters each.
        if (xi[0] == xi[1] && xi[1] == xi[2] && xi[2] == xi[3]) {
            add(xi[0], row, (xf[0] + xf[1] + xf[2] + xf[3]) * 16);
        } else if (xi[0] != xi[1]) {
            add(xi[0], row, xf[0] * 16);
            add(xi[0] - 1, row, (4 + xf[1] + xf[2] + xf[3]) * 16);
        } else if (xi[1] != xi[2]) {
            add(xi[0], row, (xf[0] + xf[1]) * 16);
            add(xi[0] - 1, row, (8 + xf[2] + xf[3]) * 16);
        } else {
            add(xi[0], row, (xf[0] + xf[1] + xf[2]) * 16);
            add(xi[0] - 1, row, (12 + xf[3]) * 16);
        }
        row++;
    }
    // 723 / 1024 approximates the cosine of 45 degrees, giving the pixel where the arc meets the
    // diagonal. It is added unless the walk ended on it. For r = 8, mid is 5784, so the pixel is
    // (5, 5) with fraction 664 and coverage (15 - 3) * 16 = 192.
    int32_t mid = r * 723, mi = mid >> 10, f = mid & 1023;
    if (n == 0 || px[n - 1] != mi || py[n - 1] != mi) {
        int32_t o = f <= 512 ? ((f * f) >> 15) * 16 : (15 - (((1024 - f) * (1024 - f)) >> 15)) * 16;
        add(mi, mi, o);
    }
    // The other eighth is the first with x and y swapped. Going backwards keeps the rows rising,
    // as the single pass below needs, and starting at n - 2 avoids a second diagonal pixel.
    for (int32_t i = n - 2; i >= 0; i--) add(py[i], px[i], po[i]);
    // Rows 0 .. r - 1: index of each row's first value and its smallest x.
    int32_t room = 2 * r + 2, i = 0;
    for (int32_t yy = 0; yy < r; yy++) {
        c->opa_start_on_y[yy] = (uint16_t)(i < room ? i : room);
        int32_t xmin = 0x7FFF;
        for (; i < n && py[i] == yy; i++) {
            if (i < room) c->cir_opa[i] = po[i];
            if (px[i] < xmin) xmin = px[i];
        }
        while (i < n && py[i] < yy) i++;
        c->x_start_on_y[yy] = (uint16_t)(xmin == 0x7FFF ? 0 : xmin);
    }
    // End mark for the last row, so a row's count is always the next start minus its own.
    c->opa_start_on_y[r] = (uint16_t)(i < room ? i : room);
    nu_free(px);
    nu_free(po);
}

static res_t radius_cb(uint8_t *buf, int32_t abs_x, int32_t abs_y, int32_t len, void *vp) {
    nu_draw_sw_mask_radius_param_t *p = static_cast<nu_draw_sw_mask_radius_param_t *>(vp);
    const nu_area_t *rc = &p->cfg.rect;
    int32_t radius = p->cfg.radius;
    bool outer = p->cfg.outer;
    if (abs_y < rc->y1 || abs_y > rc->y2) return outer ? RES_FULL : RES_TRANSP;
    // No arc crosses the span here: it stays between the corner columns, or the row lies between
    // the corner rows. With radius 0 every row inside the rectangle ends up in this branch, which
    // is why the NULL circle is never read.
    if ((abs_x >= rc->x1 + radius && abs_x + len - 1 <= rc->x2 - radius) ||
        (abs_y >= rc->y1 + radius && abs_y <= rc->y2 - radius)) {
        if (!outer) {
            int32_t last = rc->x1 - abs_x;
            if (last > len) return RES_TRANSP;
            if (last >= 0) zero(buf, last);
            int32_t first = rc->x2 - abs_x + 1;
            if (first <= 0) return RES_TRANSP;
            if (first < len) zero(buf + first, len - first);
            return last == 0 && first == len ? RES_FULL : RES_CHANGED;
        }
        int32_t first = rc->x1 - abs_x;
        if (first < 0) first = 0;
        if (first <= len) {
            int32_t cnt = rc->x2 - abs_x - first + 1;
            // cnt turns negative when the rectangle ends left of the span; zero() then does
            // nothing.
            if (first + cnt > len) cnt = len - first;
            zero(buf + first, cnt);
        }
        return RES_CHANGED;
    }
    int32_t k = rc->x1 - abs_x, w = nu_area_get_width(rc), h = nu_area_get_height(rc);
    // Row of the quarter circle, counted from the arc's centre: the rectangle's first and last
    // rows both give radius - 1, the rows nearest the straight part give 0.
    int32_t cy = abs_y < rc->y1 + radius ? radius - (abs_y - rc->y1) - 1 : (abs_y - rc->y1) - (h - radius);
    const _nu_draw_sw_mask_radius_circle_dsc_t *c = p->circle;
    int32_t start = c->opa_start_on_y[cy], n = c->opa_start_on_y[cy + 1] - start, xs = c->x_start_on_y[cy];
    const uint8_t *vals = c->cir_opa + start;
    // One stored row serves both corners, mirrored. Values are stored from the outermost x
    // inwards, hence the reversed index. For radius 8, width 40 and a span starting at the
    // rectangle, the top row has xs = 1 and four values: pixels 33..36 get 224, 160, 64, 0, and so
    // do 6 down to 3. The inner mask then clears 0..2 and everything from 37.
    int32_t right = k + w - radius + xs, left = k + radius - xs - 1;
    for (int32_t i = 0; i < n; i++) {
        uint8_t v = vals[n - 1 - i];
        if (outer) v = (uint8_t)(255 - v);
        if (right + i >= 0 && right + i < len) buf[right + i] = nu_sw_mask_opa_mix(v, buf[right + i]);
        if (left - i >= 0 && left - i < len) buf[left - i] = nu_sw_mask_opa_mix(v, buf[left - i]);
    }
    auto clamp = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; };
    if (!outer) {
        int32_t from = clamp(right + n, 0, len);
        zero(buf + from, len - from);
        zero(buf, clamp(left - n + 1, 0, len));
    } else {
        int32_t from = clamp(left + 1, 0, len);
        zero(buf + from, clamp(right - from, 0, len - from));
    }
    return RES_CHANGED;
}

// Radii below 16 add 1 per use, larger ones more, such as 10 for 160. At equal use a big circle
// thus outlasts a small one in the cache.
static int32_t life_step(int32_t radius) { return radius < 16 ? 1 : radius / 16; }

void nu_draw_sw_mask_radius_param_init(nu_draw_sw_mask_radius_param_t *p, const nu_area_t *rect, int32_t radius,
                                       bool inv) {
    int32_t w = nu_area_get_width(rect), h = nu_area_get_height(rect);
    int32_t short_side = (w < h ? w : h) / 2;
    // With at most half the shorter side, the arcs of opposite corners cannot overlap, which the
    // row choice in radius_cb relies on.
    if (radius > short_side) radius = short_side;
    if (radius < 0) radius = 0;
    nu_memset(p, 0, sizeof *p);
    p->cfg.rect = *rect;
    p->cfg.radius = radius;
    p->cfg.outer = inv ? 1 : 0;
    p->dsc.cb = radius_cb;
    p->dsc.type = NU_DRAW_SW_MASK_TYPE_RADIUS;
    if (radius == 0) return;
    // The lock is held through the tracing too, so another thread cannot find an entry whose
    // tables are still being filled.
    nu_mutex_lock(&NU_STATE->draw_info.circle_cache_mutex);
    nu_draw_sw_circle_cache_t *cache = NU_STATE->circle_cache;
    for (int i = 0; i < 4; i++) {
        if (cache[i].radius == radius) {
            cache[i].used_cnt++;
            cache[i].life += life_step(radius);
            if (cache[i].life > 1000) cache[i].life = 1000;
            p->circle = &cache[i];
            nu_mutex_unlock(&NU_STATE->draw_info.circle_cache_mutex);
            return;
        }
    }
    // Only an entry with no users may be replaced, since its buffer is freed below; among those
    // the one with the lowest life goes. When all four are in use, the mask gets a record of its
    // own, marked by a life of -1 so that nu_draw_sw_mask_free_param can tell it apart.
    nu_draw_sw_circle_cache_t *e = NULL;
    for (int i = 0; i < 4; i++)
        if (cache[i].used_cnt == 0 && (e == NULL || cache[i].life < e->life)) e = &cache[i];
    if (e == NULL) {
        e = static_cast<nu_draw_sw_circle_cache_t *>(nu_malloc_zeroed(sizeof *e));
        e->life = -1;
    } else {
        e->used_cnt = 1;
        e->life = life_step(radius) > 1000 ? 1000 : life_step(radius);
    }
    nu_free(e->buf);
    e->buf = NULL;
    // Radius 0 matches no lookup, so the entry cannot be found until the new tables are complete.
    e->radius = 0;
    e->buf = static_cast<uint8_t *>(nu_malloc(6 * radius + 6));
    circle_calc(e, radius);
    e->radius = radius;
    p->circle = e;
    nu_mutex_unlock(&NU_STATE->draw_info.circle_cache_mutex);
}

static bool is_cache_entry(const nu_draw_sw_circle_cache_t *e) {
    return e >= NU_STATE->circle_cache && e < NU_STATE->circle_cache + 4;
}

// Accepts any mask type, but only radius masks hold something to give back. Clearing p->circle
// makes a second call harmless to the use count.
void nu_draw_sw_mask_free_param(void *vp) {
    _nu_draw_sw_mask_common_dsc_t *d = static_cast<_nu_draw_sw_mask_common_dsc_t *>(vp);
    if (d->type != NU_DRAW_SW_MASK_TYPE_RADIUS) return;
    nu_draw_sw_mask_radius_param_t *p = static_cast<nu_draw_sw_mask_radius_param_t *>(vp);
    nu_draw_sw_circle_cache_t *c = p->circle;
    if (c == NULL) return;
    nu_mutex_lock(&NU_STATE->draw_info.circle_cache_mutex);
    if (c->life < 0 && !is_cache_entry(c)) {
        // A circle of its own: its buffer goes at once, the emptied record
        // to the collector, since a script may have read it from the param.
        nu_free(c->buf);
        memset(c, 0, sizeof *c);
    } else if (c->used_cnt > 0) {
        c->used_cnt--;
    }
    p->circle = NULL;
    nu_mutex_unlock(&NU_STATE->draw_info.circle_cache_mutex);
}

// Frees the tables whatever their use counts and takes no lock, so no radius mask may still be
// using a cached circle.
void nu_draw_sw_mask_circle_cache_clear(void) {
    for (int i = 0; i < 4; i++) {
        nu_free(NU_STATE->circle_cache[i].buf);
        nu_memset(&NU_STATE->circle_cache[i], 0, sizeof NU_STATE->circle_cache[i]);
    }
}

// Drops all claims but keeps the traced circles for later hits. Any entry may be retraced for
// another radius afterwards, so masks set up earlier must not be applied again.
void nu_draw_sw_mask_release_held(void) {
    for (int i = 0; i < 4; i++) NU_STATE->circle_cache[i].used_cnt = 0;
}

// ---- fade and map ----

static res_t fade_cb(uint8_t *buf, int32_t abs_x, int32_t abs_y, int32_t len, void *vp) {
    nu_draw_sw_mask_fade_param_t *p = static_cast<nu_draw_sw_mask_fade_param_t *>(vp);
    const nu_area_t *c = &p->cfg.coords;
    // Outside its area a fade leaves the coverage alone, whereas an inner radius mask blanks what
    // lies outside.
    if (abs_y < c->y1 || abs_y > c->y2) return RES_FULL;
    if (abs_x + len < c->x1 || abs_x > c->x2) return RES_FULL;
    // Cuts the span after x2, which is inclusive: abs_x = 10, len = 20 and x2 = 24 leave 20 - 5 =
    // 15 pixels, 10..24.
    if (abs_x + len > c->x2) len -= abs_x + len - c->x2 - 1;
    if (abs_x < c->x1) {
        int32_t skip = c->x1 - abs_x;
        buf += skip;
        len -= skip;
    }
    if (len <= 0) return RES_FULL;
    int32_t opa;
    if (abs_y <= p->cfg.y_top) opa = p->cfg.opa_top;
    else if (abs_y >= p->cfg.y_bottom) opa = p->cfg.opa_bottom;
    else
        opa = p->cfg.opa_top + (((abs_y - p->cfg.y_top) * (p->cfg.opa_bottom - p->cfg.opa_top)) >> 8) /
                                   (p->cfg.y_bottom - p->cfg.y_top + 1);
    for (int32_t i = 0; i < len; i++) buf[i] = nu_sw_mask_opa_mix(buf[i], (uint8_t)opa);
    return RES_CHANGED;
}

void nu_draw_sw_mask_fade_init(nu_draw_sw_mask_fade_param_t *p, const nu_area_t *coords, nu_opa_t opa_top,
                               int32_t y_top, nu_opa_t opa_bottom, int32_t y_bottom) {
    p->cfg.coords = *coords;
    p->cfg.opa_top = opa_top;
    p->cfg.opa_bottom = opa_bottom;
    p->cfg.y_top = y_top;
    p->cfg.y_bottom = y_bottom;
    p->dsc.cb = fade_cb;
    p->dsc.type = NU_DRAW_SW_MASK_TYPE_FADE;
}

static res_t map_cb(uint8_t *buf, int32_t abs_x, int32_t abs_y, int32_t len, void *vp) {
    nu_draw_sw_mask_map_param_t *p = static_cast<nu_draw_sw_mask_map_param_t *>(vp);
    const nu_area_t *c = &p->cfg.coords;
    if (abs_y < c->y1 || abs_y > c->y2) return RES_FULL;
    if (abs_x + len < c->x1 || abs_x > c->x2) return RES_FULL;
    int32_t w = nu_area_get_width(c);
    const uint8_t *row = p->cfg.map + (abs_y - c->y1) * w;
    if (abs_x + len > c->x2) len -= abs_x + len - c->x2 - 1;
    // Either the buffer or the map row is advanced, so both start at the same screen column. With
    // x1 = 10, a span at 4 skips 6 buffer bytes and one at 13 skips 3 map bytes.
    if (abs_x < c->x1) {
        int32_t skip = c->x1 - abs_x;
        buf += skip;
        len -= skip;
    } else {
        row += abs_x - c->x1;
    }
    for (int32_t i = 0; i < len; i++) buf[i] = nu_sw_mask_opa_mix(buf[i], row[i]);
    return RES_CHANGED;
}

// The map is kept by pointer and must outlive the mask. It needs one byte per pixel of coords,
// with rows packed at exactly the area's width.
void nu_draw_sw_mask_map_init(nu_draw_sw_mask_map_param_t *p, const nu_area_t *coords, const uint8_t *map) {
    p->cfg.coords = *coords;
    p->cfg.map = map;
    p->dsc.cb = map_cb;
    p->dsc.type = NU_DRAW_SW_MASK_TYPE_MAP;
}
