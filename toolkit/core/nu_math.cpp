// Areas, points, fixed-point maths, colours and palettes.
#include "toolkit/core/nu_math.h"
#include "toolkit/core/nu_state.h"

// Areas.

void nu_area_set(nu_area_t *area, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    area->x1 = x1;
    area->y1 = y1;
    area->x2 = x2;
    area->y2 = y2;
}
void nu_area_copy(nu_area_t *dst, const nu_area_t *src) { *dst = *src; }
// Both edges belong to the area, hence the + 1: x1 = 10 and x2 = 19 give a width of 10.
int32_t nu_area_get_width(const nu_area_t *area) { return area->x2 - area->x1 + 1; }
int32_t nu_area_get_height(const nu_area_t *area) { return area->y2 - area->y1 + 1; }
// Keeps x1 fixed and moves the right edge. A width of 0 puts x2 one left of x1, which is how an
// empty area looks here.
void nu_area_set_width(nu_area_t *area, int32_t w) { area->x2 = area->x1 + w - 1; }
void nu_area_set_height(nu_area_t *area, int32_t h) { area->y2 = area->y1 + h - 1; }
// The product is taken in uint32_t, so it wraps once the area reaches 2^32 pixels.
uint32_t nu_area_get_size(const nu_area_t *area) {
    return (uint32_t)nu_area_get_width(area) * (uint32_t)nu_area_get_height(area);
}
// The extra is applied on both sides, so the width grows by twice w_extra. Negative values shrink
// the area and can invert it.
void nu_area_increase(nu_area_t *area, int32_t w_extra, int32_t h_extra) {
    area->x1 -= w_extra;
    area->x2 += w_extra;
    area->y1 -= h_extra;
    area->y2 += h_extra;
}
void nu_area_move(nu_area_t *area, int32_t dx, int32_t dy) {
    area->x1 += dx;
    area->x2 += dx;
    area->y1 += dy;
    area->y2 += dy;
}

static inline int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }
static inline int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }

// Takes the larger of the starts and the smaller of the ends: x ranges 0..9 and 5..14 give 5..9.
// res is written even when there is no overlap and is then inverted, so use it only when the
// result is true. The arguments are evaluated before anything is stored, so res may be a or b.
bool nu_area_get_overlap(nu_area_t *res, const nu_area_t *a, const nu_area_t *b) {
    nu_area_set(res, imax(a->x1, b->x1), imax(a->y1, b->y1), imin(a->x2, b->x2), imin(a->y2, b->y2));
    return res->x1 <= res->x2 && res->y1 <= res->y2;
}

// The result is the bounding box of both areas, so it also covers any gap between them.
void nu_area_get_union(nu_area_t *res, const nu_area_t *a, const nu_area_t *b) {
    nu_area_set(res, imin(a->x1, b->x1), imin(a->y1, b->y1), imax(a->x2, b->x2), imax(a->y2, b->y2));
}

// Edges are inclusive, so two areas that share a single column or row of pixels do overlap.
bool nu_area_overlaps(const nu_area_t *a, const nu_area_t *b) {
    return a->x1 <= b->x2 && a->x2 >= b->x1 && a->y1 <= b->y2 && a->y2 >= b->y1;
}

static inline bool in_rect(const nu_area_t *a, int32_t x, int32_t y) {
    return x >= a->x1 && x <= a->x2 && y >= a->y1 && y <= a->y2;
}

// Radius and centre come from the width, x1 and y1; y2 is not read, so the area is taken to be a
// square. For 0..20 the radius is 10 and the centre (10, 10): point (3, 3) gives 49 + 49 = 98,
// within 100, while (2, 3) gives 113 and is outside.
bool nu_area_point_in_circle(const nu_area_t *area, int32_t x, int32_t y) {
    int32_t r = (area->x2 - area->x1) / 2;
    int32_t dx = x - (area->x1 + r);
    int32_t dy = y - (area->y1 + r);
    return (uint32_t)(r * r) >= (uint32_t)(dx * dx) + (uint32_t)(dy * dy);
}

// The plain rectangle is tested first, then the rounding can only take points away near the
// corners.
bool nu_area_contains_point(const nu_area_t *area, const nu_point_t *p, int32_t radius) {
    if (!in_rect(area, p->x, p->y)) return false;
    if (radius <= 0) return true;
    // A radius above half the shorter side is cut down to it, so the corner squares do not reach
    // past the middle.
    int32_t r = imin(radius, imin(nu_area_get_width(area) >> 1, nu_area_get_height(area) >> 1));
    int32_t x1 = area->x1, y1 = area->y1, x2 = area->x2, y2 = area->y2;
    // Each square marks where the rounding of one corner applies; the circle with the same index
    // decides there. In a 0..99 square with radius 10, point (2, 2) lies in the first square but
    // is 8 away from the centre on both axes, and 128 exceeds 100, so it is rejected.
    const nu_area_t squares[4] = {
        {x1, y1, x1 + r, y1 + r}, {x1, y2 - r, x1 + r, y2}, {x2 - r, y2 - r, x2, y2}, {x2 - r, y1, x2, y1 + r}};
    const nu_area_t circles[4] = {{x1, y1, x1 + 2 * r, y1 + 2 * r},
                                  {x1, y2 - 2 * r, x1 + 2 * r, y2},
                                  {x2 - 2 * r, y2 - 2 * r, x2, y2},
                                  {x2 - 2 * r, y1, x2, y1 + r}};
    for (int i = 0; i < 4; i++)
        if (in_rect(&squares[i], p->x, p->y)) return nu_area_point_in_circle(&circles[i], p->x, p->y);
    // Outside the corner squares the rounding has no effect, and the rectangle test has already
    // passed.
    return true;
}

