// Lines: straight ones as rectangles (optionally dashed), skewed ones through
// line masks, round ends as filled circles.
#include "toolkit/draw/nu_draw_shapes.h"
#include "toolkit/draw/nu_draw_rect.h"
#include "toolkit/draw/nu_draw_sw_mask.h"
#include <string.h>

// Paints a line in two stages. nu_draw_line queues a LINE task with a bounding area, and
// nu_draw_unit_sw_line later paints such a descriptor into a draw unit's clip area. The painter
// rejects invisible lines first, then picks one of three routines by direction and hands each a
// prepared blend descriptor with colour and opacity. Each routine works on its own copy of that
// descriptor, adding areas and masks that live only for the call. Rounded ends are painted after
// the body, as separate fills over the end points.
static const uint8_t width_correction[33] = {128, 128, 128, 129, 129, 130, 130, 131, 132, 133, 134,
                                             135, 137, 138, 140, 141, 143, 145, 147, 149, 151, 153,
                                             155, 158, 160, 162, 165, 167, 170, 173, 175, 178, 181};

// Rows of mask bytes a skewed line collects before one blend.
#define NU_LINE_MASK_BYTES 1024

// A cleared descriptor would have width 0 and opacity 0, both of which nu_draw_unit_sw_line
// rejects, so visible defaults are set here. Both points stay at (0, 0) until the caller fills
// them in.
void nu_draw_line_dsc_init(nu_draw_line_dsc_t *dsc) {
    nu_memset(dsc, 0, sizeof *dsc);
    dsc->width = 1;
    dsc->opa = 255;
    dsc->color = nu_color_black();
    dsc->base.dsc_size = sizeof *dsc;
}

void nu_draw_line(nu_layer_t *layer, const nu_draw_line_dsc_t *dsc) {
    int32_t w = dsc->width;
    // The box is padded by the full width on all sides, more than the half width a straight line
    // needs, so slanted edges and round ends fit too. Points (10, 20) and (50, 20) with width 4
    // give (6, 16) to (54, 24).
    nu_area_t a = {(dsc->p1.x < dsc->p2.x ? dsc->p1.x : dsc->p2.x) - w, (dsc->p1.y < dsc->p2.y ? dsc->p1.y : dsc->p2.y) - w,
                   (dsc->p1.x > dsc->p2.x ? dsc->p1.x : dsc->p2.x) + w, (dsc->p1.y > dsc->p2.y ? dsc->p1.y : dsc->p2.y) + w};
    nu_draw_task_t *t = nu_draw_add_task_with_dsc(layer, &a, NU_DRAW_TASK_TYPE_LINE, dsc, sizeof *dsc);
    nu_draw_finalize_task_creation(layer, t);
}

// Yields NULL for a NULL task or one of another type, so callers can probe a task without checking
// its type first.
nu_draw_line_dsc_t *nu_draw_task_get_line_dsc(nu_draw_task_t *task) {
    return task != NULL && task->type == NU_DRAW_TASK_TYPE_LINE ? static_cast<nu_draw_line_dsc_t *>(task->draw_dsc) : NULL;
}

// Both values must be positive, which also keeps the period used as a divisor in line_hor and
// line_ver above zero. line_skew does not ask and draws solid.
static bool dashed(const nu_draw_line_dsc_t *dsc) { return dsc->dash_width > 0 && dsc->dash_gap > 0; }