// Testing the four corners of a is enough because a rounded rectangle is convex: if it holds the
// corners, it holds what lies between them.
bool nu_area_is_inside(const nu_area_t *a, const nu_area_t *holder, int32_t radius) {
    if (a->x1 < holder->x1 || a->y1 < holder->y1 || a->x2 > holder->x2 || a->y2 > holder->y2) return false;
    if (radius == 0) return true;
    const nu_point_t corners[4] = {{a->x1, a->y1}, {a->x2, a->y1}, {a->x1, a->y2}, {a->x2, a->y2}};
    for (const nu_point_t &c : corners)
        if (!nu_area_contains_point(holder, &c, radius)) return false;
    return true;
}

bool nu_area_is_outside(const nu_area_t *a, const nu_area_t *holder, int32_t radius) {
    if (!nu_area_overlaps(a, holder)) return true;
    if (radius == 0) return false;
    const nu_point_t corners[4] = {{a->x1, a->y1}, {a->x2, a->y1}, {a->x1, a->y2}, {a->x2, a->y2}};
    for (const nu_point_t &c : corners)
        if (nu_area_contains_point(holder, &c, radius)) return false;
    return true;
}

// Returns -1 and leaves res alone when the areas do not overlap, 0 when b covers a, otherwise the
// number of strips written. The strips come in the order above, below, left, right. A b that lies
// strictly within a yields all four, so res needs room for four areas.
int8_t nu_area_subtract(nu_area_t *res, const nu_area_t *a, const nu_area_t *b) {
    if (!nu_area_overlaps(a, b)) return -1;
    if (nu_area_is_inside(a, b, 0)) return 0;
    int8_t n = 0;
    // The side strips are limited to the rows that a and b share, since the strips above and below
    // already take the full width of a.
    int32_t y1 = imax(a->y1, b->y1);
    int32_t y2 = imin(a->y2, b->y2);
    if (b->y1 > a->y1) nu_area_set(&res[n++], a->x1, a->y1, a->x2, b->y1);
    if (a->y2 - b->y2 > 0 && b->y2 < a->y2) nu_area_set(&res[n++], a->x1, b->y2, a->x2, a->y2);
    if (b->x1 > a->x1 && y2 > y1) nu_area_set(&res[n++], a->x1, y1, b->x1, y2);
    if (a->x2 - b->x2 > 0) nu_area_set(&res[n++], b->x2, y1, a->x2, y2);
    return n;
}

// The size of to_align is read before any edge is written and is kept; only its position changes.
// dx and dy are the distance from the top left corner of base to that of to_align, before the
// caller's offsets are added.
void nu_area_align(const nu_area_t *base, nu_area_t *to_align, nu_align_t align, int32_t ofs_x, int32_t ofs_y) {
    int32_t w = nu_area_get_width(to_align), h = nu_area_get_height(to_align);
    int32_t bw = nu_area_get_width(base), bh = nu_area_get_height(base);
    // Each half is truncated on its own: a width of 51 in a base of 100 gives 50 - 25 = 25, where
    // halving the difference would give 24.
    int32_t cx = bw / 2 - w / 2, cy = bh / 2 - h / 2;
    int32_t right = bw - w, bottom = bh - h;
    int32_t dx = 0, dy = 0;
    switch (align) {
    case NU_ALIGN_DEFAULT:
    case NU_ALIGN_TOP_LEFT: break;
    case NU_ALIGN_TOP_MID: dx = cx; break;
    case NU_ALIGN_TOP_RIGHT: dx = right; break;
    case NU_ALIGN_BOTTOM_LEFT: dy = bottom; break;
    case NU_ALIGN_BOTTOM_MID: dx = cx, dy = bottom; break;
    case NU_ALIGN_BOTTOM_RIGHT: dx = right, dy = bottom; break;
    case NU_ALIGN_LEFT_MID: dy = cy; break;
    case NU_ALIGN_RIGHT_MID: dx = right, dy = cy; break;
    case NU_ALIGN_CENTER: dx = cx, dy = cy; break;
    // The OUT cases place the area against the outer edge of base: with dy = -h the last row
    // becomes base->y1 - 1, directly above it. Positive offsets still move right and down,
    // whichever side is chosen.
    case NU_ALIGN_OUT_TOP_LEFT: dy = -h; break;
    case NU_ALIGN_OUT_TOP_MID: dx = cx, dy = -h; break;
    case NU_ALIGN_OUT_TOP_RIGHT: dx = right, dy = -h; break;
    case NU_ALIGN_OUT_BOTTOM_LEFT: dy = bh; break;
    case NU_ALIGN_OUT_BOTTOM_MID: dx = cx, dy = bh; break;
    case NU_ALIGN_OUT_BOTTOM_RIGHT: dx = right, dy = bh; break;
    case NU_ALIGN_OUT_LEFT_TOP: dx = -w; break;
    case NU_ALIGN_OUT_LEFT_MID: dx = -w, dy = cy; break;
    case NU_ALIGN_OUT_LEFT_BOTTOM: dx = -w, dy = bottom; break;
    case NU_ALIGN_OUT_RIGHT_TOP: dx = bw; break;
    case NU_ALIGN_OUT_RIGHT_MID: dx = bw, dy = cy; break;
    case NU_ALIGN_OUT_RIGHT_BOTTOM: dx = bw, dy = bottom; break;
    }
    to_align->x1 = base->x1 + dx + ofs_x;
    to_align->x2 = to_align->x1 + w - 1;
    to_align->y1 = base->y1 + dy + ofs_y;
    to_align->y2 = to_align->y1 + h - 1;
}

// Points.

void nu_point_set(nu_point_t *p, int32_t x, int32_t y) { p->x = x, p->y = y; }
void nu_point_precise_set(nu_point_precise_t *p, int32_t x, int32_t y) { p->x = x, p->y = y; }
void nu_point_swap(nu_point_t *p1, nu_point_t *p2) {
    nu_point_t t = *p1;
    *p1 = *p2;
    *p2 = t;
}
void nu_point_precise_swap(nu_point_precise_t *p1, nu_point_precise_t *p2) {
    nu_point_precise_t t = *p1;
    *p1 = *p2;
    *p2 = t;
}
// Both point types hold int32_t, so nothing is rounded or lost.
nu_point_precise_t nu_point_to_precise(const nu_point_t *p) { return {p->x, p->y}; }
nu_point_precise_t nu_point_precise_from_precise(const nu_point_precise_t *p) { return *p; }

// Angles are in tenths of a degree and a scale of 256 means unchanged size. The points are changed
// in place, first made relative to the pivot and moved back as each result is stored.
void nu_point_array_transform(nu_point_t *points, size_t count, int32_t angle, int32_t scale_x,
                              int32_t scale_y, const nu_point_t *pivot, bool zoom_first) {
    if (angle == 0 && scale_x == 256 && scale_y == 256) return;
    for (size_t i = 0; i < count; i++) {
        points[i].x -= pivot->x;
        points[i].y -= pivot->y;
    }
    // Pure scaling needs no sine. The shift rounds towards minus infinity, so at scale 128 an
    // offset of 3 becomes 1 but -3 becomes -2.
    if (angle == 0) {
        for (size_t i = 0; i < count; i++) {
            points[i].x = ((scale_x * points[i].x) >> 8) + pivot->x;
            points[i].y = ((scale_y * points[i].y) >> 8) + pivot->y;
        }
        return;
    }
    // Folds by a single turn, which is enough for angles from -3600 to 7200. A negative angle left
    // over would make k negative and upset the interpolation.
    if (angle > 3600) angle -= 3600;
    else if (angle < 0) angle += 3600;
    int32_t a = angle / 10, k = angle % 10;
    // The table has whole degrees, so the tenths are interpolated between neighbours, and the
    // shift by 5 turns 15 fraction bits into 10. For 455, a = 45 and k = 5: (23170 * 5 + 23571 *
    // 5) / 10 = 23370, and shifted that is 730 of 1024.
    int32_t sinv = ((nu_trigo_sin((int16_t)a) * (10 - k) + nu_trigo_sin((int16_t)(a + 1)) * k) / 10) >> 5;
    int32_t cosv = ((nu_trigo_sin((int16_t)(a + 90)) * (10 - k) + nu_trigo_sin((int16_t)(a + 91)) * k) / 10) >> 5;
    for (size_t i = 0; i < count; i++) {
        // Both old coordinates are copied first because the new y still needs the old x.
        int32_t x = points[i].x, y = points[i].y;
        if (scale_x == 256 && scale_y == 256) {
            points[i].x = ((cosv * x - sinv * y) >> 10) + pivot->x;
            points[i].y = ((sinv * x + cosv * y) >> 10) + pivot->y;
        } else if (zoom_first) {
            // Scaling before the rotation multiplies the input coordinates. The shift by 18
            // removes 10 bits of sine and 8 bits of scale. The products are int32_t, so keep
            // points near the pivot: at scale 512 and cosv 1024, an x of 4096 already reaches
            // 2^31.
            points[i].x = ((scale_x * cosv * x - scale_y * sinv * y) >> 18) + pivot->x;
            points[i].y = ((scale_x * sinv * x + scale_y * cosv * y) >> 18) + pivot->y;
        } else {
            // Here the rotated axes are scaled instead, which differs from the branch above when
            // scale_x and scale_y are unequal.
            points[i].x = ((scale_x * (cosv * x - sinv * y)) >> 18) + pivot->x;
            points[i].y = ((scale_y * (sinv * x + cosv * y)) >> 18) + pivot->y;
        }
    }
}