static void line_hor(nu_draw_unit_t *unit, const nu_draw_line_dsc_t *dsc, const nu_draw_sw_blend_dsc_t *proto) {
    nu_draw_sw_blend_dsc_t copy = *proto, *blend = &copy;
    // Splits the width around the centre row, with the spare row of an even width going above it.
    // Width 4 gives w0 = 1 and w1 = 2, so rows y - 2 to y + 1; width 3 gives one row on either
    // side.
    int32_t w = dsc->width - 1, w0 = w >> 1, w1 = w0 + (w & 1);
    int32_t y = dsc->p1.y;
    // The right end is exclusive: a line from x = 10 to x = 20 covers columns 10 to 19.
    nu_area_t a = {dsc->p1.x < dsc->p2.x ? dsc->p1.x : dsc->p2.x, y - w1,
                   (dsc->p1.x > dsc->p2.x ? dsc->p1.x : dsc->p2.x) - 1, y + w0};
    if (!nu_area_get_overlap(&a, &a, unit->clip_area)) return;
    if (!dashed(dsc)) {
        blend->blend_area = &a;
        nu_draw_unit_sw_blend(unit, blend);
        return;
    }
    int32_t len = nu_area_get_width(&a), period = dsc->dash_width + dsc->dash_gap;
    uint8_t *mask = static_cast<uint8_t *>(nu_malloc(len));
    int32_t start = a.x1 % period;
    // The remainder of a negative coordinate is negative in C++, so it is lifted into 0 to period
    // - 1.
    if (start < 0) start += period;
    // Blend area and mask area share this one rectangle, so changing its y values in the loop
    // moves both to the next row.
    nu_area_t row = {a.x1, 0, a.x2, 0};
    blend->blend_area = &row;
    blend->mask_area = &row;
    blend->mask_buf = mask;
    blend->mask_res = NU_DRAW_SW_MASK_RES_CHANGED;
    for (int32_t yy = a.y1; yy <= a.y2; yy++) {
        nu_memset(mask, 255, len);
        int32_t c = start;
        for (int32_t i = 0; i < len; i++, c++) {
            if (c <= dsc->dash_width) {
                // Dash bytes are already 255, so the loop jumps to the end of the dash without
                // writing. A jump past the end of the row just ends the loop.
                int16_t jump = (int16_t)(dsc->dash_width - c);
                i += jump;
                c += jump;
            } else if (c > dsc->dash_width + dsc->dash_gap) {
                c = 0;
            } else {
                mask[i] = 0;
            }
        }
        row.y1 = row.y2 = yy;
        nu_draw_unit_sw_blend(unit, blend);
    }
    nu_free(mask);
}

static void line_ver(nu_draw_unit_t *unit, const nu_draw_line_dsc_t *dsc, const nu_draw_sw_blend_dsc_t *proto) {
    nu_draw_sw_blend_dsc_t copy = *proto, *blend = &copy;
    int32_t w = dsc->width - 1, w0 = w >> 1, w1 = w0 + (w & 1);
    int32_t x = dsc->p1.x;
    // Same split as in line_hor, turned by 90 degrees: the spare column of an even width lies to
    // the left and the lower end is exclusive.
    nu_area_t a = {x - w1, dsc->p1.y < dsc->p2.y ? dsc->p1.y : dsc->p2.y, x + w0,
                   (dsc->p1.y > dsc->p2.y ? dsc->p1.y : dsc->p2.y) - 1};
    if (!nu_area_get_overlap(&a, &a, unit->clip_area)) return;
    if (!dashed(dsc)) {
        blend->blend_area = &a;
        nu_draw_unit_sw_blend(unit, blend);
        return;
    }
    int32_t period = dsc->dash_width + dsc->dash_gap;
    int32_t d = a.y1 % period;
    if (d < 0) d += period;
    nu_area_t row = {a.x1, 0, a.x2, 0};
    blend->blend_area = &row;
    // A row lies wholly in a dash or wholly in a gap, so gap rows are skipped and no mask buffer
    // is needed.
    for (int32_t yy = a.y1; yy <= a.y2; yy++) {
        if (d <= dsc->dash_width) {
            row.y1 = row.y2 = yy;
            nu_draw_unit_sw_blend(unit, blend);
        }
        // The counter wraps to 1, not 0. With dash 3 and gap 2 it runs 1 to 5: rows 1 to 3 are
        // drawn, 4 and 5 are skipped.
        d = d < period ? d + 1 : 1;
    }
}