void nu_point_transform(nu_point_t *point, int32_t angle, int32_t scale_x, int32_t scale_y,
                        const nu_point_t *pivot, bool zoom_first) {
    nu_point_array_transform(point, 1, angle, scale_x, scale_y, pivot, zoom_first);
}

// Maths.

static const int16_t sin0_90_table[91] = {
    0, 572, 1144, 1715, 2286, 2856, 3425, 3993, 4560, 5126,
    5690, 6252, 6813, 7371, 7927, 8481, 9032, 9580, 10126, 10668,
    11207, 11743, 12275, 12803, 13328, 13848, 14365, 14876, 15384, 15886,
    16384, 16877, 17364, 17847, 18324, 18795, 19261, 19720, 20174, 20622,
    21063, 21498, 21926, 22348, 22763, 23170, 23571, 23965, 24351, 24730,
    25102, 25466, 25822, 26170, 26510, 26842, 27166, 27482, 27789, 28088,
    28378, 28660, 28932, 29197, 29452, 29698, 29935, 30163, 30382, 30592,
    30792, 30983, 31164, 31336, 31499, 31651, 31795, 31928, 32052, 32166,
    32270, 32365, 32449, 32524, 32588, 32643, 32688, 32723, 32748, 32763,
    (int16_t)32768,
};

// 32768 does not fit int16_t and is stored as a negative value, so index 90 has to bypass the
// table.
static inline int32_t sin_entry(int32_t i) { return i == 90 ? 32768 : sin0_90_table[i]; }

// Takes whole degrees and returns the sine times 32768, mirroring one quarter of the wave onto the
// other three. For 210 the third quarter applies: -sin_entry(30) = -16384.
int32_t nu_trigo_sin(int16_t angle) {
    int32_t a = angle % 360;
    // The remainder keeps the sign of the angle, so -30 first becomes 330.
    if (a < 0) a += 360;
    if (a < 90) return sin_entry(a);
    if (a < 180) return sin_entry(180 - a);
    if (a < 270) return -sin_entry(a - 180);
    return -sin_entry(360 - a);
}

// The sum is narrowed to int16_t, so the angle has to stay at or below 32677.
int32_t nu_trigo_cos(int16_t angle) { return nu_trigo_sin((int16_t)(angle + 90)); }

namespace {
// One axis of a cubic curve from 0 to 1024 as a polynomial in t, with p1 and p2 as the inner
// control values. The coefficients add up to 1024, so at(0) is 0 and at(1024) is 1024.
struct bezier_t {
    int32_t a, b, c;
    explicit bezier_t(int32_t p1, int32_t p2) : a(1024 - 3 * (p2 - p1)), b(3 * (p2 - p1) - 3 * p1), c(3 * p1) {}
    // Evaluated from the inside out, with a shift by 10 after each multiplication so that the
    // value stays in units of 1024.
    int32_t at(int32_t t) const { return ((((((a * t) >> 10) + b) * t) >> 10) + c) * t >> 10; }
    // The derivative 3at² + 2bt + c in the same units, which the Newton steps divide by.
    int32_t slope(int32_t t) const { return (((((3 * a * t) >> 10) + 2 * b) * t) >> 10) + c; }
};
}  // namespace

// Finds the t at which the x curve reaches x, then returns the y curve at that t. Newton steps are
// tried first because they settle quickly; bisection takes over when they do not.
int32_t nu_cubic_bezier(int32_t x, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // Both ends are fixed points of the curve, so they are returned exactly instead of within the
    // tolerance of 1.
    if (x == 0 || x == 1024) return x;
    bezier_t bx(x1, x2), by(y1, y2);
    int32_t t = x;
    for (int i = 0; i < 8; i++) {
        int32_t err = bx.at(t) - x;
        if (err >= -1 && err <= 1) return by.at(t);
        int32_t d = bx.slope(t);
        // A nearly flat curve would make the step huge, so the search is left to the bisection.
        if (d >= -1 && d <= 1) break;
        // The error is widened to 64 bits before the shift, which could overflow 32.
        int64_t step = ((int64_t)err << 10) / d;
        if (step == 0) break;
        t -= (int32_t)step;
    }
    // Outside 0..1024 there is nothing to bisect, so t is pinned to the nearer end.
    if (x < 0) {
        t = 0;
    } else if (x > 1024) {
        t = 1024;
    } else {
        // Bisection relies on the x curve rising with t, which holds for x1 and x2 within 0..1024.
        int32_t lo = 0, hi = 1024;
        t = x;
        for (;;) {
            int32_t xt = bx.at(t);
            if (xt - x >= -1 && xt - x <= 1) break;
            if (x > xt) lo = t;
            else hi = t;
            t = lo + (hi - lo) / 2;
            // When the midpoint equals lo the interval cannot be halved further, and without this
            // exit the loop would not end.
            if (t == lo || lo >= hi) break;
        }
    }
    return by.at(t);
}

int32_t nu_bezier3(int32_t t, int32_t u0, uint32_t u1, int32_t u2, int32_t u3) {
    // Control points at about a third and two thirds of 1024 give the x curve the coefficients -2,
    // 3 and 1023, so x stays close to t and the result is in effect the y curve at t.
    return nu_cubic_bezier(t, 341, (int32_t)u1, 683, u2);
}

// Builds the root bit by bit from mask downwards, keeping a bit when the square still fits. The
// input is scaled by 256, so the root carries 4 fraction bits. For x = 2, v = 512 and the root is
// 22, giving i = 1 and f = 96, or 1.375. mask has to be a power of two no smaller than the top bit
// of the scaled root, and x has to be below 2^24.
void nu_sqrt(uint32_t x, nu_sqrt_res_t *res, uint32_t mask) {
    uint32_t v = x << 8;
    uint32_t root = 0;
    for (uint32_t m = mask; m > 0; m >>= 1) {
        uint32_t trial = root + m;
        if (v >= trial * trial) root = trial;
    }
    res->i = (uint16_t)(root >> 4);
    res->f = (uint16_t)((root << 4) & 0xFF);
}

// Returns whole degrees from 0 to 360, measured from the positive y axis towards positive x: (0,
// 1) gives 0 and (1, 0) gives 90. For (1, 2), d is 22, the correction adds 4, and the result is
// 26.
uint16_t nu_atan2(int x, int y) {
    if (x == 0 && y == 0) return 0;
    bool xneg = x < 0, yneg = y < 0;
    // Negating in unsigned arithmetic keeps the smallest int valid, whose magnitude does not fit
    // int.
    uint32_t ux = xneg ? 0u - (uint32_t)x : (uint32_t)x;
    uint32_t uy = yneg ? 0u - (uint32_t)y : (uint32_t)y;
    bool octant = false;
    uint32_t d;
    // The smaller magnitude is divided by the larger, so d stays within 0..45 and the divisor is
    // not 0, as (0, 0) has already returned.
    if (uy < ux) {
        d = (uint32_t)((uint64_t)uy * 45 / ux);
        octant = true;
    } else {
        d = (uint32_t)((uint64_t)ux * 45 / uy);
    }
    // The ratio is linear while the arctangent is bent, so up to 4 degrees are added, most in the
    // middle of the range.
    uint32_t corr = 0;
    if (d >= 2 && d <= 5) corr = 1;
    else if (d >= 6 && d <= 9) corr = 2;
    else if (d >= 10 && d <= 14) corr = 3;
    else if (d >= 15 && d <= 32) corr = 4;
    else if (d >= 33 && d <= 37) corr = 3;
    else if (d >= 38 && d <= 41) corr = 2;
    else if (d >= 42 && d <= 44) corr = 1;
    d += corr;
    if (octant) d = 90 - d;
    if (yneg && xneg) return (uint16_t)(180 + d);
    if (yneg) return (uint16_t)(180 - d);
    if (xneg) return (uint16_t)(360 - d);
    return (uint16_t)d;
}

int64_t nu_pow(int64_t base, int8_t exp) {
    if (exp < 0) {
        // The power truncated to an integer: only the bases 1 and -1 keep a magnitude.
        if (base == 1) return 1;
        // The lowest bit tells odd from even for negative exponents too.
        if (base == -1) return (exp & 1) ? -1 : 1;
        return 0;
    }
    int64_t result = 1;
    // Squares the base for each bit of the exponent: 3 to the 5th multiplies in 3 and then 81,
    // giving 243. An exponent of 0 skips the loop and gives 1.
    while (exp != 0) {
        if (exp & 1) result *= base;
        exp >>= 1;
        base *= base;
    }
    return result;
}

int32_t nu_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out) {
    if (max_in >= min_in) {
        // When min_in equals max_in, one of these two tests is true for any x, so the division
        // below cannot meet a zero divisor.
        if (x >= max_in) return max_out;
        if (x <= min_in) return min_out;
    } else {
        if (x <= max_in) return max_out;
        if (x >= min_in) return min_out;
    }
    int64_t num = ((int64_t)x - min_in) * ((int64_t)max_out - min_out);
    return (int32_t)(num / ((int64_t)max_in - min_in) + min_out);
}

void nu_rand_set_seed(uint32_t seed) { NU_STATE->rand_seed = seed; }

// Shifts and XORs advance the seed in the state record, so equal seeds give equal sequences. A
// seed of 0 stays 0 for good. Both bounds are included.
uint32_t nu_rand(uint32_t min, uint32_t max) {
    uint32_t s = NU_STATE->rand_seed;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    NU_STATE->rand_seed = s;
    uint32_t span = max - min + 1;
    // The span wraps to 0 for the full 32-bit range, where a remainder would divide by zero and
    // each value is allowed anyway.
    if (span == 0) return min + s;
    return min + s % span;
}