static void line_skew(nu_draw_unit_t *unit, const nu_draw_line_dsc_t *dsc, const nu_draw_sw_blend_dsc_t *proto) {
    nu_draw_sw_blend_dsc_t copy = *proto, *blend = &copy;
    nu_point_t A = dsc->p1, B = dsc->p2;
    // A becomes the upper point, which the end masks below depend on. Both values are read from
    // the descriptor, so the swap needs no temporary.
    if (dsc->p1.y >= dsc->p2.y) A = dsc->p2, B = dsc->p1;
    int32_t dx = B.x - A.x, dy = B.y - A.y;
    int32_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    bool flat = ady < adx;
    // Slope as the shorter extent over the longer, in 32nds. It stays within 0 to 32, the bounds
    // of the table, and reaches 32 at 45 degrees. Neither divisor can be 0, since horizontal and
    // vertical lines never get here.
    int32_t i = flat ? (ady * 32) / adx : (adx * 32) / ady;
    // Converts the width across the line into its extent along y (flat) or x (steep), in 128ths,
    // with 63 added for rounding. Width 4 at 45 degrees: 4 * 181 + 63 = 787, so w = 6, w0 = 3 and
    // w1 = 3.
    int32_t m = dsc->width * width_correction[i] + 63;
    int32_t w = m >> 7, w0 = m >> 8, w1 = w0 + (w & 1);
    nu_area_t a = {(A.x < B.x ? A.x : B.x) - w, A.y - w, (A.x > B.x ? A.x : B.x) + w, B.y + w};
    if (!nu_area_get_overlap(&a, &a, unit->clip_area)) return;
    nu_draw_sw_mask_line_param_t left, right, end_a, end_b;
    // The two edge masks keep the band between two parallels of the line. Flat lines are shifted
    // in y and steep ones in x. For a line falling to the right, the left-hand side of an edge is
    // below it; for one falling to the left it is above, so the offsets trade places.
    if (flat && dx > 0) {
        nu_draw_sw_mask_line_points_init(&left, A.x, A.y - w0, B.x, B.y - w0, NU_DRAW_SW_MASK_LINE_SIDE_LEFT);
        nu_draw_sw_mask_line_points_init(&right, A.x, A.y + w1, B.x, B.y + w1, NU_DRAW_SW_MASK_LINE_SIDE_RIGHT);
    } else if (flat) {
        nu_draw_sw_mask_line_points_init(&left, A.x, A.y + w1, B.x, B.y + w1, NU_DRAW_SW_MASK_LINE_SIDE_LEFT);
        nu_draw_sw_mask_line_points_init(&right, A.x, A.y - w0, B.x, B.y - w0, NU_DRAW_SW_MASK_LINE_SIDE_RIGHT);
    } else {
        nu_draw_sw_mask_line_points_init(&left, A.x + w1, A.y, B.x + w1, B.y, NU_DRAW_SW_MASK_LINE_SIDE_LEFT);
        nu_draw_sw_mask_line_points_init(&right, A.x - w0, A.y, B.x - w0, B.y, NU_DRAW_SW_MASK_LINE_SIDE_RIGHT);
    }
    // Two edges, up to two ends and a closing NULL; with raw_end set the list stops after the
    // edges.
    void *masks[5] = {&left, &right, NULL, NULL, NULL};
    if (!dsc->raw_end) {
        // Cuts each end square along the perpendicular (-dy, dx) through the end point, keeping
        // what is below A and above B.
        nu_draw_sw_mask_line_points_init(&end_a, A.x, A.y, A.x - dy, A.y + dx, NU_DRAW_SW_MASK_LINE_SIDE_BOTTOM);
        nu_draw_sw_mask_line_points_init(&end_b, B.x, B.y, B.x - dy, B.y + dx, NU_DRAW_SW_MASK_LINE_SIDE_TOP);
        masks[2] = &end_a;
        masks[3] = &end_b;
    }
    // The buffer always holds at least one row, so it is never overrun and
    // never collects zero rows.
    int32_t len = nu_area_get_width(&a), h = nu_area_get_height(&a);
    // With a clipped length of 300 this gives 3 rows per blend; with 2000 it gives 0, which is
    // raised to 1.
    int32_t rows_cap = NU_LINE_MASK_BYTES / len;
    if (rows_cap < 1) rows_cap = 1;
    if (rows_cap > h) rows_cap = h;
    uint8_t *mask = static_cast<uint8_t *>(nu_malloc(rows_cap * len));
    memset(mask, 255, rows_cap * len);
    nu_area_t block = {a.x1, a.y1, a.x2, a.y1};
    blend->blend_area = &block;
    blend->mask_area = &block;
    blend->mask_buf = mask;
    blend->mask_res = NU_DRAW_SW_MASK_RES_CHANGED;
    int32_t rows = 0;
    for (int32_t y = a.y1; y <= a.y2; y++) {
        uint8_t *line = mask + rows * len;
        // The row was preset to 255, so a transparent result is written out as zeros to keep it
        // from being blended as solid.
        if (nu_draw_sw_mask_apply(masks, line, a.x1, y, len) == NU_DRAW_SW_MASK_RES_TRANSP) memset(line, 0, len);
        rows++;
        if (rows == rows_cap) {
            block.y2 = y;
            nu_draw_unit_sw_blend(unit, blend);
            // The next block starts right below the one just blended, and its bytes go back to 255
            // because the masks are applied on top of what the buffer holds.
            block.y1 = y + 1;
            rows = 0;
            memset(mask, 255, rows_cap * len);
        }
    }
    // Blends the rows left over when the height is no multiple of rows_cap: 7 rows at 3 per block
    // leave 1.
    if (rows > 0) {
        block.y2 = a.y2;
        nu_draw_unit_sw_blend(unit, blend);
    }
    nu_free(mask);
}