// Colours.

nu_color_t nu_color_hex(uint32_t c) { return {(uint8_t)c, (uint8_t)(c >> 8), (uint8_t)(c >> 16)}; }
nu_color_t nu_color_hex3(uint32_t c) {
    // Multiplying a digit by 0x11 doubles it, so 0xF80 becomes 0xFF8800.
    return {(uint8_t)((c & 0xF) * 0x11), (uint8_t)(((c >> 4) & 0xF) * 0x11), (uint8_t)(((c >> 8) & 0xF) * 0x11)};
}
// The initialiser follows the field order blue, green, red, not the parameter order.
nu_color_t nu_color_make(uint8_t r, uint8_t g, uint8_t b) { return {b, g, r}; }
nu_color32_t nu_color32_make(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return {b, g, r, a}; }
nu_color_t nu_color_white(void) { return {0xFF, 0xFF, 0xFF}; }
nu_color_t nu_color_black(void) { return {0, 0, 0}; }
uint32_t nu_color_to_int(nu_color_t c) { return ((uint32_t)c.red << 16) | ((uint32_t)c.green << 8) | c.blue; }
bool nu_color_eq(nu_color_t c1, nu_color_t c2) { return nu_color_to_int(c1) == nu_color_to_int(c2); }
bool nu_color32_eq(nu_color32_t c1, nu_color32_t c2) {
    return c1.blue == c2.blue && c1.green == c2.green && c1.red == c2.red && c1.alpha == c2.alpha;
}
nu_color32_t nu_color_to_32(nu_color_t c, nu_opa_t opa) { return {c.blue, c.green, c.red, opa}; }
uint32_t nu_color_to_u32(nu_color_t c) { return 0xFF000000u | nu_color_to_int(c); }
uint16_t nu_color_to_u16(nu_color_t c) {
    // Drops the low bits of each channel to fit 5, 6 and 5 bits, red on top.
    return (uint16_t)(((c.red >> 3) << 11) | ((c.green >> 2) << 5) | (c.blue >> 3));
}

// Divides by 255 exactly without a division for v up to 65535. The weights used by the callers add
// up to 255, so their sums stay at or below 65025.
static inline uint8_t div255(uint32_t v) { return (uint8_t)((v * 0x8081u) >> 23); }

// mix is the share of c1: 200 and 100 with mix 51 give (10200 + 20400) / 255 = 120. The ends 255
// and 0 return c1 and c2 unchanged.
nu_color_t nu_color_mix(nu_color_t c1, nu_color_t c2, uint8_t mix) {
    uint32_t m = mix, n = 255 - mix;
    return {div255(c1.blue * m + c2.blue * n), div255(c1.green * m + c2.green * n), div255(c1.red * m + c2.red * n)};
}

nu_color32_t nu_color32_color_mix32(nu_color32_t fg, nu_color32_t bg) {
    // The blend below divides by 256, which would turn full white into 254, so a nearly opaque
    // foreground is copied directly. The background's alpha is kept in each case.
    if (fg.alpha >= 253) return {fg.blue, fg.green, fg.red, bg.alpha};
    if (fg.alpha <= 2) return bg;
    uint32_t a = fg.alpha, n = 255 - a;
    return {(uint8_t)((fg.blue * a + bg.blue * n) >> 8), (uint8_t)((fg.green * a + bg.green * n) >> 8),
            (uint8_t)((fg.red * a + bg.red * n) >> 8), bg.alpha};
}

uint16_t nu_color_16_16_mix(uint16_t c1, uint16_t c2, uint8_t mix) {
    if (mix == 255) return c1;
    if (mix == 0) return c2;
    // Doubling the pixel and masking moves green to the upper half, leaving gaps between the
    // channels so that one multiplication can blend all three. The weight is reduced to 0..32, so
    // mix 128 gives 16, exactly half.
    uint32_t a = ((uint32_t)c1 * 0x10001u) & 0x07E0F81Fu;
    uint32_t b = ((uint32_t)c2 * 0x10001u) & 0x07E0F81Fu;
    uint32_t r = (b + (((a - b) * (uint32_t)((mix + 4) >> 3)) >> 5)) & 0x07E0F81Fu;
    // Folds green from the upper half back between red and blue.
    return (uint16_t)((r >> 16) | r);
}

nu_color32_t nu_color32_color_premultiply(nu_color32_t c) {
    // The shift divides by 256, so 200 at alpha 128 gives 100, and 255 at alpha 255 gives 254.
    return {(uint8_t)((c.blue * c.alpha) >> 8), (uint8_t)((c.green * c.alpha) >> 8), (uint8_t)((c.red * c.alpha) >> 8),
            c.alpha};
}