static void round_end(nu_draw_unit_t *unit, const nu_draw_line_dsc_t *dsc, nu_point_t p) {
    // An even width drops one pixel on the right and bottom so the circle is as wide as the line:
    // width 4 spans p - 2 to p + 1, width 5 spans p - 2 to p + 2.
    int32_t r = dsc->width >> 1, c = (dsc->width & 1) ? 0 : 1;
    nu_draw_fill_dsc_t f;
    nu_draw_fill_dsc_init(&f);
    f.radius = NU_RADIUS_CIRCLE;
    f.color = dsc->color;
    f.opa = dsc->opa;
    nu_area_t a = {p.x - r, p.y - r, p.x + r - c, p.y + r - c};
    nu_draw_unit_sw_fill(unit, &f, &a);
}

void nu_draw_unit_sw_line(nu_draw_unit_t *unit, const nu_draw_line_dsc_t *dsc) {
    if (dsc->width == 0 || dsc->opa <= 2) return;
    // A line of zero length draws nothing at all, not even its round ends.
    if (dsc->p1.x == dsc->p2.x && dsc->p1.y == dsc->p2.y) return;
    int32_t h = dsc->width / 2;
    nu_area_t box = {(dsc->p1.x < dsc->p2.x ? dsc->p1.x : dsc->p2.x) - h, (dsc->p1.y < dsc->p2.y ? dsc->p1.y : dsc->p2.y) - h,
                     (dsc->p1.x > dsc->p2.x ? dsc->p1.x : dsc->p2.x) + h, (dsc->p1.y > dsc->p2.y ? dsc->p1.y : dsc->p2.y) + h};
    if (!nu_area_overlaps(&box, unit->clip_area)) return;
    nu_draw_sw_blend_dsc_t blend;
    nu_memset(&blend, 0, sizeof blend);
    blend.color = dsc->color;
    blend.opa = dsc->opa;
    // The order matters: taking equal y and equal x out first is what lets line_skew divide by
    // either extent.
    if (dsc->p1.y == dsc->p2.y) line_hor(unit, dsc, &blend);
    else if (dsc->p1.x == dsc->p2.x) line_ver(unit, dsc, &blend);
    else line_skew(unit, dsc, &blend);
    if (dsc->round_start) round_end(unit, dsc, dsc->p1);
    if (dsc->round_end) round_end(unit, dsc, dsc->p2);
}