nu_color16_t nu_color16_premultiply(nu_color16_t c, nu_opa_t opa) {
    nu_color16_t r;
    r.blue = (uint16_t)((c.blue * opa) >> 8);
    r.green = (uint16_t)((c.green * opa) >> 8);
    r.red = (uint16_t)((c.red * opa) >> 8);
    return r;
}

uint8_t nu_color_brightness(nu_color_t c) { return (uint8_t)((3u * c.red + c.green + 4u * c.blue) >> 3); }

// Mixes towards white: 100 with opa 51 gives (13005 + 20400) / 255 = 131.
nu_color_t nu_color_lighten(nu_color_t c, nu_opa_t opa) {
    uint32_t n = 255 - opa, l = 255u * opa;
    return {div255(l + c.blue * n), div255(l + c.green * n), div255(l + c.red * n)};
}

// The same towards black, whose share adds nothing to the sum: 100 with opa 51 gives 80.
nu_color_t nu_color_darken(nu_color_t c, nu_opa_t opa) {
    uint32_t n = 255 - opa;
    return {div255(c.blue * n), div255(c.green * n), div255(c.red * n)};
}

uint8_t nu_color_format_get_bpp(nu_color_format_t cf) {
    switch (cf) {
    case NU_COLOR_FORMAT_I1:
    case NU_COLOR_FORMAT_A1: return 1;
    case NU_COLOR_FORMAT_I2:
    case NU_COLOR_FORMAT_A2: return 2;
    case NU_COLOR_FORMAT_I4:
    case NU_COLOR_FORMAT_A4: return 4;
    case NU_COLOR_FORMAT_L8:
    case NU_COLOR_FORMAT_I8:
    case NU_COLOR_FORMAT_A8: return 8;
    case NU_COLOR_FORMAT_RGB565:
    case NU_COLOR_FORMAT_RGB565A8: return 16;
    case NU_COLOR_FORMAT_RGB888:
    case NU_COLOR_FORMAT_ARGB8565: return 24;
    case NU_COLOR_FORMAT_ARGB8888:
    case NU_COLOR_FORMAT_XRGB8888: return 32;
    // Raw, unknown and YUV formats have no single pixel size here and yield 0, which callers have
    // to expect.
    default: return 0;
    }
}

// Rounds up to whole bytes, so the 1, 2 and 4 bit formats report 1.
uint8_t nu_color_format_get_size(nu_color_format_t cf) { return (uint8_t)((nu_color_format_get_bpp(cf) + 7) >> 3); }

bool nu_color_format_has_alpha(nu_color_format_t cf) {
    switch (cf) {
    case NU_COLOR_FORMAT_I1:
    case NU_COLOR_FORMAT_I2:
    case NU_COLOR_FORMAT_I4:
    case NU_COLOR_FORMAT_I8:
    case NU_COLOR_FORMAT_A1:
    case NU_COLOR_FORMAT_A2:
    case NU_COLOR_FORMAT_A4:
    case NU_COLOR_FORMAT_A8:
    case NU_COLOR_FORMAT_ARGB8888:
    case NU_COLOR_FORMAT_RGB565A8: return true;
    default: return false;
    }
}

// Expects h in degrees below 360, s and v in percent. Integer steps make it approximate: hue 120
// at full s and v gives (3, 255, 0).
nu_color_t nu_color_hsv_to_rgb(uint16_t h, uint8_t s, uint8_t v) {
    uint8_t s8 = (uint8_t)((uint32_t)s * 255 / 100);
    uint8_t v8 = (uint8_t)((uint32_t)v * 255 / 100);
    if (s8 == 0) return nu_color_make(v8, v8, v8);
    // 15480 is 360 * 43: the hue is scaled to 0..255 and cut into pieces of 43. rem is the place
    // within a piece, stretched to 0..252.
    uint32_t region = ((uint32_t)h * 255) / 15480;
    uint32_t rem = (((uint32_t)h * 255 / 360) % 43) * 6;
    uint8_t p = (uint8_t)(((255u - s8) * v8) >> 8);
    uint8_t q = (uint8_t)(((255u - ((s8 * rem) >> 8)) * v8) >> 8);
    uint8_t t = (uint8_t)(((255u - ((s8 * (255u - rem)) >> 8)) * v8) >> 8);
    switch (region) {
    case 0: return nu_color_make(v8, t, p);
    case 1: return nu_color_make(q, v8, p);
    case 2: return nu_color_make(p, v8, t);
    case 3: return nu_color_make(p, q, v8);
    case 4: return nu_color_make(t, p, v8);
    default: return nu_color_make(v8, p, q);
    }
}

nu_color_hsv_t nu_color_rgb_to_hsv(uint8_t r8, uint8_t g8, uint8_t b8) {
    // Channels are scaled to 0..1024, so that 255 becomes exactly 1024 and shifts can replace
    // divisions.
    int32_t r = ((int32_t)r8 << 10) / 255, g = ((int32_t)g8 << 10) / 255, b = ((int32_t)b8 << 10) / 255;
    int32_t mx = imax(r, imax(g, b)), mn = imin(r, imin(g, b));
    int32_t delta = mx - mn;
    nu_color_hsv_t hsv = {0, 0, (uint8_t)((mx * 100) >> 10)};
    // Nearly grey colours return hue 0, as their hue would be rounding noise. This also ensures
    // that mx is not 0 in the division below.
    if (delta < 3) return hsv;
    hsv.s = (uint8_t)(delta * 100 / mx);
    if (hsv.s < 3) return hsv;
    int32_t hue;
    // The hue is held in sixths of the circle, 1024 per sixth, with red at 0, green at 2 and blue
    // at 4. Pure green gives 2048 * 60 / 1024 = 120.
    if (mx == r) {
        hue = ((g - b) << 10) / delta;
        if (g < b) hue += 6 << 10;
    } else if (mx == g) {
        hue = ((b - r) << 10) / delta + (2 << 10);
    } else {
        hue = ((r - g) << 10) / delta + (4 << 10);
    }
    int32_t h = (hue * 60) >> 10;
    if (h < 0) h += 360;
    hsv.h = (uint16_t)h;
    return hsv;
}

nu_color_hsv_t nu_color_to_hsv(nu_color_t c) { return nu_color_rgb_to_hsv(c.red, c.green, c.blue); }

nu_color_t nu_palette_main(nu_palette_t p) {
    // The unsigned cast also turns away negative values, so the table is read only for its 19
    // rows.
    if ((unsigned)p >= NU_PALETTE_LAST) return nu_color_black();
    return nu_color_hex(nu_palette_table[p].main);
}

nu_color_t nu_palette_lighten(nu_palette_t p, uint8_t level) {
    // Levels count from 1, so level 1 reads the first array element.
    if ((unsigned)p >= NU_PALETTE_LAST || level < 1 || level > 5) return nu_color_black();
    return nu_color_hex(nu_palette_table[p].lighten[level - 1]);
}

nu_color_t nu_palette_darken(nu_palette_t p, uint8_t level) {
    if ((unsigned)p >= NU_PALETTE_LAST || level < 1 || level > 4) return nu_color_black();
    return nu_color_hex(nu_palette_table[p].darken[level - 1]);
}

// Sets the callback only; user_data keeps whatever value it had.
void nu_color_filter_dsc_init(nu_color_filter_dsc_t *dsc, nu_color_filter_cb_t cb) { dsc->filter_cb = cb; }

// Opacities below the middle lighten by twice their distance from it, those
// above darken by the same measure (capped at full).
static nu_color_t shade_filter(const nu_color_filter_dsc_t *dsc, nu_color_t c, nu_opa_t opa) {
    if (opa == NU_OPA__50) return c;
    if (opa < NU_OPA__50) return nu_color_lighten(c, (nu_opa_t)(2 * (NU_OPA__50 - opa)));
    // Computed in 32 bits because opa 255 gives 256, which would wrap to 0 in nu_opa_t and leave
    // the colour unchanged.
    int32_t amount = 2 * (opa - NU_OPA__50);
    return nu_color_darken(c, (nu_opa_t)(amount > 255 ? 255 : amount));
}
const nu_color_filter_dsc_t nu_color_filter_shade = {shade_filter, NULL};

// Coordinate helpers.

int32_t nu_pct(int32_t x) { return NU_COORD_TYPE_SPEC | (x < 0 ? 1000 - x : x); }
// Shares stop at 99: fr(100) would be the template terminator.
int32_t nu_grid_fr(int32_t x) { return NU_COORD_MAX - 100 + (x < 0 ? 0 : x > 99 ? 99 : x); }

// Resolves values built by nu_pct against base and passes plain coordinates through. Negative
// shares are stored above 1000: nu_pct(-20) holds 1020, and with base 200 that gives 200 * -20 /
// 100 = -40.
int32_t nu_pct_to_px(int32_t v, int32_t base) {
    // Small negative coordinates have both of these bits set, so they are not mistaken for a
    // percentage.
    if (((v >> 29) & 3) != 1) return v;
    int32_t p = v & ~(3 << 29);
    if (p > 2000) return v;
    return p <= 1000 ? base * p / 100 : base * (1000 - p) / 100;
}

uint32_t nu_version_major(void) { return 9; }
uint32_t nu_version_minor(void) { return 1; }
uint32_t nu_version_patch(void) { return 0; }
const char *nu_version_info(void) { return ""; }

uint32_t nu_canvas_buf_size(int32_t w, int32_t h, uint8_t bpp, uint8_t stride) {
    // Rows are rounded up to whole bytes, then to a multiple of stride. With w = 10, bpp = 1,
    // stride = 4 and h = 3, a row takes 2 bytes, padded to 4, and the total is 3 * 4 + 4 = 16.
    uint32_t line = ((uint32_t)w * bpp + 7) >> 3;
    uint32_t s = stride == 0 ? 1 : stride;
    line = (line + s - 1) / s * s;
    return (uint32_t)h * line + 4;
}
